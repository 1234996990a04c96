#pragma once
// Launcher shortcuts of a phone app: the shortcut service's text dump read
// into records, one shortcut started through the activity manager (on a
// desktop window's display or the phone's own screen), and the app's page in
// the phone's settings. Each public operation runs at most one adb child and
// blocks; the readers are pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace shortcuts {

struct ShortcutIntent {
    std::optional<std::string> action;     // act
    std::optional<std::string> component;  // cmp
    std::optional<std::string> data;       // dat
    std::optional<std::string> mime_type;  // typ
    std::vector<std::string> categories;   // cat
    std::vector<std::pair<std::string, std::string>> extras;
    std::optional<uint32_t> flags;         // flg, hexadecimal in the dump

    friend bool operator==(const ShortcutIntent&, const ShortcutIntent&) = default;
};

struct Shortcut {
    std::string id;
    std::string package;
    std::optional<std::string> activity;
    std::string short_label;  // the title once the block is read
    std::string long_label;
    std::string flags;
    std::optional<std::string> disabled_reason;
    std::optional<std::string> icon_res;
    std::vector<ShortcutIntent> intents;
    int32_t rank = 0;
    uint64_t timestamp = 0;

    friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

// ---- reading the dump ----------------------------------------------------------

// The dump classified: the shortcuts sorted by rank (then newest first), or
// the error its first line tells.
Result<std::vector<Shortcut>> interpret(std::string_view output);
// Blocks of the dump read into shortcuts, in dump order.
std::vector<Shortcut> parse(std::string_view text);
// The intents written after "intents=".
std::vector<ShortcutIntent> parse_intents(std::string_view value);

std::optional<std::string> value_before(std::string_view text, std::string_view prefix, std::string_view terminator);
std::optional<std::string> body_after(std::string_view text, std::string_view marker);
std::optional<std::string> bracket(std::string_view text);
int32_t braces(std::string_view text);

// ---- the activity manager ---------------------------------------------------------

// The adb arguments that start the shortcut; every value from the dump is one
// quoted word of the phone shell.
std::vector<std::string> start_args_on(const Shortcut& shortcut, std::optional<int32_t> display);
// The line of the output in which the activity manager refused, if any.
std::optional<std::string> am_refusal(std::string_view output);

// ---- phone operations -----------------------------------------------------------

Result<std::vector<Shortcut>> list(const std::string& serial, std::string_view package);
Result<void> launch(const std::string& serial, const Shortcut& shortcut, std::optional<int32_t> display);
Result<void> open_app_info(const std::string& serial, std::string_view package);

// ---- the desktop's jobs -----------------------------------------------------------

// What a launch or app-info job reports to the app menu.
struct ActionDone {
    bool error = false;
    std::string text;
    friend bool operator==(const ActionDone&, const ActionDone&) = default;
};
ActionDone launch_job(const std::string& serial, const Shortcut& shortcut, std::optional<int32_t> display,
                      const std::string& title);
ActionDone app_info_job(const std::string& serial, const std::string& package);

// The texts a dead job leaves instead.
inline constexpr std::string_view LIST_JOB_DIED = "读取快捷方式失败";
inline constexpr std::string_view LAUNCH_JOB_DIED = "启动失败";
inline constexpr std::string_view APP_INFO_JOB_DIED = "打不开应用信息";

}  // namespace shortcuts
