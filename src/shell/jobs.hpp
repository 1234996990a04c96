#pragma once
// The desktop shell's blocking work, each run on the blocking pool with
// copies of what it needs: opening, turning and closing an app's display,
// restoring the workspace, the standby page,
// and one batch job on one phone. None of them touches `App`.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/message.hpp"
#include "app/records.hpp"
#include "app/task.hpp"
#include "base/result.hpp"
#include "shell/workspace.hpp"

namespace jobs {

// What a job needs to reach the phone-side service of a phone; the host is
// empty when no service can be reached.
struct Service {
    std::string serial;
    std::string host;
    std::optional<std::string> token;
    uint16_t port = 0;  // the control port

    // Looks the host and token up (adb runs: call it inside the job).
    static Service find(const std::string& serial);
    std::optional<std::string_view> token_view() const {
        return token ? std::optional<std::string_view>(*token) : std::nullopt;
    }
};

// The launch: ask the phone for the app's orientation, open a display for it
// (portrait with the app's screen profile, landscape without a size) and make
// sure a landscape display really is landscape (5 checks, 300 ms apart).
msg::ScreenReady launch_display(const std::string& serial, const std::string& component,
                                std::optional<compat::Orientation> hint, size_t index);

// A new display for a window turned to the other orientation.
std::optional<apps::Screen> rotate_display(const std::string& serial, const std::string& component,
                                           compat::Orientation target);

// Closes a window's display ("screen close"), else removes the app's task
// from the display it was on.
void close_window_display(const std::string& serial, const std::string& component, std::optional<int32_t> display,
                          uint32_t source);

// Closes a display replaced by a rotation.
void close_display(const std::string& serial, uint32_t source);

// Hands running tasks of the snapshot's apps to fresh blank displays; one
// entry per snapshot window, with the display it got.
std::vector<msg::RestoredWindow> restore_workspace(const std::string& serial, const workspace::Workspace& snapshot);

// The standby page shown or taken down; both deliver Noop, neither starts
// without a phone.
Task standby_show_task(std::string serial);
Task standby_off_task(std::string serial);

// The status screen pushed to the phone for a while: its closing text.
std::string mirror_test(const std::string& serial, uint64_t seconds);

// One batch job on one phone: the success text or the error text.
Result<std::string> run_fleet_job(const fleet::Kind& kind, const std::string& serial);
// The file name a batch screenshot is saved under.
std::string fleet_shot_name(std::string_view prefix, uint64_t now, std::string_view serial);

}  // namespace jobs
