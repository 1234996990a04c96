// Desktop windows as layers: a framed box with a 36-pixel title bar and the
// body below it, and the immersive layer of a window shown over the whole
// desktop with its hint chip or the revealed header bar.

#include <algorithm>
#include <cmath>

#include "app/view.hpp"
#include "shell/geometry.hpp"
#include "shell/view_kit.hpp"
#include "shell/views.hpp"

using namespace gui;

namespace {

// On the body of a window whose display went with the phone-side service.
constexpr const char* LOST_NOTICE = "手机画面中断，正在重新连接…";

// The body under the title bar; a fullscreen window has no title bar.
Size body_size(const WindowEntry& w) { return {w.rect.width, std::max(w.rect.height - geometry::TITLE, 0.0f)}; }

}  // namespace

// The title bar's glyphs: muted on the dark bars; on the light theme's pale
// bar muted thin strokes ("—", "□") were barely there, so they take the
// text colour.
namespace {
Color control_ink(const ThemePalette& t) { return t.light_base() ? t.text : t.muted; }

// The maximize control's square ("□", or "▣" while maximized), drawn in
// the place and size the 14-pixel glyph takes: the font's outline of the
// square is thinner than a pixel there and never reached full ink (about
// 2:1 on the bar). Its sides are 1.5 pixels, the outer pixel on a whole
// pixel, so every theme shows them at the control's full colour.
Element square_mark(bool maximized, Color ink) {
    Element mark = canvas([maximized, ink](Canvas& c, Size box) {
        constexpr float SIDE = 9, LINE = 1.5f;
        const Rect at = c.bounds();
        const float x = std::round(at.x + (box.width - SIDE) / 2) - at.x;
        const float y = std::round(at.y + (box.height - SIDE) / 2) - at.y;
        Path outline;
        outline.rect({x + LINE / 2, y + LINE / 2, SIDE - LINE, SIDE - LINE});
        c.stroke(outline, ink, LINE);
        if (maximized) c.fill_rect({x + 3, y + 3, SIDE - 6, SIDE - 6}, ink);
    });
    // The box of the glyph it stands for: 14 pixels, line height 1.3.
    mark.width(14).height(14 * 1.3f);
    return mark;
}
}  // namespace

namespace views {

Element title_control(Element content, ::Message message, bool danger) {
    Element inner = container(content);
    inner.center();
    Element b = button(inner);
    b.width(28).height(28).padding(Padding(5, 10)).on_press(std::move(message));
    b.style(ButtonStyle([danger](Status s) { return style::window_control(danger, s); }));
    return b;
}

Element title_button(const std::string& glyph, ::Message message, bool danger) {
    const auto& t = kit::theme();
    return title_control(kit::label(glyph, 14, danger ? t.text : control_ink(t)), std::move(message), danger);
}

}  // namespace views

Element App::window_body(size_t index) const {
    if (index >= windows.size()) return space(fill(), fill());
    const WindowEntry& w = windows[index];
    Element body;
    switch (w.kind) {
        case WindowKind::PhoneApp: {
            auto picture = frames.find(w.source);
            if (picture != frames.end() && picture->second.valid()) {
                Element shown = image(picture->second);
                shown.fit(Fit::Contain).width(fill()).height(fill());
                body = container(shown);
                body.center();
            } else {
                body = container(kit::label("等待画面…", 18, kit::theme().muted));
                body.center();
            }
            if (w.lost) {
                // The last picture stays under a word on why it stands still,
                // on a solid plate so the picture never shows through it.
                const auto& t = kit::theme();
                Style plate;
                plate.background(t.surface.with_alpha(1));
                plate.border = {t.border, 1, Radius(8)};
                Element chip = container(kit::label(LOST_NOTICE, 18, t.text));
                chip.padding(Padding(10, 16)).style(plate);
                Element over = container(chip);
                over.width(fill()).height(fill()).center();
                body.width(fill()).height(fill());
                body = stack({body, over});
            }
            break;
        }
        case WindowKind::FileManager: body = container(view_files_window_body(*this, body_size(w))); break;
        case WindowKind::Viewer: body = container(view_viewer_window_body(*this, body_size(w))); break;
    }
    body.width(fill()).height(fill());
    return body;
}

Element App::window_layer(size_t index) const {
    if (index >= windows.size()) return space();
    const auto& t = kit::theme();
    const WindowEntry& w = windows[index];
    const bool active = focused == index;

    Element title_text = container(kit::label(w.title, 14, active ? t.text : t.muted));
    title_text.width(fill()).height(fill()).align_y(Align::Center).clip(true);
    Element title_area = mouse_area(title_text);
    title_area.width(fill()).height(fill()).cursor(Cursor::Grab);
    Element rotate = w.kind == WindowKind::PhoneApp
                         ? views::title_button(w.landscape ? "横" : "竖", ::Message(msg::RotateWindow{index}), false)
                         : space(fixed(28), fixed(28));
    Element full = container(views::title_control(kit::glyph(kit::MAXIMIZE, 14, control_ink(t)),
                                                  ::Message(msg::ToggleWindowFullscreen{index}), false));
    full.key("window-fullscreen");
    Element bar_row = row({title_area, rotate, views::title_button("—", ::Message(msg::MinimizeWindow{index}), false),
                           views::title_control(square_mark(w.maximized, control_ink(t)),
                                                ::Message(msg::ToggleMaximize{index}), false),
                           full,
                           views::title_button("×", ::Message(msg::CloseAppWindow{index}), true)});
    bar_row.spacing(4).align_y(Align::Center).height(fill());
    Element bar = container(bar_row);
    bar.padding(Padding(0, 10)).height(geometry::TITLE).width(fill()).style(style::title_bar());

    Element frame = container(column({bar, window_body(index)}));
    frame.width(w.rect.width).height(w.rect.height).style(style::window_frame(active)).clip(true);
    Element area = mouse_area(frame);
    area.cursor(Cursor::Arrow);
    Element layer = container(area);
    layer.width(fill()).height(fill()).padding(Padding(w.rect.y, 0, 0, w.rect.x));
    return layer;
}

Element App::immersive_layer() const {
    if (!fullscreen_window || fullscreen_window->second >= windows.size()) return space();
    const auto& t = kit::theme();
    Element body = container(window_body(fullscreen_window->second));
    body.width(fill()).height(fill()).style(style::immersive_backdrop());
    if (header_revealed) {
        Element header = container(header_bar());
        header.width(fill()).height(geometry::HEADER);
        return stack({body, header});
    }
    Element chip_row = row({kit::label("全屏 · Esc 退出", 12, t.muted), hspace(8),
                            kit::text_button("×", 16, t.muted, ::Message(msg::ExitFullscreen{}), Padding(0, 4))});
    chip_row.align_y(Align::Center);
    Element chip = container(chip_row);
    chip.padding(Padding(4, 8)).style(style::immersive_chip());
    Element corner = container(chip);
    corner.width(fill()).height(fill()).padding(10).align_x(Align::End).align_y(Align::Start);
    return stack({body, corner});
}
