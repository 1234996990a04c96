// The desktop shell's operations on the record: opening, stacking, sizing
// and closing windows, fullscreen of one window and of the whole program, the
// one-stream rule, keys to the phone, launch counts, the workspace snapshot
// and the command palette. All on the GUI thread; nothing here waits.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/handlers.hpp"
#include "app/task.hpp"
#include "base/config.hpp"
#include "session/input.hpp"
#include "shell/compat.hpp"
#include "shell/geometry.hpp"
#include "shell/jobs.hpp"
#include "shell/palette.hpp"
#include "shell/usage.hpp"
#include "shell/workspace.hpp"
#include "streams/standby.hpp"
#include "streams/stream.hpp"
#include "base/text.hpp"

namespace {

std::pair<float, float> desk(const App& app) { return geometry::area(app.viewport); }

// Entering fullscreen is `answered` once the window really fills its
// screen (or the wait for it is over): only then is it said.
Task window_mode(bool fullscreen, bool answered = false) {
    WindowRequest r;
    r.kind = WindowRequest::Kind::Fullscreen;
    r.on = fullscreen;
    if (fullscreen && answered)
        r.answer = [](std::optional<std::string>, bool filled) { return Message(msg::FullscreenSeen{filled}); };
    return Task::window(std::move(r));
}

constexpr const char* WINDOW_FULLSCREEN_NOTICE = "全屏 · Esc 退出（或把鼠标顶到最上面）";

// The touch and the drag follow a window that moved from `from` (to the top,
// or out): references to it end, those above it move down.
void forget_presses(App& app, size_t from) {
    if (app.touch) {
        auto& i = std::get<0>(*app.touch);
        if (i == from) app.touch.reset();
        else if (i > from) --i;
    }
    if (app.drag) {
        auto& i = std::get<0>(*app.drag);
        if (i == from) app.drag.reset();
        else if (i > from) --i;
    }
}

bool trace_on() { return stream::trace_on(); }

}  // namespace

void App::sync_want_frames() {
    auto source = geometry::streamed_source(view, windows, focused);
    stream::WANT_FRAMES.store(source.has_value(), std::memory_order_relaxed);
    stream::set_active_source(source);
    // Displays of closed windows, and those gone with the phone-side service,
    // are not connected to any more.
    stream::keep_sources(geometry::live_sources(windows));
    // A display let go and shown again before the picture subscription
    // followed gets its connection back here.
    if (source && *source != 0) stream::ensure_source(*source);
}

Task App::open_window(size_t index, compat::Orientation orientation, std::optional<apps::Screen> screen) {
    if (index >= apps.size()) return {};
    const apps::AppEntry& app = apps[index];
    const bool landscape = orientation == compat::Orientation::Landscape;
    WindowEntry w;
    w.component = app.component;
    w.title = app.label;
    w.kind = WindowKind::PhoneApp;
    w.landscape = landscape;
    if (screen) {
        w.source = screen->id;
        if (screen->display >= 0) w.display = screen->display;
        if (!landscape) w.size = screen->size;
    } else if (display_id && *display_id >= 0) {
        w.display = display_id;
    }
    auto [W, H] = desk(*this);
    w.rect = geometry::clamp_rect(geometry::new_window_rect(windows.size(), w.size, W, H), W, H);
    if (!landscape && w.size && trace_on())
        if (auto p = compat::profile_for(w.component))
            std::fputs(fmt::format("[trace] {} uses its own screen {:d}x{:d}@{:d}dpi ({})\n", text::escaped(w.title),
                                   p->width, p->height, p->dpi, text::escaped(p->note))
                           .c_str(),
                       stderr);
    windows.push_back(std::move(w));
    focused = windows.size() - 1;
    // The new window waits for its first pictures from now on: the watchdog
    // gives it its seconds before it takes the service for gone.
    frames_counted_at = Clock::now();
    if (trace_on())
        std::fputs(fmt::format("[trace] window {} source={:d} display={:d} {}\n", text::escaped(windows.back().title),
                               windows.back().source, windows.back().display.value_or(-1),
                               landscape ? "横屏" : "竖屏")
                       .c_str(),
                   stderr);
    if (std::getenv("VORN_MAXIMIZE")) toggle_maximize(windows.size() - 1);
    sync_want_frames();
    return {};
}

void App::apply_orientation(size_t index, compat::Orientation orientation, std::optional<apps::Screen> screen) {
    if (index >= windows.size()) return;
    const bool landscape = orientation == compat::Orientation::Landscape;
    WindowEntry& w = windows[index];
    if (screen) {
        w.source = screen->id;
        w.display = screen->display >= 0 ? std::optional<int32_t>(screen->display) : std::nullopt;
        w.size = landscape ? std::nullopt : screen->size;
    }
    w.landscape = landscape;
    w.maximized = false;
    w.restore.reset();
    auto [W, H] = desk(*this);
    RectF r = w.rect;
    if (!landscape && w.size) {
        auto [width, height] = compat::window_size(static_cast<float>(w.size->first), static_cast<float>(w.size->second),
                                                   W, std::max(H - geometry::HEADER, geometry::MIN_HEIGHT));
        r.width = width;
        r.height = height;
    } else {
        r.width = geometry::NEW_WIDTH;
        r.height = geometry::NEW_HEIGHT;
    }
    w.rect = geometry::clamp_rect(r, W, H);
    sync_want_frames();
}

std::optional<std::pair<size_t, WindowZone>> App::window_at(float x, float y) const {
    std::optional<size_t> full;
    if (fullscreen_window) full = fullscreen_window->second;
    return geometry::window_at(windows, full, header_revealed, x, y);
}

std::optional<std::pair<int32_t, int32_t>> App::body_point(const std::vector<WindowEntry>& list, size_t index,
                                                           std::pair<float, float> point) {
    if (index >= list.size()) return std::nullopt;
    std::pair<uint32_t, uint32_t> display;
    if (list[index].size) display = *list[index].size;
    else if (auto announced = stream::announced_size()) display = *announced;
    else display = {config::get().phone_width, config::get().phone_height};
    return geometry::body_point(list[index].rect, display, point);
}

void App::raise_window(size_t index) {
    if (index >= windows.size()) return;
    windows[index].minimized = false;
    const size_t top = windows.size() - 1;
    forget_presses(*this, index);
    if (index != top) {
        WindowEntry moved = std::move(windows[index]);
        windows.erase(windows.begin() + static_cast<std::ptrdiff_t>(index));
        windows.push_back(std::move(moved));
        if (fullscreen_window) {
            auto& f = fullscreen_window->second;
            if (f == index) f = top;
            else if (f > index) --f;
        }
    }
    focused = top;
}

std::optional<WindowEntry> App::close_window(size_t index) {
    save_workspace();
    if (index >= windows.size()) return std::nullopt;
    WindowEntry removed = std::move(windows[index]);
    windows.erase(windows.begin() + static_cast<std::ptrdiff_t>(index));
    if (focused) {
        if (*focused == index) focused.reset();
        else if (*focused > index) --*focused;
    }
    if (fullscreen_window) {
        auto& f = fullscreen_window->second;
        if (f == index) fullscreen_window.reset();
        else if (f > index) --f;
    }
    forget_presses(*this, index);
    title_press.reset();
    if (!focused) focused = geometry::topmost_visible(windows);
    sync_want_frames();
    return removed;
}

void App::toggle_maximize(size_t index) {
    if (index >= windows.size()) return;
    auto [W, H] = desk(*this);
    WindowEntry& w = windows[index];
    if (w.maximized) {
        if (w.restore) w.rect = geometry::clamp_rect(*w.restore, W, H);
        w.restore.reset();
        w.maximized = false;
    } else {
        w.restore = w.rect;
        w.rect = geometry::maximized_rect(W, H);
        w.maximized = true;
    }
    w.minimized = false;
    focused = index;
    touch.reset();
    drag.reset();
    sync_want_frames();
}

Task App::toggle_fullscreen(size_t index) {
    if (fullscreen_window) return exit_fullscreen();
    if (index >= windows.size()) return {};
    auto [W, H] = desk(*this);
    WindowEntry& w = windows[index];
    fullscreen_window = std::pair{w.rect, index};
    w.rect = {0, 0, W, H};
    w.minimized = false;
    w.maximized = false;
    w.restore.reset();
    focused = index;
    panel_tab.reset();
    launcher_open = false;
    search.reset();
    search_selected = 0;
    palette.reset();
    power_menu_open = false;
    fleet_open = false;
    monitor.reset();
    view = View::Desktop;
    header_hover_since.reset();
    header_revealed = false;
    // The window covers the desktop now; the whole screen only once the
    // main window is seen filling it (at once when the program already does).
    if (fullscreen) status = WINDOW_FULLSCREEN_NOTICE;
    if (!main_window) return {};
    return window_mode(true, !fullscreen);
}

Task App::exit_fullscreen() {
    auto was = fullscreen_window;
    fullscreen_window.reset();
    if (was && was->second < windows.size()) {
        auto [W, H] = desk(*this);
        windows[was->second].rect = geometry::clamp_rect(was->first, W, H);
        status = "已退出全屏";
    }
    header_revealed = false;
    header_hover_since.reset();
    return main_window ? window_mode(fullscreen) : Task{};
}

Task App::enter_app_fullscreen(bool from_maximize) {
    if (fullscreen) return {};
    fullscreen = true;
    fullscreen_from_maximized = from_maximize;
    return main_window ? window_mode(true, true) : Task{};
}

Task App::fullscreen_seen(bool filled) {
    if (!fullscreen && !fullscreen_window) return {};
    if (filled) {
        if (fullscreen) status = fullscreen_from_maximized ? "最大化 → 全屏 · F11 退出" : "全屏 · F11 退出";
        else status = WINDOW_FULLSCREEN_NOTICE;
        return {};
    }
    // The window never filled its screen: the program is not fullscreen,
    // whatever was asked. A window shown over the desktop stays so.
    status = "没能全屏：窗口没有铺满屏幕";
    if (fullscreen) {
        fullscreen = false;
        maximize_suppressed = fullscreen_from_maximized;
        fullscreen_from_maximized = false;
    }
    return window_mode(false);
}

Task App::exit_app_fullscreen() {
    if (!fullscreen) return {};
    fullscreen = false;
    const bool from_maximize = fullscreen_from_maximized;
    maximize_suppressed = from_maximize;
    fullscreen_from_maximized = false;
    status = "已退出全屏";
    if (!main_window) return {};
    Task t = window_mode(fullscreen_window.has_value());
    if (from_maximize && !fullscreen_window) t.and_then(Task::window({WindowRequest::Kind::Maximize}));
    return t;
}

Task App::maximize_seen(bool is_maximized) {
    maximized = is_maximized;
    if (!is_maximized) {
        maximize_suppressed = false;
        return {};
    }
    if (!fullscreen && !maximize_suppressed && config::get().window_maximize_fullscreen) return enter_app_fullscreen(true);
    return {};
}

void App::send_key_anywhere(int32_t code) {
    if (serial.empty()) return;
    std::optional<int32_t> target = display_id;
    if (focused && *focused < windows.size() && windows[*focused].display) target = windows[*focused].display;
    adb::inject(serial, target, fmt::format("keyevent {}", code));
}

void App::focus_files_window() {
    for (size_t i = 0; i < windows.size(); ++i)
        if (windows[i].kind == WindowKind::FileManager) {
            focused = i;
            sync_want_frames();
            return;
        }
}

bool App::pointer_over_files() const {
    auto hit = window_at(cursor.first, cursor.second);
    return hit && windows[hit->first].kind == WindowKind::FileManager;
}

std::optional<int32_t> App::window_display_for(const std::vector<WindowEntry>& list, std::string_view package) {
    for (size_t i = list.size(); i-- > 0;) {
        const std::string& c = list[i].component;
        if (std::string_view(c).substr(0, c.find('/')) == package) return list[i].display;
    }
    return std::nullopt;
}

void App::remember_launch(const std::string& component) {
    uint32_t& count = launch_counts[component];
    if (count < UINT32_MAX) ++count;
    if (serial.empty()) return;
    usage::save(usage_path(), launch_counts);
}

void App::save_workspace() const {
    workspace::Workspace ws;
    for (const auto& w : windows)
        ws.windows.push_back({w.component, w.title, w.landscape ? "landscape" : "portrait", w.rect.x, w.rect.y,
                              w.rect.width, w.rect.height, w.source, w.display.value_or(-1)});
    auto since = std::chrono::system_clock::now().time_since_epoch();
    ws.saved_ms = since.count() > 0 ? static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count()) : 0;
    ws.save();
}

std::vector<size_t> App::search_hits() const {
    const std::string q = text_case::lower(search.value_or(""));
    std::vector<size_t> hits;
    for (size_t i = 0; i < apps.size(); ++i)
        if (usage::app_matches(apps[i], q)) hits.push_back(i);
    return hits;
}

std::vector<size_t> App::desktop_app_indexes() const { return usage::desktop_order(apps, launch_counts); }

std::vector<PaletteItem> App::palette_results() const {
    std::vector<PaletteItem> items;
    items.reserve(apps.size() + 12);
    for (size_t i = 0; i < apps.size(); ++i) items.push_back({fmt::format("launch:{}", i), apps[i].label, apps[i].component});
    items.push_back({"shot", "截图一屏", "screenshot"});
    items.push_back({"long", "长截图（4 屏）", "long screenshot"});
    items.push_back({"files", "打开文件管理", "files"});
    items.push_back({"viewer", "用查看器打开选中的文件", "viewer open"});
    items.push_back({"panel", "手机面板", "notifications clipboard"});
    items.push_back({"monitor", "硬件监控", "cpu gpu memory"});
    items.push_back({"record", "录制宏", "macro record"});
    items.push_back({"replay", "回放宏", "macro replay"});
    items.push_back({"focus", "专注模式开关", "focus"});
    items.push_back({"switch", "切换设备", "pair another phone"});
    if (standby) items.push_back({"screen-off", "关闭手机上的电脑模式画面", "phone screen"});
    else items.push_back({"screen-on", "在手机上显示电脑模式画面", "phone screen"});
    items.push_back({"quit", "断开并退出", "quit"});
    return palette::search(palette.value_or(""), items);
}

Task App::run_palette_action(const std::string& id) {
    auto dispatch = [this](Message m) { return update(m); };
    if (auto index = palette::launch_index(id)) return dispatch(msg::LaunchApp{*index});
    if (id == "shot") return take_shot(0);
    if (id == "long") return take_shot(1);
    if (id == "files") return dispatch(msg::ToggleFilesWindow{});
    if (id == "viewer") return dispatch(msg::OpenSelected{});
    if (id == "panel") return dispatch(msg::ToggleNoticeCentre{});
    if (id == "monitor") return dispatch(msg::ToggleMonitor{});
    if (id == "record") return dispatch(msg::StartRecording{});
    if (id == "replay") return dispatch(msg::ReplayMacro{});
    if (id == "focus") return dispatch(msg::ToggleFocus{});
    if (id == "switch") return dispatch(msg::NewPairingQr{});
    if (id == "screen-on") return dispatch(msg::ToggleStandby{});
    if (id == "screen-off") return dispatch(msg::StandbyOff{});
    if (id == "quit") {
        view = View::Confirm;
        return {};
    }
    return {};
}

Task App::apply_standby_setting() {
    const bool wanted = config::get().phone_standby;
    if (wanted == standby) return {};
    standby = wanted;
    status = wanted ? "手机屏上已显示电脑模式画面" : "电脑模式画面已收起";
    if (serial.empty()) return {};
    if (wanted) return jobs::standby_show_task(serial);
    standby::overlay_off();
    return jobs::standby_off_task(serial);
}
