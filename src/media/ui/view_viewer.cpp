#include "media/ui/view_viewer.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/palette.hpp"

namespace mediaui {

namespace {

gui::Style bar_look() {
    const auto& t = current_palette();
    gui::Style s;
    s.background(t.text.with_alpha(0.028f));
    s.border = {t.text.with_alpha(0.11f), 1, gui::Radius(8)};
    return s;
}

gui::Style page_look() {
    const auto& t = current_palette();
    gui::Style s;
    s.background(t.text.with_alpha(0.05f));
    s.border = {t.text.with_alpha(0.11f), 1, gui::Radius(8)};
    return s;
}

gui::Element say(std::string content, float size, gui::Color colour) {
    return gui::text(std::move(content)).size(size).color(colour).line_height(1.3f);
}

gui::Element centred(gui::Element child) {
    return gui::container(std::move(child)).center().width(gui::fill()).height(gui::fill());
}

gui::Element page_view(const viewer::Viewer& v, const gui::ImageHandle& image) {
    if (v.zoom_mode == viewer::ZoomMode::Fit)
        return gui::container(gui::image(image).fit(gui::Fit::Contain).width(gui::fill()).height(gui::fill()))
            .width(gui::fill())
            .height(gui::fill())
            .style(page_look());
    auto [w, h] = viewer::manual_size(v);
    auto sized = gui::image(image).fit(gui::Fit::Fill).width(float(w)).height(float(h));
    return gui::container(gui::scrollable("viewer-page", gui::container(sized).padding(10)).direction(gui::Direction::Both))
        .width(gui::fill())
        .height(gui::fill())
        .style(page_look());
}

gui::Element content(const viewer::Viewer& v, const std::map<uint64_t, gui::ImageHandle>& images) {
    const auto& t = current_palette();
    if (v.page_error)
        return centred(gui::column({say("打不开", 14, t.text), say(*v.page_error, 11, t.muted)})
                           .spacing(6)
                           .align_x(gui::Align::Center));
    if (v.lines) {
        // One text for all lines: a column of thousands of texts costs every frame.
        std::string all;
        for (const auto& line : *v.lines) {
            all += line;
            all += '\n';
        }
        if (!all.empty()) all.pop_back();
        auto text = gui::text(std::move(all)).size(12).color(t.text).line_height(1.3f).wrap(false);
        return gui::scrollable("viewer-text", gui::container(text).padding(12)).direction(gui::Direction::Both);
    }
    if (auto page = v.cache.find(v.current); page != v.cache.end())
        if (auto image = images.find(page->second.id); image != images.end()) return page_view(v, image->second);
    return centred(say(v.loading ? "正在渲染…" : "没有画面", 12, t.muted));
}

Message command(const viewer::Viewer& v, viewer::Action action) { return msg::ViewerCommand{action, 0, v.gen}; }

// The zoom signs: "+" and "−" of the 11-pixel font came out as a dot and a
// dash of a few pixels at 2.5:1, so they are drawn as marks of their own,
// 10 pixels across with strokes of two whole pixels at the chip's full ink.
gui::Element sign_mark(bool plus, gui::Color ink) {
    gui::Element mark = gui::canvas([plus, ink](gui::Canvas& c, gui::Size box) {
        constexpr float SIDE = 10, LINE = 2;
        const gui::Rect at = c.bounds();
        const float x = std::round(at.x + (box.width - SIDE) / 2) - at.x;
        const float y = std::round(at.y + (box.height - SIDE) / 2) - at.y;
        c.fill_rect({x, y + (SIDE - LINE) / 2, SIDE, LINE}, ink);
        if (plus) c.fill_rect({x + (SIDE - LINE) / 2, y, LINE, SIDE}, ink);
    });
    // The box of the glyph it stands for: 11 pixels, line height 1.3.
    mark.width(11).height(11 * 1.3f);
    return mark;
}

gui::Element footer(const viewer::Viewer& v) {
    const auto& t = current_palette();
    using A = viewer::Action;
    const bool manual = v.zoom_mode == viewer::ZoomMode::Manual;
    gui::Children items;
    if (v.info.kind == viewer::PDF) {
        items.push_back(chip("‹", command(v, A::PrevPage), false));
        items.push_back(chip("›", command(v, A::NextPage), false));
        items.push_back(say(fmt::format("{} / {}", v.current + 1, std::max<uint32_t>(v.info.pages, 1)), 11, t.muted));
    }
    items.push_back(chip(sign_mark(false, t.text), command(v, A::ZoomOut), false));
    if (manual) items.push_back(say(viewer::zoom_label(v.zoom), 11, t.accent));
    items.push_back(chip(sign_mark(true, t.text), command(v, A::ZoomIn), false));
    items.push_back(chip("适应", command(v, A::Fit), !manual));
    items.push_back(chip("1:1", command(v, A::ActualSize), manual && v.zoom == 1.0f));
    if (v.page_error) items.push_back(chip("重试", command(v, A::Retry), true));
    items.push_back(chip("✕", command(v, A::Close), false));
    auto bar = gui::container(gui::row(std::move(items)).spacing(6).align_y(gui::Align::Center))
                   .padding(gui::Padding(6, 12))
                   .style(bar_look());
    return gui::column({bar, say(v.status(), 10, t.muted)}).spacing(4).align_x(gui::Align::Center).width(gui::fill());
}

}  // namespace

gui::Element chip(const std::string& label, Message message, bool active) {
    const auto& t = current_palette();
    return chip(say(label, 11, active ? t.accent : t.text), std::move(message), active);
}

gui::Element chip(gui::Element content, Message message, bool active) {
    const auto& t = current_palette();
    const gui::Color ink = active ? t.accent : t.text;
    gui::ButtonStyle look = [ink, active, edge = t.text.with_alpha(0.12f)](gui::Status status) {
        gui::Style s;
        if (active || status == gui::Status::Hovered) s.background(ink.with_alpha(0.10f));
        s.text = ink;
        s.border = {edge, 1, gui::Radius(7)};
        return s;
    };
    auto b = gui::button(std::move(content)).padding(gui::Padding(4, 9));
    b.style(look).on_press(std::move(message));
    return b;
}

gui::Element viewer_body(const viewer::Viewer* v, const std::string& error,
                         const std::map<uint64_t, gui::ImageHandle>& images) {
    const auto& t = current_palette();
    if (!v) return centred(say(error.empty() ? "正在打开…" : error, 13, t.muted));
    auto header = gui::container(gui::row({say(v->name, 12, t.text), say(fmt::format("· {}", v->renderer.text()), 10, t.muted)})
                                     .spacing(8)
                                     .align_y(gui::Align::Center))
                      .padding(gui::Padding(6, 10))
                      .width(gui::fill())
                      .style(bar_look());
    return gui::column({header, gui::vspace(6), content(*v, images), gui::vspace(6), footer(*v)})
        .padding(8)
        .width(gui::fill())
        .height(gui::fill());
}

}  // namespace mediaui
