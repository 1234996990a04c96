#pragma once
// The phone's running tasks as its activity manager lists them, each app's
// version from the package dump, and moving a task onto another display (into
// a desktop window) or back to the phone's own screen. Nothing is cached;
// everything that talks to the phone blocks.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tasks {

struct Task {
    std::string package;
    std::string activity;  // as the phone wrote it; a leading "." is relative to the package
    std::string version;   // empty when the dump gives none
    uint32_t id = 0;
    int32_t display = 0;
    bool visible = false;
    bool on_computer = false;  // display is not 0

    friend bool operator==(const Task&, const Task&) = default;
};

using Versions = std::map<std::string, std::string>;

// `am stack list` output: visible tasks first, then by package; ties keep the phone's order.
std::vector<Task> parse_stack(std::string_view text);
// `dumpsys package` output: the first version name of each package.
Versions parse_versions(std::string_view text);

std::vector<Task> list(const std::string& serial);
Versions versions(const std::string& serial);

// The phone line that moves a task.
std::string move_command(uint32_t task, int32_t display);
// Whether the phone took the move: its output holds neither "Exception" nor "Error:".
bool move_accepted(std::string_view output);
bool handoff(const std::string& serial, uint32_t task, int32_t display);
bool handback(const std::string& serial, uint32_t task);

// The class name in short: leading dots dropped, the last two dotted parts.
std::string activity_tail(std::string_view activity);

}  // namespace tasks
