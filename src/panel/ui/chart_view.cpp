#include "panel/ui/chart_view.hpp"

namespace {

gui::Point to_gui(charts::Point p) { return {p.x, p.y}; }

}  // namespace

void paint_chart(gui::Canvas& canvas, const charts::Drawing& drawing) {
    using Kind = charts::Shape::Kind;
    for (const auto& s : drawing) {
        if (s.shows) canvas.note({s.shows->first.x, s.shows->first.y}, {s.shows->second.x, s.shows->second.y});
        switch (s.kind) {
            case Kind::Line: {
                if (s.points.size() < 2) break;
                gui::Path path;
                path.move_to(to_gui(s.points.front()));
                for (size_t i = 1; i < s.points.size(); ++i) path.line_to(to_gui(s.points[i]));
                if (s.closed) path.close();
                canvas.stroke(path, s.color, s.width);
                // Round caps and joins: a disc of the line's width on every point.
                if (s.round && s.width > 1) {
                    for (const auto& p : s.points) {
                        gui::Path dot;
                        dot.circle(to_gui(p), s.width / 2);
                        canvas.fill(dot, s.color);
                    }
                }
                break;
            }
            case Kind::Area: {
                if (s.points.size() < 3) break;
                gui::Path path;
                path.move_to(to_gui(s.points.front()));
                for (size_t i = 1; i < s.points.size(); ++i) path.line_to(to_gui(s.points[i]));
                path.close();
                canvas.fill(path, s.color);
                break;
            }
            case Kind::Disc: {
                if (!(s.radius > 0)) break;
                gui::Path path;
                path.circle(to_gui(s.at), s.radius);
                canvas.fill(path, s.color);
                break;
            }
            case Kind::Ring: {
                if (!(s.radius > 0)) break;
                gui::Path path;
                path.circle(to_gui(s.at), s.radius);
                canvas.stroke(path, s.color, s.width);
                break;
            }
            case Kind::Box:
                if (s.size.x > 0 && s.size.y > 0)
                    canvas.fill_rect({s.at.x, s.at.y, s.size.x, s.size.y}, s.color, gui::Radius(s.radius));
                break;
            case Kind::Label: {
                if (s.text.empty()) break;
                const float w = canvas.text_width(s.text, s.text_size);
                canvas.text({s.at.x - w / 2, s.at.y - 0.6f * s.text_size}, s.text, s.text_size, s.color);
                break;
            }
        }
    }
}
