// The desktop page (wallpaper, header bar and one body: the window overview,
// the icon grid of the most used apps, a loading card or the empty state),
// the header bar with its clock, and the dock.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/config.hpp"
#include "base/helpers.hpp"
#include "shell/geometry.hpp"
#include "shell/view_kit.hpp"
#include "shell/views.hpp"

using namespace gui;

namespace views {

Element system_mark(Color a, Color b) {
    return canvas([a, b](Canvas& c, Size size) {
        float side = std::isnan(size.height) ? size.width : std::min(size.width, size.height);
        const float d = std::max(side / 24.0f, 1.0f);
        const Color shade{0, 0, 0, 0.55f};
        struct Piece {
            float x, y, w, h, r;
            Color color;
        };
        const Piece pieces[] = {{0.8f, 5.4f, 6.2f, 13.4f, 0.9f, b},   {2.0f, 7.8f, 3.8f, 0.8f, 0.25f, shade},
                                {2.0f, 10.2f, 3.8f, 0.8f, 0.25f, shade}, {2.0f, 12.6f, 3.8f, 0.8f, 0.25f, shade},
                                {8.6f, 3.8f, 14.6f, 10.4f, 1.3f, a},  {9.9f, 5.1f, 12.0f, 7.8f, 0.6f, shade},
                                {15.0f, 14.2f, 1.9f, 2.3f, 0.3f, a},  {11.8f, 16.5f, 8.4f, 1.7f, 0.7f, a},
                                {9.6f, 19.6f, 12.2f, 2.0f, 0.6f, b}};
        for (const auto& p : pieces) c.fill_rect({p.x * d, p.y * d, p.w * d, p.h * d}, p.color, Radius(p.r * d));
    });
}

Element app_tile_icon(const apps::AppEntry& app) {
    const auto& t = kit::theme();
    Element icon = kit::app_icon(app, 56);
    if (!app.system) return icon;
    Element badge = container(kit::glyph(*app.system ? kit::SHIELD : kit::USER, 11, *app.system ? t.accent : t.muted));
    // The glyph's ink fills the 11 pixels inside the 1-pixel border and sits
    // a pixel below the middle of its line (the face reaches further above
    // the baseline than below), where it ran into the bottom border: the
    // two pixels of vertical padding go below it, so it sits centred inside.
    badge.padding(Padding(0, 2, 2, 2)).style(style::tile_badge());
    // The badge sits on the icon's top-right corner: the stack is exactly
    // the icon's size, so the tile's column centres the icon, not a row
    // as wide as the tile.
    Element corner = container(badge);
    corner.width(56).height(56).align_x(Align::End).align_y(Align::Start);
    Element s = stack({icon, corner});
    s.width(56).height(56);
    return s;
}

Element tile_label(const std::string& label) {
    Element box = container(kit::label(fit_label(label, 13, 108), 13, kit::theme().text));
    box.width(fill()).height(18).align_x(Align::Center).align_y(Align::Center);
    return box;
}

}  // namespace views

namespace {

Element window_overview(const App& app) {
    const auto& t = kit::theme();
    Children cards;
    for (size_t i = 0; i < app.windows.size(); ++i) {
        const WindowEntry& w = app.windows[i];
        auto it = std::find_if(app.apps.begin(), app.apps.end(), [&](const apps::AppEntry& e) { return e.component == w.component; });
        Element picture = it != app.apps.end() ? kit::app_icon(*it, 40) : space(fixed(40), fixed(40));
        Element col = column({picture, kit::label(one_line(w.title, 14), 13, t.text)});
        col.spacing(6);
        Element card = kit::text_button(col, ::Message(msg::RaiseWindow{i}), Padding(10));
        card.width(120);
        cards.push_back(card);
    }
    if (cards.empty()) cards.push_back(kit::label("没有打开的窗口", 14, t.muted));
    Element r = row(std::move(cards));
    r.spacing(14);
    Element scroll = scrollable("window-overview", r);
    scroll.direction(Direction::Horizontal).width(fill());
    Element box = container(scroll);
    box.padding(20).width(fill()).height(fill());
    return box;
}

Element icon_grid(const App& app) {
    const auto order = app.desktop_app_indexes();
    const size_t count = std::min<size_t>(order.size(), 10);
    Children rows;
    for (size_t r = 0; r < 5; ++r) {
        Children tiles;
        for (size_t k = r; k < count; k += 5) {
            const size_t index = order[k];
            // The ten tiles show their pictures in the first frame after a
            // list arrives: a frame later may never come while nothing moves.
            Element col = column({views::app_tile_icon(app.apps[index]), views::tile_label(app.apps[index].label)});
            col.spacing(6).align_x(Align::Center);
            Element tile = button(col);
            tile.width(128).padding(10).style(ButtonStyle(style::desktop_tile)).on_press(
                ::Message(msg::LaunchApp{index, true}));
            Element area = mouse_area(tile);
            area.on_right_press(::Message(msg::OpenAppMenu{index}));
            tiles.push_back(area);
        }
        if (tiles.empty()) continue;
        Element line = row(std::move(tiles));
        line.spacing(20);
        rows.push_back(line);
    }
    Element col = column(std::move(rows));
    col.spacing(18);
    Element scroll = scrollable("desktop-grid", col);
    scroll.height(fill()).width(fill());
    Element box = container(scroll);
    box.padding(20).width(fill()).height(fill());
    return box;
}

Element loading_card(const App& app) {
    const auto& t = kit::theme();
    auto [stage, done, total] = apps::progress();
    std::string line;
    switch (stage) {
        case 1: line = "正在连接手机…"; break;
        case 2: line = "正在读取应用列表…"; break;
        case 3:
            line = total ? fmt::format("正在载入图标 {}/{} · {}%", done, total, uint64_t(std::min(done, total)) * 100 / total)
                         : "正在载入图标…";
            break;
        default: line = "正在准备…"; break;
    }
    float gap = 0, fill_width;
    if (total) fill_width = std::max(static_cast<float>(std::min(done, total)) / static_cast<float>(total) * 260.0f, 4.0f);
    else {
        fill_width = 72.8f;
        gap = app.desktop_phase * 187.2f;
    }
    Element bar_fill = container(space());
    bar_fill.width(fill_width).height(6).style(style::progress_fill());
    Element track = container(row({space(fixed(gap), fixed(6)), bar_fill}));
    track.width(260).height(6).style(style::progress_track());
    Element title = row({kit::glyph(kit::ACTIVITY, 18, t.accent), kit::label("正在准备桌面", 15, t.text)});
    title.spacing(8).align_y(Align::Center);
    Element col = column({title, kit::label(line, 12, t.muted), track});
    col.spacing(12);
    Element card = container(col);
    card.padding(Padding(18, 24)).style(style::placeholder_card());
    Element box = container(card);
    box.width(fill()).height(fill()).center();
    return box;
}

// `trouble`: why the phone cannot be reached, when that is known.
Element empty_state(const std::string& trouble) {
    const auto& t = kit::theme();
    Element again = button(kit::label("重新读取", 14, t.accent));
    again.padding(Padding(5, 12)).style(ButtonStyle(secondary_button)).on_press(::Message(msg::ReloadApps{}));
    Element why = trouble.empty() ? kit::label("手机端可能还没准备好，或者列表是空的", 12, t.muted) : kit::label(trouble, 13, t.text);
    Element col = column({kit::label("还没有应用列表", 15, t.text), why, again});
    col.spacing(8).align_x(Align::Center);
    Element box = container(col);
    box.width(fill()).height(fill()).center();
    return box;
}

}  // namespace

// ---- the header bar ---------------------------------------------------------------

namespace views {

std::pair<std::string, bool> header_note(const App& app) {
    // An adb that stopped answering outweighs the passing status line, and
    // a service out of reach outweighs what the last boot said of it.
    if (!app.adb_silent.empty()) return {app.adb_silent, true};
    if (!app.forward_trouble.empty()) return {"连不上手机上的服务：" + app.forward_trouble, true};
    return {app.status, false};
}

}  // namespace views

Element App::header_bar() const {
    const auto& t = kit::theme();
    const auto& c = config::get();
    Element name = button(kit::label("Orvane", 17, t.text).font(Font::Bold));
    name.padding(Padding(2, 5)).style(ButtonStyle(style::header_button)).on_press(::Message(msg::OpenSettings{}));

    Element bell_button = kit::text_button(kit::glyph(kit::BELL, 17, panel_tab ? t.accent : t.muted),
                                           ::Message(msg::OpenNoticeCentre{}), Padding(0, 3));
    Element bell = container(bell_button);
    bell.key("menu-bell");
    Element fps_text = c.ui_show_fps ? kit::label(fmt::format("{} fps", std::lround(fps)), 13, fps > 0 ? t.text : t.muted)
                                     : hspace(0);
    Element power = kit::text_button(kit::glyph(kit::POWER, 17, power_menu_open ? t.accent : t.text),
                                     ::Message(msg::TogglePowerMenu{}), Padding(4, 10));
    Element right = row({bell, hspace(10), fps_text, hspace(12), kit::label(fmt::format("{}%", phone_status), 13, t.muted),
                         hspace(10), kit::label(clock_text, 14, t.muted), hspace(10), power});
    right.align_y(Align::Center);
    Element bar_row = row({name, space(fill(), shrink()), right});
    bar_row.padding(Padding(0, 16)).align_y(Align::Center).width(fill()).height(fill());
    const auto [said, fault] = views::header_note(*this);
    Element note = container(kit::label(said, 13, fault ? t.text : t.muted));
    note.width(fill()).height(fill()).center();
    Element bar = container(stack({bar_row, note}));
    bar.width(fill()).height(geometry::HEADER).style(style::header_bar());
    return bar;
}

// ---- the desktop page ----------------------------------------------------------------

Element App::desktop_view() const {
    Element body;
    if (overview) body = window_overview(*this);
    else if (!apps.empty() && launcher_open) body = space(fill(), fill());
    else if (!apps.empty()) body = icon_grid(*this);
    else if (apps::loading()) body = loading_card(*this);
    else body = empty_state(forward_trouble);
    Element page = column({header_bar(), body});
    page.width(fill()).height(fill());
    return stack({wallpaper(), page});
}

// ---- the dock -----------------------------------------------------------------------------

namespace views {

Element dock_button(uint32_t codepoint, bool active, ::Message message) {
    const auto& t = kit::theme();
    Element inner = container(kit::glyph(codepoint, 20, active ? t.accent : t.text));
    inner.width(40).height(40).center();
    Element b = button(inner);
    b.padding(0).style(ButtonStyle(style::dock_button)).on_press(std::move(message));
    return b;
}

Element dock_divider() {
    Element line = container(space());
    line.width(1).height(28).style(style::dock_divider());
    return line;
}

// The app whose icon a window shows in the dock: the first with its component.
const apps::AppEntry* dock_app(const App& app, const WindowEntry& w) {
    for (const auto& e : app.apps)
        if (e.component == w.component) return &e;
    return nullptr;
}

}  // namespace views

Element App::dock_layer() const {
    const auto& t = kit::theme();
    size_t icons = 0;
    for (const auto& w : windows)
        if (views::dock_app(*this, w)) ++icons;
    auto [W, H] = geometry::area(viewport);
    if (geometry::dock_hidden(windows, icons, W, H)) return space();

    Element mark_inner = container(views::system_mark(panel_tab ? t.accent : t.text, t.accent));
    mark_inner.width(28).height(28);
    Element mark_box = container(mark_inner);
    mark_box.width(40).height(40).center();
    Element system = button(mark_box);
    system.padding(0).style(ButtonStyle(style::dock_button)).on_press(::Message(msg::OpenPhonePanel{}));
    Element system_box = container(system);
    system_box.key("dock-system");

    Element grid = container(kit::glyph(kit::LAYOUT_GRID, 22, launcher_open ? t.accent : t.text));
    grid.width(40).height(40).center();
    Element launcher = kit::text_button(grid, ::Message(msg::ToggleLauncher{}), Padding(0));
    Element launcher_box = container(launcher);
    launcher_box.key("dock-launcher");

    const bool files_shown = std::any_of(windows.begin(), windows.end(), [](const WindowEntry& w) {
        return w.kind == WindowKind::FileManager && !w.minimized;
    });
    Children items{system_box, launcher_box, views::dock_divider(),
                   views::dock_button(kit::LAYERS, fleet_open, ::Message(msg::ToggleFleetPanel{})),
                   views::dock_button(kit::ACTIVITY, monitor.has_value(), ::Message(msg::ToggleMonitor{})),
                   views::dock_button(kit::FOLDER, view == View::Files, ::Message(msg::ToggleFilesWindow{}))};
    if (files_shown) {
        Element viewer_box = container(views::dock_button(kit::FILE_TEXT, viewer.has_value(), ::Message(msg::OpenSelected{})));
        viewer_box.key("dock-viewer");
        items.push_back(viewer_box);
    }
    items.push_back(views::dock_button(kit::LAYOUT_DASHBOARD, overview, ::Message(msg::ToggleOverview{})));
    items.push_back(views::dock_button(kit::SEARCH, search.has_value(), ::Message(msg::OpenSearch{})));
    if (!windows.empty()) {
        items.push_back(views::dock_divider());
        for (size_t i = 0; i < windows.size(); ++i) {
            const apps::AppEntry* e = views::dock_app(*this, windows[i]);
            if (!e) continue;
            Element picture = image(kit::icon_image(*e));
            picture.width(36).height(36).opacity(windows[i].minimized ? 0.45f : 1.0f);
            Element box = container(picture);
            box.width(40).height(40).center();
            items.push_back(kit::text_button(box, ::Message(msg::RaiseWindow{i}), Padding(0)));
        }
    }
    Element r = row(std::move(items));
    r.spacing(10).align_y(Align::Center).height(fill());
    Element pill = container(r);
    pill.key("dock-pill");
    pill.height(60).padding(Padding(0, 14)).style(style::dock_panel());
    Element area = mouse_area(pill);
    area.on_press(::Message(msg::Noop{}));
    Element layer = container(area);
    layer.width(fill()).height(fill()).padding(Padding(0, 0, 16, 0)).align_x(Align::Center).align_y(Align::End);
    return layer;
}
