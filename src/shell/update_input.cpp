// Handlers for pointer, keys and text: what a pointer or key event means on
// the desktop (drag a window, maximize it, move the floating player or the
// monitor, steer the palette, search or viewer) and, over a phone window's
// body, the input commands for that phone display.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "app/handlers.hpp"
#include "app/lifecycle.hpp"
#include "automation/macro.hpp"
#include "base/config.hpp"
#include "clipboard/clip.hpp"
#include "files/files.hpp"
#include "session/ime.hpp"
#include "session/input.hpp"
#include "session/keymap.hpp"
#include "shell/geometry.hpp"
#include "streams/stream.hpp"

namespace {

// The phone display a window's input goes to: its own display, else the
// session display; none when neither is known.
std::optional<int32_t> target_display(const App& app, std::optional<size_t> window) {
    if (window && *window < app.windows.size() && app.windows[*window].display) return app.windows[*window].display;
    return app.display_id;
}

bool inside(const RectF& r, std::pair<float, float> p) {
    return p.first >= r.x && p.second >= r.y && p.first <= r.x + r.width && p.second <= r.y + r.height;
}

std::pair<float, float> area(const App& app) { return geometry::area(app.viewport); }

int64_t ms_between(Instant from, Instant to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

void record(App& app, macro_tool::Step step) {
    if (app.recording) app.recording->push_back(std::move(step));
}

// Sends a finished text to the focused window's display: whatever its
// characters, it joins the phone's input events now, in the order typed.
Task send_text(App& app, const std::string& text) {
    if (ime::type_path(text) == ime::TypePath::Ignore) return {};
    const auto display = target_display(app, app.focused);
    if (trace_on()) {
        const std::string line = ime::trace_line(text, display);
        // plain-safe(line): the typed text in it is escaped
        std::fputs(line.c_str(), stderr);
    }
    if (app.serial.empty()) return {};
    ime::type_text(app.serial, display, text, clip::write_for_paste);
    return {};
}

}  // namespace

Task on(App& app, msg::PointerMoved& m) {
    const std::pair<float, float> p{m.x, m.y};
    app.cursor = p;
    if (app.player_drag) {
        auto [W, H] = area(app);
        const bool collapsed = app.player_state.collapsed;
        const float pw = collapsed ? 300 : 460, ph = collapsed ? 64 : 200;
        app.player_pos = std::pair{std::clamp(p.first - app.player_drag->first, 0.0f, std::max(0.0f, W - pw)),
                                   std::clamp(p.second - app.player_drag->second, 0.0f, std::max(0.0f, H - ph))};
        return {};
    }
    if (app.monitor_drag) {
        // The monitor leaves its corner and follows the pointer, never off the top or left.
        app.monitor_corner = 4;
        app.monitor_free = std::pair{std::max(0.0f, p.first - app.monitor_drag->first),
                                     std::max(0.0f, p.second - app.monitor_drag->second)};
        return {};
    }
    if (app.drag) {
        auto& [index, pressed, origin] = *app.drag;
        if (index < app.windows.size()) {
            auto [W, H] = area(app);
            RectF r = app.windows[index].rect;
            r.x = origin.first + (p.first - pressed.first);
            r.y = origin.second + (p.second - pressed.second);
            app.windows[index].rect = geometry::clamp_rect(r, W, H);
        }
    }
    if (app.touch) {
        const auto& [index, sx, sy, at] = *app.touch;
        auto q = App::body_point(app.windows, index, p);
        const auto now = Clock::now();
        if (q && ms_between(app.move_sent_at, now) >= 24 && std::abs(q->first - sx) + std::abs(q->second - sy) >= 2 &&
            input::ready()) {
            app.move_sent_at = now;
            adb::inject(app.serial, target_display(app, index), fmt::format("motionevent MOVE {} {}", q->first, q->second));
        }
    }
    return {};
}

Task on(App& app, msg::PointerPressed&) {
    const auto p = app.cursor;
    if (app.player_state.floating()) {
        RectF r = app.player_rect();
        if (r.width > 0 && inside(r, p)) {
            app.player_drag = std::pair{p.first - r.x, p.second - r.y};
            return {};
        }
    }
    if (app.monitor) {
        RectF r = app.monitor_rect();
        r.height = std::min(r.height, 34.0f);
        if (r.width > 0 && inside(r, p)) {
            app.monitor_drag = std::pair{p.first - r.x, p.second - r.y};
            return {};
        }
    }
    auto hit = app.window_at(p.first, p.second);
    if (!hit) return {};
    const auto [index, zone] = *hit;
    app.focused = index;
    switch (zone) {
        case WindowZone::Controls:
            app.touch.reset();
            app.drag.reset();
            app.title_press.reset();
            app.sync_want_frames();
            return {};
        case WindowZone::TitleBar: {
            app.sync_want_frames();
            const auto now = Clock::now();
            if (app.title_press) {
                const auto& [at, x, y] = *app.title_press;
                if (ms_between(at, now) <= 420 && std::abs(p.first - x) <= 6 && std::abs(p.second - y) <= 6) {
                    app.touch.reset();
                    app.title_press.reset();
                    app.drag.reset();
                    app.toggle_maximize(index);
                    return {};
                }
            }
            app.touch.reset();
            app.title_press = std::tuple{now, p.first, p.second};
            if (!app.windows[index].maximized)
                app.drag = std::tuple{index, p, std::pair{app.windows[index].rect.x, app.windows[index].rect.y}};
            return {};
        }
        case WindowZone::PhoneBody: {
            app.drag.reset();
            app.title_press.reset();
            app.sync_want_frames();
            auto q = App::body_point(app.windows, index, p);
            if (!q) return {};
            const auto now = Clock::now();
            app.touch = std::tuple{index, q->first, q->second, now};
            app.touch_point = *q;
            app.move_sent_at = now;
            if (input::ready())
                adb::inject(app.serial, target_display(app, index), fmt::format("motionevent DOWN {} {}", q->first, q->second));
            return {};
        }
        case WindowZone::FilesBody:
        case WindowZone::ViewerBody:
            app.touch.reset();
            app.drag.reset();
            app.title_press.reset();
            app.sync_want_frames();
            return {};
    }
    return {};
}

Task on(App& app, msg::PointerReleased&) {
    if (app.player_drag) {
        app.player_drag.reset();
        if (app.player_pos) {
            config::change("player.x", fmt::format("{}", static_cast<int64_t>(std::round(app.player_pos->first))));
            config::change("player.y", fmt::format("{}", static_cast<int64_t>(std::round(app.player_pos->second))));
        }
    }
    if (app.drag) {
        app.drag.reset();
        app.save_workspace();
    }
    // The monitor snaps to a corner (or stays free in the middle) and saves it.
    if (app.monitor_drag) return app.monitor_drop();
    if (!app.touch) return {};
    const auto [index, sx, sy, at] = *app.touch;
    app.touch.reset();
    const auto end = App::body_point(app.windows, index, app.cursor).value_or(std::pair{sx, sy});
    const int64_t distance = std::abs(int64_t(end.first) - sx) + std::abs(int64_t(end.second) - sy);
    const int64_t threshold = static_cast<int64_t>(std::clamp(config::get().input_tap_threshold, 2.0f, 400.0f));
    const int64_t duration = std::clamp<int64_t>(ms_between(at, Clock::now()), 120, 1200);
    const auto display = target_display(app, index);
    if (input::ready())
        adb::inject(app.serial, display, fmt::format("motionevent UP {} {}", end.first, end.second));
    else if (distance < threshold)
        adb::inject(app.serial, display, fmt::format("tap {} {}", end.first, end.second));
    else
        adb::inject(app.serial, display, fmt::format("swipe {} {} {} {} {}", sx, sy, end.first, end.second, duration));
    app.touch_point.reset();
    if (distance < threshold) record(app, macro_tool::tap_step(sx, sy));
    else record(app, macro_tool::swipe_step(sx, sy, end.first, end.second, static_cast<uint64_t>(duration)));
    return {};
}

Task on(App& app, msg::RightButton&) {
    auto hit = app.window_at(app.cursor.first, app.cursor.second);
    if (!hit || hit->second != WindowZone::PhoneBody) return {};
    auto q = App::body_point(app.windows, hit->first, app.cursor);
    if (!q) return {};
    adb::inject(app.serial, target_display(app, hit->first),
                fmt::format("swipe {} {} {} {} 700", q->first, q->second, q->first, q->second));
    app.focused = hit->first;
    app.sync_want_frames();
    return {};
}

Task on(App& app, msg::MiddleButton&) {
    app.touch.reset();
    if (!app.pointer_over_files()) app.send_key_anywhere(4);
    return {};
}

Task on(App& app, msg::SideButton& m) {
    app.touch.reset();
    if (app.pointer_over_files()) {
        if (m.forward) return {};
        return app.files_go(files::parent(app.files_path));
    }
    app.send_key_anywhere(m.forward ? 187 : 4);
    return {};
}

Task on(App& app, msg::Wheel& m) {
    auto hit = app.window_at(app.cursor.first, app.cursor.second);
    if (hit && hit->second == WindowZone::FilesBody) {
        app.files_hover.reset();
        return {};
    }
    if (!hit || hit->second != WindowZone::PhoneBody) return {};
    auto q = App::body_point(app.windows, hit->first, app.cursor);
    if (!q) return {};
    const auto display = target_display(app, hit->first);
    if (m.horizontal || !app.ctrl_held) {
        adb::inject_scroll(app.serial, display, q->first, q->second, m.amount, m.horizontal);
        return {};
    }
    const float f = std::clamp(m.amount * 0.14f, -0.6f, 0.9f) + 1.0f;
    const float from = f >= 1 ? 150.0f : std::min(2.0f - f, 1.8f) * 150.0f;
    const float to = f >= 1 ? 150.0f * f : 150.0f;
    // A gesture needs the service's channel; it leaves after the phone's earlier events.
    const bool sent = input::target().has_value();
    if (sent)
        adb::inject_gesture(app.serial, display,
                            input::pinch_command(static_cast<float>(q->first), static_cast<float>(q->second), from, to, 170));
    app.notice = sent ? "双指缩放已发送" : "缩放需要直接用手机输入（[input] direct 或会话已连接）";
    return {};
}

Task on(App& app, msg::TypedText& m) {
    const bool viewer_focused = app.focused && *app.focused < app.windows.size() &&
                                app.windows[*app.focused].kind == WindowKind::Viewer;
    if (m.text == " " && app.video && viewer_focused) {
        app.video->toggle();
        return {};
    }
    if (!app.composition.queue_raw(m.text)) return {};
    return Task::perform(
        [] {
            std::this_thread::sleep_for(ime::RAW_DELAY);
            return 0;
        },
        [](int) { return Message(msg::ImeFlush{}); });
}

Task on(App& app, msg::ImeCommit& m) {
    app.composition.on_commit();
    return send_text(app, m.text);
}

Task on(App& app, msg::ImePreedit& m) {
    app.composition.on_preedit(m.text);
    return {};
}

Task on(App& app, msg::ImeFlush&) {
    auto ready = app.composition.take_ready();
    if (!ready) return {};
    return send_text(app, *ready);
}

Task on(App& app, msg::KeyPressed& m) {
    const int32_t code = m.code;
    if (app.palette) {
        if (code == 19) return Task::message(msg::PaletteMove{-1});
        if (code == 20) return Task::message(msg::PaletteMove{1});
        if (code == 66) return Task::message(msg::PaletteRun{});
        return {};
    }
    if (app.search) {
        if (code == 19) return Task::message(msg::SearchMove{-1});
        if (code == 20) return Task::message(msg::SearchMove{1});
        if (code == 66) return Task::message(msg::SearchActivate{});
        return {};
    }
    record(app, macro_tool::key_step(code));
    if (!app.focused) return {};
    const size_t focused = *app.focused;
    if (focused < app.windows.size()) {
        switch (app.windows[focused].kind) {
            case WindowKind::FileManager: return {};
            case WindowKind::Viewer: {
                const uint32_t page = app.viewer ? app.viewer->current : 0;
                if (code == 4) return Task::message(msg::ViewerCommand{viewer::Action::Close, page, app.viewer_generation});
                if (code == 92) return Task::message(msg::ViewerCommand{viewer::Action::PrevPage, page, app.viewer_generation});
                if (code == 93) return Task::message(msg::ViewerCommand{viewer::Action::NextPage, page, app.viewer_generation});
                Message step;
                if (code == 19 || code == 21) step = msg::ViewerPrev{};
                else if (code == 20 || code == 22) step = msg::ViewerNext{};
                else if (code == 62 && app.video) step = msg::VideoToggle{};
                else return {};
                return app.update(step);
            }
            case WindowKind::PhoneApp: break;
        }
    }
    const auto display = target_display(app, app.focused);
    if ((code == 67 || code == 112) && ime::cached()) {
        if (stream::trace_on())
            std::fputs(fmt::format("[ime] delete forward={} display={:d}\n", code == 112, display.value_or(-1)).c_str(), stderr);
        // Through the input-method bridge, yet after the text typed before it.
        adb::in_order(app.serial, [serial = app.serial, display, code] {
            if (!ime::delete_text(serial, 1, code == 112))
                adb::inject_shell_blocking(serial, display, fmt::format("keyevent {}", code));
        });
        return {};
    }
    adb::inject(app.serial, display, fmt::format("keyevent {}", code));
    return {};
}

Task on(App& app, msg::KeyChord& m) {
    if (app.palette || app.search || m.codes.empty()) return {};
    record(app, macro_tool::key_step(m.codes.back()));
    std::vector<uint32_t> codes(m.codes.begin(), m.codes.end());
    adb::inject(app.serial, target_display(app, app.focused), keymap::key_line(codes));
    return {};
}
