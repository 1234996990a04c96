#include "automation/tasks.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "base/text.hpp"
#include "link/adb.hpp"
#include "panel/health.hpp"

namespace tasks {

namespace {

constexpr std::string_view SPACE = " \t\r\n\f\v";

std::string_view trim_left(std::string_view s) {
    size_t a = s.find_first_not_of(SPACE);
    return a == std::string_view::npos ? std::string_view{} : s.substr(a);
}

}  // namespace

std::vector<Task> parse_stack(std::string_view text) {
    std::vector<Task> out;
    int32_t display = 0;
    for (auto raw : text::lines(text)) {
        auto line = trim_left(raw);
        if (line.starts_with("RootTask ")) {
            auto rest = line.substr(9);
            size_t at = rest.find("displayId=");
            if (at == std::string_view::npos) continue;
            auto value = rest.substr(at + 10);
            value = value.substr(0, value.find_first_of(SPACE));
            display = health::parse_i32(value).value_or(0);
            continue;
        }
        if (!line.starts_with("taskId=")) continue;
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        auto id = health::parse_u32(text::trim(line.substr(7, colon - 7)));
        if (!id) continue;
        auto after = line.substr(colon + 1);
        auto words = text::fields(after);
        if (words.empty() || words[0] == "unknown") continue;
        size_t slash = words[0].find('/');
        if (slash == std::string_view::npos) continue;
        Task t;
        t.package = std::string(words[0].substr(0, slash));
        t.activity = std::string(words[0].substr(slash + 1));
        t.id = *id;
        t.display = display;
        t.visible = after.find("visible=true") != std::string_view::npos;
        t.on_computer = display != 0;
        out.push_back(std::move(t));
    }
    std::stable_sort(out.begin(), out.end(), [](const Task& a, const Task& b) {
        if (a.visible != b.visible) return a.visible;
        return a.package < b.package;
    });
    return out;
}

Versions parse_versions(std::string_view text) {
    Versions map;
    std::optional<std::string> current;
    for (auto raw : text::lines(text)) {
        auto line = trim_left(raw);
        if (line.starts_with("Package [")) {
            auto rest = line.substr(9);
            current = std::string(rest.substr(0, rest.find(']')));
        } else if (current && line.starts_with("versionName=")) {
            auto value = text::trim(line.substr(12));
            if (value.empty() || value == "null") continue;
            map.emplace(*current, std::string(value));
        }
    }
    return map;
}

Versions versions(const std::string& serial) { return parse_versions(adb::adb(serial, {"shell", "dumpsys package"}, adb::LISTING_MOST)); }

std::vector<Task> list(const std::string& serial) {
    auto found = parse_stack(adb::adb(serial, {"shell", "am stack list"}));
    if (found.empty()) return found;
    auto names = versions(serial);
    for (auto& t : found)
        if (auto it = names.find(t.package); it != names.end()) t.version = it->second;
    return found;
}

std::string move_command(uint32_t task, int32_t display) {
    return fmt::format("am display move-stack {:d} {:d}", task, display);
}

bool move_accepted(std::string_view output) {
    return output.find("Exception") == std::string_view::npos && output.find("Error:") == std::string_view::npos;
}

bool handoff(const std::string& serial, uint32_t task, int32_t display) {
    return move_accepted(adb::adb(serial, {"shell", move_command(task, display)}));
}

bool handback(const std::string& serial, uint32_t task) { return handoff(serial, task, 0); }

std::string activity_tail(std::string_view activity) {
    while (activity.starts_with('.')) activity.remove_prefix(1);
    size_t last = activity.rfind('.');
    if (last == std::string_view::npos) return std::string(activity);
    size_t before = activity.rfind('.', last == 0 ? 0 : last - 1);
    if (last == 0 || before == std::string_view::npos) return std::string(activity);
    return std::string(activity.substr(before + 1));
}

}  // namespace tasks
