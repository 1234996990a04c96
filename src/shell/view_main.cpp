// The main window's tree: the page `View` picks, and on the desktop page the
// stack of full-window layers (windows, dock, launcher, panels, menus,
// search, palette), or one window over the whole desktop. Reads the record
// only; the one thing it keeps is the trace summary of the last frame.

#include <atomic>
#include <cstdio>

#include <fmt/format.h>

#include "app/view.hpp"
#include "base/config.hpp"
#include "base/palette.hpp"
#include "link/keeper.hpp"
#include "shell/geometry.hpp"
#include "shell/view_kit.hpp"
#include "shell/views.hpp"
#include "streams/stream.hpp"

using namespace gui;

namespace {

// The summary of the last traced frame; all bits set before the first.
std::atomic<uint64_t> LAST{~uint64_t(0)};

Element link_down_page() {
    const auto& t = kit::theme();
    Element again = button(kit::label("重新扫码", 15, t.text));
    again.padding(Padding(6, 14)).on_press(::Message(msg::NewPairingQr{}));
    Element col = column({kit::label("手机连接断开了", 24, t.text), kit::label("检查手机的无线调试，或重新扫码", 15, t.muted), again});
    col.spacing(12).align_x(Align::Center);
    Element page = container(col);
    page.width(fill()).height(fill()).center();
    return surface(page);
}

Element confirm_page() {
    const auto& t = kit::theme();
    Element buttons = row({confirm_icon_button(kit::X, false, ::Message(msg::CancelConfirm{})),
                           confirm_icon_button(kit::POWER, true, ::Message(msg::QuitConfirmed{}))});
    buttons.spacing(32);
    Element col = column({kit::label("断开这台手机？", 22, t.text), kit::label("手机端的电脑模式会关掉，桌面退出", 14, t.muted),
                          vspace(12), buttons});
    col.spacing(8).align_x(Align::Center);
    Element page = container(col);
    page.width(fill()).height(fill()).center();
    return surface(page);
}

Element with_sheet(const App& app, Element page) {
    if (!app.update_sheet) return page;
    return stack({page, view_update_sheet(app)});
}

// Windows nothing of which shows are not built at all: a pile of windows
// costs what its visible parts cost. Traced as the count of such windows
// whenever it changes.
std::atomic<size_t> LAST_UNSEEN{0};

Element desktop_stack(const App& app) {
    Children layers{app.desktop_view()};
    const bool opaque = current_palette().window_body.a >= 1.0f;
    const auto unseen = geometry::unseen_windows(app.windows, app.viewport.first, app.viewport.second, opaque);
    size_t skipped = 0;
    for (size_t i = 0; i < app.windows.size(); ++i) {
        if (unseen[i]) {
            skipped += !app.windows[i].minimized;
            continue;
        }
        layers.push_back(app.window_layer(i));
    }
    if (stream::trace_on() && LAST_UNSEEN.exchange(skipped) != skipped)
        std::fputs(fmt::format("[trace] windows not drawn {:d}\n", skipped).c_str(), stderr);
    layers.push_back(app.dock_layer());
    if (app.launcher_open) layers.push_back(app.launcher_layer());
    if (app.monitor) layers.push_back(view_monitor_window(app));
    if (app.panel_tab) layers.push_back(view_phone_panel(app));
    if (app.fleet_open) layers.push_back(app.fleet_panel());
    if (app.player_state.floating()) layers.push_back(view_player_card(app));
    if (app.app_menu) layers.push_back(app.app_menu_card());
    if (app.search) layers.push_back(app.search_layer());
    if (app.palette) layers.push_back(app.palette_overlay());
    if (app.power_menu_open) layers.push_back(app.power_menu_layer());
    Element s = stack(std::move(layers));
    s.width(fill()).height(fill());
    return s;
}

// Whether typed text goes to a phone window, so the pre-edit shows there.
bool ime_enabled(const App& app) {
    if (config::get().input_ime != ime::Mode::Local) return false;
    if (app.search || app.palette || app.update_sheet) return false;
    return app.focused && *app.focused < app.windows.size() && app.windows[*app.focused].kind == WindowKind::PhoneApp &&
           !app.windows[*app.focused].minimized;
}

}  // namespace

namespace views {

uint64_t trace_summary(const App& app) {
    uint64_t v = static_cast<uint64_t>(app.view);
    v |= uint64_t(keeper::LINK_DOWN.load(std::memory_order_relaxed) ? 1 : 0) << 8;
    v |= uint64_t(app.windows.size()) << 16;
    v |= uint64_t(app.service_restarting ? 1 : 0) << 24;
    v |= uint64_t(app.frames.size()) << 32;
    if (app.panel_tab) v |= uint64_t(1) << 40;
    if (app.focused) v |= uint64_t(*app.focused + 1) << 44;
    return v;
}

Element view_body(const App& app) {
    if (stream::trace_on()) {
        const uint64_t summary = trace_summary(app);
        if (LAST.exchange(summary) != summary)
            // plain-safe(view_name(app.view), app.service_restarting): the program's own name and a truth
            std::fputs(fmt::format("[trace] draw view={} link_down={} windows={} booting={} sources={} panel={} active={}\n",
                                   view_name(app.view), keeper::LINK_DOWN.load(), app.windows.size(), app.service_restarting,
                                   app.frames.size(), app.panel_tab.has_value(),
                                   app.focused ? fmt::format("Some({:d})", *app.focused) : std::string("None"))
                           .c_str(),
                       stderr);
    }
    if (keeper::LINK_DOWN.load(std::memory_order_relaxed) && app.view != View::Pairing) return link_down_page();
    switch (app.view) {
        case View::Pairing: return with_sheet(app, app.pairing_view());
        case View::Files: return with_sheet(app, view_files_page(app));
        case View::Settings: return with_sheet(app, stack({app.desktop_view(), view_settings_page(app)}));
        case View::Preview: return with_sheet(app, view_preview_page(app));
        case View::Confirm: return with_sheet(app, confirm_page());
        case View::Desktop: break;
    }
    if (app.fullscreen_window && app.fullscreen_window->second < app.windows.size()) return app.immersive_layer();
    return with_sheet(app, desktop_stack(app));
}

}  // namespace views

Element view(const App& app) {
    views::trace_launcher_tiles();
    Element body = views::view_body(app);
    if (!ime_enabled(app)) return body;
    auto preedit = app.composition.overlay();
    if (!preedit || preedit->content.empty()) return body;
    // The pre-edit of the computer's input method, shown at the pointer.
    const auto& t = kit::theme();
    Style chip_style;
    chip_style.background(t.surface);
    chip_style.border = {t.accent, 1, Radius(4)};
    Element chip = container(kit::label(preedit->content, 14, t.text));
    chip.padding(Padding(2, 6)).style(chip_style);
    Element placed = container(chip);
    placed.width(fill()).height(fill()).padding(Padding(app.cursor.second + 24, 0, 0, app.cursor.first));
    return stack({body, placed});
}
