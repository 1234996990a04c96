// Handlers for the desktop windows: launching an app onto a display of its
// own, turning, stacking, minimizing, maximizing and closing windows, the main
// window's size and fullscreen, and the workspace restore.

#include <algorithm>

#include <fmt/format.h>

#include "app/handlers.hpp"
#include "app/lifecycle.hpp"
#include "app/link_tasks.hpp"
#include "files/ui/files_ui.hpp"
#include "link/adb.hpp"
#include "shell/compat.hpp"
#include "shell/geometry.hpp"
#include "shell/jobs.hpp"
#include "shell/workspace.hpp"

namespace {

std::string_view orientation_word(compat::Orientation o) {
    return o == compat::Orientation::Landscape ? "横屏" : "竖屏";
}

Message tick(int) { return Message(msg::Tick{}); }

}  // namespace

Task on(App& app, msg::LaunchApp& m) {
    if (m.index >= app.apps.size()) return {};
    if (m.desktop_icon) {
        // A double click on an icon opens the app once.
        const Instant now = Clock::now();
        const bool again = files_ui::double_click(app.last_icon_press, m.index, now);
        app.last_icon_press = std::pair{m.index, now};
        if (again) return {};
    }
    const apps::AppEntry entry = app.apps[m.index];
    app.remember_launch(entry.component);
    app.status = fmt::format("正在打开 {}", entry.label);
    app.launcher_open = false;
    app.power_menu_open = false;
    app.search.reset();
    app.search_selected = 0;

    std::optional<compat::Orientation> hint;
    if (auto known = app.orientations.find(entry.component); known != app.orientations.end()) hint = known->second;
    else if (compat::profile_for(entry.component)) hint = compat::Orientation::Portrait;
    const size_t index = m.index;
    return Task::perform(
        [serial = app.serial, component = entry.component, hint, index]() -> std::optional<msg::ScreenReady> {
            return jobs::launch_display(serial, component, hint, index);
        },
        [index](std::optional<msg::ScreenReady> ready) { return Message(msg::AppScreenReady{std::move(ready), index}); });
}

Task on(App& app, msg::AppScreenReady& m) {
    const size_t index = m.ready ? m.ready->index : m.index;
    if (index >= app.apps.size()) return {};
    const apps::AppEntry& entry = app.apps[index];
    if (m.ready && !m.ready->service) return app.open_window(index, compat::Orientation::Landscape, std::nullopt);
    compat::Orientation o = compat::Orientation::Landscape;
    if (m.ready) {
        o = m.ready->orientation;
        app.orientations[entry.component] = o;
        if (m.ready->screen) return app.open_window(index, o, m.ready->screen);
    }
    // No display: the app opens on the session display, which the window shows.
    app.status = fmt::format("正在打开 {}", entry.label);
    Task launch;
    if (!app.serial.empty())
        launch = Task::perform(
            [serial = app.serial, component = entry.component, display = app.display_id] {
                (void)adb::launch(serial, component, display);
                return 0;
            },
            tick);
    Task opened = app.open_window(index, o, std::nullopt);
    return Task::batch({std::move(launch), std::move(opened)});
}

Task on(App& app, msg::RotateWindow& m) {
    if (m.window >= app.windows.size() || app.windows[m.window].kind != WindowKind::PhoneApp) return {};
    const WindowEntry& w = app.windows[m.window];
    const auto target = w.landscape ? compat::Orientation::Portrait : compat::Orientation::Landscape;
    app.status = fmt::format("正在把 {} 切换为{}…", w.title, orientation_word(target));
    const size_t window = m.window;
    return Task::perform(
        [serial = app.serial, component = w.component, target] { return jobs::rotate_display(serial, component, target); },
        [window, target](std::optional<apps::Screen> screen) {
            return Message(msg::WindowRotated{window, target, std::move(screen)});
        });
}

Task on(App& app, msg::WindowRotated& m) {
    if (m.window >= app.windows.size()) return {};
    const uint32_t old_source = app.windows[m.window].source;
    if (!m.screen) {
        app.apply_orientation(m.window, m.orientation, std::nullopt);
        app.status = fmt::format("{} 已切为{}（手机端没给出新屏，画面仍是原屏）", app.windows[m.window].title,
                                 orientation_word(m.orientation));
        return {};
    }
    app.orientations[app.windows[m.window].component] = m.orientation;
    app.apply_orientation(m.window, m.orientation, m.screen);
    if (old_source == 0 || old_source == m.screen->id) return {};
    return Task::perform(
        [serial = app.serial, old_source] {
            jobs::close_display(serial, old_source);
            return 0;
        },
        tick);
}

Task on(App& app, msg::CloseAppWindow& m) {
    Task full;
    if (app.fullscreen_window && app.fullscreen_window->second == m.window) full = app.exit_fullscreen();
    auto removed = app.close_window(m.window);
    if (!removed) return full;
    switch (removed->kind) {
        case WindowKind::PhoneApp:
            if (!app.serial.empty()) {
                std::optional<int32_t> display = removed->display ? removed->display : app.display_id;
                full.and_then(Task::perform(
                    [serial = app.serial, component = removed->component, display, source = removed->source] {
                        jobs::close_window_display(serial, component, display, source);
                        return 0;
                    },
                    tick));
            }
            break;
        case WindowKind::Viewer:
            app.stop_video();
            app.viewer.reset();
            app.viewer_note.clear();
            break;
        case WindowKind::FileManager:
            break;
    }
    return full;
}

Task on(App& app, msg::MinimizeWindow& m) {
    if (m.window < app.windows.size()) app.windows[m.window].minimized = true;
    app.touch.reset();
    app.drag.reset();
    app.title_press.reset();
    app.focused = geometry::topmost_visible(app.windows);
    app.sync_want_frames();
    app.save_workspace();
    return {};
}

Task on(App& app, msg::ToggleMaximize& m) {
    app.toggle_maximize(m.window);
    return {};
}

Task on(App& app, msg::RaiseWindow& m) {
    app.overview = false;
    app.raise_window(m.window);
    app.sync_want_frames();
    return {};
}

Task on(App& app, msg::ToggleFilesWindow&) {
    auto files = std::find_if(app.windows.begin(), app.windows.end(),
                              [](const WindowEntry& w) { return w.kind == WindowKind::FileManager; });
    if (files != app.windows.end()) {
        app.raise_window(static_cast<size_t>(files - app.windows.begin()));
    } else {
        app.files_note.clear();
        WindowEntry w;
        w.component = "vorn.files";
        w.title = "文件";
        w.rect = geometry::FILES_RECT;
        w.landscape = true;
        w.kind = WindowKind::FileManager;
        app.windows.push_back(std::move(w));
        app.focused = app.windows.size() - 1;
    }
    return app.files_go(app.files_path);
}

Task on(App& app, msg::CloseWindow&) {
    auto files = std::find_if(app.windows.begin(), app.windows.end(),
                              [](const WindowEntry& w) { return w.kind == WindowKind::FileManager; });
    if (files != app.windows.end()) app.close_window(static_cast<size_t>(files - app.windows.begin()));
    app.view = View::Desktop;
    return {};
}

Task on(App& app, msg::MainWindowResized& m) {
    app.main_window = m.window;
    const std::pair<float, float> size{m.width, m.height};
    const auto before = app.window_size;
    if (app.player_pos && before.first > 1 && before.second > 1 && size != before) {
        app.player_pos->first *= size.first / before.first;
        app.player_pos->second *= size.second / before.second;
        app.player_moved = true;
    }
    app.window_size = size;
    app.viewport = size;
    auto [W, H] = geometry::area(size);
    for (size_t i = 0; i < app.windows.size(); ++i) {
        WindowEntry& w = app.windows[i];
        if (app.fullscreen_window && app.fullscreen_window->second == i) w.rect = {0, 0, W, H};
        else if (w.maximized) w.rect = geometry::maximized_rect(W, H);
        else w.rect = geometry::clamp_rect(w.rect, W, H);
    }
    if (app.fullscreen) return {};
    WindowRequest ask;
    ask.kind = WindowRequest::Kind::QueryMaximized;
    ask.answer = [](std::optional<std::string>, bool maximized) { return Message(msg::MaximizeSeen{maximized}); };
    return Task::window(std::move(ask));
}

Task on(App& app, msg::MaximizeSeen& m) { return app.maximize_seen(m.maximized); }
Task on(App& app, msg::FullscreenSeen& m) { return app.fullscreen_seen(m.filled); }

Task on(App& app, msg::ToggleFullscreen&) {
    return app.fullscreen ? app.exit_app_fullscreen() : app.enter_app_fullscreen(false);
}

Task on(App& app, msg::RestoreWorkspace&) {
    if (app.workspace_restored) return {};
    app.workspace_restored = true;
    auto snapshot = workspace::Workspace::load();
    if (!snapshot || snapshot->windows.empty()) return {};
    app.status = fmt::format("正在恢复上次的 {} 个窗口…", snapshot->windows.size());
    return Task::perform([serial = app.serial, ws = *snapshot] { return jobs::restore_workspace(serial, ws); },
                         [](std::vector<msg::RestoredWindow> list) { return Message(msg::Restored{std::move(list)}); });
}

Task on(App& app, msg::Restored& m) {
    if (m.windows.empty()) return {};
    size_t reopened = 0;
    for (auto& r : m.windows) {
        auto it = std::find_if(app.apps.begin(), app.apps.end(),
                               [&](const apps::AppEntry& e) { return e.component == r.component; });
        if (it == app.apps.end()) continue;
        const auto o = r.orientation == "portrait" || r.orientation == "竖屏" ? compat::Orientation::Portrait
                                                                            : compat::Orientation::Landscape;
        (void)app.open_window(static_cast<size_t>(it - app.apps.begin()), o, r.screen);
        app.windows.back().rect = {r.x, r.y, std::max(r.width, geometry::MIN_WIDTH), std::max(r.height, geometry::MIN_HEIGHT)};
        ++reopened;
    }
    app.status = fmt::format("已恢复 {} 个窗口", reopened);
    app.save_workspace();
    return {};
}

void lose_screens(App& app) {
    bool lost = false;
    for (auto& w : app.windows)
        if (w.kind == WindowKind::PhoneApp && w.source != 0 && !w.lost) {
            w.lost = true;
            lost = true;
            trace_line(fmt::format("window {} lost its display {}", w.title, w.source));
        }
    // Their displays are not streamed, nor connected to, until they are made again.
    if (lost) app.sync_want_frames();
}

Task on(App& app, msg::RegainScreens& m) {
    if (m.fresh) lose_screens(app);
    if (app.serial.empty()) return {};
    Task out;
    for (size_t i = 0; i < app.windows.size(); ++i) {
        const WindowEntry& w = app.windows[i];
        if (w.kind != WindowKind::PhoneApp || !w.lost) continue;
        // The launcher's list may be empty or old after a phone came back;
        // the window knows its app, and the index only travels along.
        auto entry = std::find_if(app.apps.begin(), app.apps.end(),
                                  [&](const apps::AppEntry& e) { return e.component == w.component; });
        const size_t index = entry == app.apps.end() ? 0 : size_t(entry - app.apps.begin());
        const auto hint = w.landscape ? compat::Orientation::Landscape : compat::Orientation::Portrait;
        ++app.regains_in_flight;
        out.and_then(Task::perform(
            [serial = app.serial, component = w.component, hint, index] {
                return jobs::launch_display(serial, component, hint, index);
            },
            [i, component = w.component, fresh = m.fresh](msg::ScreenReady ready) {
                return Message(msg::ScreenRegained{i, component, std::move(ready), fresh});
            }));
    }
    app.regain_at = Clock::now();
    return out;
}

Task regain_due(App& app, Instant now) {
    if (app.serial.empty() || app.service_restarting || app.regains_in_flight > 0) return {};
    const bool waiting = std::any_of(app.windows.begin(), app.windows.end(),
                                     [](const WindowEntry& w) { return w.kind == WindowKind::PhoneApp && w.lost; });
    if (!waiting) return {};
    // An unplugged phone: look for it again soon (a restart for a phone adb
    // does not list costs one adb run), so a phone plugged back gets its
    // service and the windows their displays within seconds.
    if (app.phone_away && now - app.regain_at >= PHONE_AWAY_EVERY) {
        app.regain_at = now;
        app.service_restarting = true;
        app.service_restart_at = now;
        return boot_task(app.serial);
    }
    if (app.phone_away || now - app.regain_at < REGAIN_EVERY) return {};
    return Task::message(msg::RegainScreens{false});
}

Task on(App& app, msg::ScreenRegained& m) {
    if (app.regains_in_flight > 0) --app.regains_in_flight;
    // The window asked for it, or, when windows moved meanwhile (raised,
    // closed), the first one of that app still waiting.
    auto waiting = [&](size_t i) {
        return i < app.windows.size() && app.windows[i].component == m.component && app.windows[i].lost;
    };
    size_t index = m.window;
    if (!waiting(index))
        for (index = 0; index < app.windows.size() && !waiting(index); ++index) {
        }
    const bool same = waiting(index);
    const std::optional<apps::Screen> screen = m.ready ? m.ready->screen : std::nullopt;
    if (!same) {
        // The window went meanwhile: its new display goes too.
        if (!screen || app.serial.empty()) return {};
        return Task::perform(
            [serial = app.serial, id = screen->id] {
                jobs::close_display(serial, id);
                return 0;
            },
            tick);
    }
    WindowEntry& w = app.windows[index];
    // Still no display: the window keeps saying so, and asks again a little later.
    if (!screen) return {};
    const uint32_t old_source = w.source;
    const bool landscape = m.ready->orientation == compat::Orientation::Landscape;
    w.source = screen->id;
    w.display = screen->display >= 0 ? std::optional<int32_t>(screen->display) : std::nullopt;
    w.size = landscape ? std::nullopt : screen->size;
    w.landscape = landscape;
    w.lost = false;
    app.frames.erase(old_source);
    // The new display's pictures are waited for from now on, not from the
    // last picture of the old one.
    app.frames_counted_at = Clock::now();
    app.sync_want_frames();
    trace_line(fmt::format("window {} source={} display={} {}", w.title, w.source, w.display.value_or(-1),
                           landscape ? "横屏" : "竖屏"));
    // A service that lived on still holds the old display; a new one never had it.
    if (m.fresh || old_source == 0 || old_source == screen->id || app.serial.empty()) return {};
    return Task::perform(
        [serial = app.serial, old_source] {
            jobs::close_display(serial, old_source);
            return 0;
        },
        tick);
}
