// The phone panel's operations on the record: the panel refresh and the
// monitor window's rectangle and the end of its drag.

#include <cstdlib>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "app/app.hpp"
#include "app/task.hpp"
#include "clipboard/notify.hpp"
#include "panel/health.hpp"
#include "panel/monitor.hpp"
#include "panel/ui/panel_ops.hpp"

Task App::refresh_panel() {
    if (panel_busy) return {};
    if (serial.empty()) {
        notice = "还没有连接的手机";
        return {};
    }
    panel_busy = true;
    const auto now = Clock::now();
    const bool want_device = panel_tab == 1 && (!panel_loaded_at || now - *panel_loaded_at > Seconds(60));
    // The phone's whole notification list is read while the tab showing it
    // is open; the other tabs keep the last one read. A dump that makes the
    // list already held is not parsed again.
    const bool want_notices = panel_tab == 0;
    return Task::perform(
        [serial = serial, want_device, want_notices, known = notices_digest] {
            msg::PanelLoaded loaded;
            if (want_notices) {
                notify::Poll polled = notify::poll_changed(serial, known);
                loaded.notices_digest = polled.digest;
                loaded.notices = std::move(polled.notices);
                loaded.notices_failed = std::move(polled.failed);
            }
#ifdef __GLIBC__
            // A list parsed anew was built on whichever worker was free; what
            // it left free in the workers' heaps goes back to the system, so
            // the resident size stays what one list needs.
            if (loaded.notices) malloc_trim(0);
#endif
            auto refreshed = health::panel_refresh(serial, want_device);
            loaded.health = std::move(refreshed.health);
            loaded.device = std::move(refreshed.device);
            return loaded;
        },
        [](msg::PanelLoaded loaded) { return Message(std::move(loaded)); });
}

RectF App::monitor_rect() const {
    auto r = monitor::rect(monitor_corner, monitor_free.value_or(std::pair{0.0f, 0.0f}), viewport.first, viewport.second);
    return {r.x, r.y, r.width, r.height};
}

Task App::monitor_drop() {
    monitor_drag.reset();
    const RectF r = monitor_rect();
    const uint32_t corner = monitor::snap({r.x, r.y, r.width, r.height}, viewport.first, viewport.second);
    if (corner == monitor::FREE) monitor_free = std::pair{r.x, r.y};
    monitor_corner = corner;
    return save_dock(corner);
}

Task save_dock(uint32_t corner) {
    return Task::perform(
        [path = ui_state_path(), corner] {
            monitor::save_dock_at(path, corner);
            return true;
        },
        [](bool) { return Message(msg::Noop{}); });
}
