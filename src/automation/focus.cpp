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
constexpr std::array<std::string_view, 4> KEYS = {"brightness", "mode", "rotation", "zen"};

bool listed(const std::vector<std::string>& list, std::string_view key) {
    return std::find(list.begin(), list.end(), key) != list.end();
}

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

// The names of `known` that a comma-separated list holds, in the order of `known`.
template <size_t N>
std::vector<std::string> named_in(std::string_view list, const std::array<std::string_view, N>& known) {
    std::vector<std::string> out;
    const auto words = split_commas(list);
    for (auto name : known)
        if (std::find(words.begin(), words.end(), name) != words.end()) out.emplace_back(name);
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
        if (key == "unread") {
            s.unread = named_in(value, KEYS);
            continue;
        }
        if (key == "unset") {
            s.unset = named_in(value, UNSETTABLE);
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
    auto add_list = [&](std::string_view key, const std::vector<std::string>& keys) {
        std::string joined;
        for (const auto& k : keys) joined += (joined.empty() ? "" : ",") + k;
        if (!keys.empty()) add(key, joined);
    };
    add_list("unset", s.unset);
    add_list("unread", s.unread);
    return out;
}

std::string_view take_command() {
    return "v=$(settings get system screen_brightness) && echo brightness=$v; "
           "v=$(settings get system screen_brightness_mode) && echo mode=$v; "
           "v=$(settings get system accelerometer_rotation) && echo rotation=$v; "
           "v=$(settings get global zen_mode) && echo zen=$v";
}

Snapshot parse_taken(std::string_view text) {
    Snapshot s = parse_snapshot(text);
    s.unread.clear();
    std::array<bool, KEYS.size()> read{};
    for (auto raw : text::lines(text)) {
        auto line = text::trim(raw);
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        auto value = text::trim(line.substr(eq + 1));
        for (size_t i = 0; i < KEYS.size(); ++i)
            if (text::trim(line.substr(0, eq)) == KEYS[i]) read[i] = !value.empty() && !adb::phone_complaint(value);
    }
    auto forget = [&](std::string_view key) {
        if (key == "brightness") s.brightness.reset();
        else if (key == "mode") s.mode.reset();
        else if (key == "rotation") s.rotation.reset();
        else s.zen.reset();
        s.unset.erase(std::remove(s.unset.begin(), s.unset.end(), key), s.unset.end());
    };
    for (size_t i = 0; i < KEYS.size(); ++i) {
        if (read[i]) continue;
        forget(KEYS[i]);
        s.unread.emplace_back(KEYS[i]);
    }
    return s;
}

Snapshot take(const std::string& serial) {
    return parse_taken(adb::adb(serial, {"shell", std::string(take_command())}));
}

std::string unread_names(const Snapshot& s) {
    static constexpr std::array<std::string_view, KEYS.size()> NAMES = {"亮度", "自动亮度", "自动旋转", "免打扰"};
    std::string out;
    for (size_t i = 0; i < KEYS.size(); ++i)
        if (listed(s.unread, KEYS[i])) out += fmt::format("{}{}", out.empty() ? "" : "、", NAMES[i]);
    return out;
}

bool active() {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(store_path(), ec));
}

std::vector<std::string> plan_enable(const Snapshot& before) {
    std::vector<std::string> lines;
    auto unless_unread = [&](std::string_view key, std::string line) {
        if (!listed(before.unread, key)) lines.push_back(std::move(line));
    };
    unless_unread("zen", "cmd notification set_dnd priority");
    unless_unread("mode", "settings put system screen_brightness_mode 0");
    unless_unread("brightness", fmt::format("settings put system screen_brightness {}", BRIGHTNESS));
    unless_unread("rotation", "settings put system accelerometer_rotation 0");
    return lines;
}

std::vector<std::string> plan_restore(const Snapshot& s) {
    std::vector<std::string> lines;
    auto unset = [&](std::string_view key) { return listed(s.unset, key); };
    if (s.mode) lines.push_back("settings put system screen_brightness_mode " + files::quote(*s.mode));
    else if (unset("mode")) lines.emplace_back("settings delete system screen_brightness_mode");
    if (s.brightness && s.mode != "1") lines.push_back("settings put system screen_brightness " + files::quote(*s.brightness));
    else if (!s.brightness && unset("brightness")) lines.emplace_back("settings delete system screen_brightness");
    if (s.rotation) lines.push_back("settings put system accelerometer_rotation " + files::quote(*s.rotation));
    else if (unset("rotation")) lines.emplace_back("settings delete system accelerometer_rotation");
    if (!listed(s.unread, "zen") && (!s.zen || *s.zen == "0")) lines.push_back("cmd notification set_dnd off");
    return lines;
}

Result<Snapshot> enable(const std::string& serial) {
    // The first snapshot is the only record of the phone before focus mode:
    // a second "on" keeps it and only sends the focus settings again.
    if (auto kept = saved(); kept && !kept->empty()) {
        run_all(serial, plan_enable(*kept));
        return *kept;
    }
    Snapshot before = take(serial);
    if (before.empty()) return fail("读不到手机现在的设置，专注模式没有开启");
    // Written before anything changes, so a run that dies halfway can still be undone.
    std::error_code ec;
    std::filesystem::create_directories(store_path().parent_path(), ec);
    if (auto written = storage::replace_file(store_path(), render_snapshot(before)); !written)
        return fail(fmt::format("记不下原来的设置（{}），专注模式没有开启", written.error()));
    run_all(serial, plan_enable(before));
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
