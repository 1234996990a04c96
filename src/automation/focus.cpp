#include "automation/focus.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "base/shell_quote.hpp"
#include "base/storage.hpp"
#include "base/text.hpp"
#include "link/adb.hpp"

namespace focus {

namespace {

constexpr std::array<std::string_view, 3> UNSETTABLE = {"brightness", "mode", "rotation"};

std::vector<std::string_view> split_commas(std::string_view text) {
    std::vector<std::string_view> out;
    size_t from = 0;
    while (from <= text.size()) {
        size_t comma = text.find(',', from);
        if (comma == std::string_view::npos) comma = text.size();
        out.push_back(text::trim(text.substr(from, comma - from)));
        from = comma + 1;
    }
    return out;
}

void run_all(const std::string& serial, const std::vector<std::string>& lines) {
    for (const auto& line : lines) adb::adb(serial, {"shell", line});
}

std::optional<Snapshot> saved() {
    auto text = storage::read_at(store_path());
    if (!text) return std::nullopt;
    return parse_snapshot(*text);
}

}  // namespace

std::filesystem::path store_path() {
    const char* home = std::getenv("HOME");
    std::filesystem::path base = home ? home : "";
    return base / ".android-vorn" / "focus.txt";
}

Snapshot parse_snapshot(std::string_view text) {
    Snapshot s;
    for (auto raw : text::lines(text)) {
        auto line = text::trim(raw);
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        auto key = text::trim(line.substr(0, eq));
        auto value = text::trim(line.substr(eq + 1));
        if (key == "unset") {
            s.unset.clear();
            for (auto name : UNSETTABLE)
                for (auto word : split_commas(value))
                    if (word == name) s.unset.emplace_back(name);
            continue;
        }
        if (value == "null") {
            if (std::find(UNSETTABLE.begin(), UNSETTABLE.end(), key) != UNSETTABLE.end() &&
                std::find(s.unset.begin(), s.unset.end(), key) == s.unset.end())
                s.unset.emplace_back(key);
            continue;
        }
        if (value.empty()) continue;
        std::optional<std::string>* field = key == "brightness" ? &s.brightness
                                            : key == "mode"     ? &s.mode
                                            : key == "rotation" ? &s.rotation
                                            : key == "zen"      ? &s.zen
                                                                : nullptr;
        if (field) *field = std::string(value);
    }
    return s;
}

std::string render_snapshot(const Snapshot& s) {
    std::string out;
    auto add = [&](std::string_view key, const std::optional<std::string>& v) {
        if (v) out += fmt::format("{}={}\n", key, *v);
    };
    add("brightness", s.brightness);
    add("mode", s.mode);
    add("rotation", s.rotation);
    add("zen", s.zen);
    if (!s.unset.empty()) {
        std::string joined;
        for (const auto& k : s.unset) joined += (joined.empty() ? "" : ",") + k;
        add("unset", joined);
    }
    return out;
}

std::string_view take_command() {
    return "echo brightness=$(settings get system screen_brightness); "
           "echo mode=$(settings get system screen_brightness_mode); "
           "echo rotation=$(settings get system accelerometer_rotation); "
           "echo zen=$(settings get global zen_mode)";
}

Snapshot take(const std::string& serial) {
    return parse_snapshot(adb::adb(serial, {"shell", std::string(take_command())}));
}

bool active() {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(store_path(), ec));
}

std::vector<std::string> plan_enable() {
    return {"cmd notification set_dnd priority", "settings put system screen_brightness_mode 0",
            fmt::format("settings put system screen_brightness {}", BRIGHTNESS),
            "settings put system accelerometer_rotation 0"};
}

std::vector<std::string> plan_restore(const Snapshot& s) {
    std::vector<std::string> lines;
    auto unset = [&](std::string_view key) { return std::find(s.unset.begin(), s.unset.end(), key) != s.unset.end(); };
    if (s.mode) lines.push_back("settings put system screen_brightness_mode " + files::quote(*s.mode));
    else if (unset("mode")) lines.emplace_back("settings delete system screen_brightness_mode");
    if (s.brightness && s.mode != "1") lines.push_back("settings put system screen_brightness " + files::quote(*s.brightness));
    else if (!s.brightness && unset("brightness")) lines.emplace_back("settings delete system screen_brightness");
    if (s.rotation) lines.push_back("settings put system accelerometer_rotation " + files::quote(*s.rotation));
    else if (unset("rotation")) lines.emplace_back("settings delete system accelerometer_rotation");
    if (!s.zen || *s.zen == "0") lines.push_back("cmd notification set_dnd off");
    return lines;
}

Result<Snapshot> enable(const std::string& serial) {
    // The first snapshot is the only record of the phone before focus mode:
    // a second "on" keeps it and only sends the focus settings again.
    if (auto kept = saved(); kept && !kept->empty()) {
        run_all(serial, plan_enable());
        return *kept;
    }
    Snapshot before = take(serial);
    if (before.empty()) return fail("读不到手机现在的设置，专注模式没有开启");
    // Written before anything changes, so a run that dies halfway can still be undone.
    std::error_code ec;
    std::filesystem::create_directories(store_path().parent_path(), ec);
    if (auto written = storage::replace_file(store_path(), render_snapshot(before)); !written)
        return fail(fmt::format("记不下原来的设置（{}），专注模式没有开启", written.error()));
    run_all(serial, plan_enable());
    return before;
}

bool restore(const std::string& serial) {
    auto snapshot = saved();
    if (!snapshot || snapshot->empty()) return false;
    run_all(serial, plan_restore(*snapshot));
    std::error_code ec;
    std::filesystem::remove(store_path(), ec);
    return true;
}

bool toggle_job(const std::string& serial) {
    if (active()) (void)restore(serial);
    else (void)enable(serial);
    return active();
}

}  // namespace focus
