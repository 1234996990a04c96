#pragma once
// Macros: a list of phone actions recorded on the desktop, kept as a small
// script file that people can edit, and replayed through adb one step after
// another. The readers are pure; replay and the two desktop jobs block their
// caller (run them on a job or the command line's own thread).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "automation/uidump.hpp"

namespace macro_tool {

struct Tap {
    Target target;
    friend bool operator==(const Tap&, const Tap&) = default;
};
struct Type {
    std::string text;
    friend bool operator==(const Type&, const Type&) = default;
};
struct Swipe {
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    uint32_t ms = 300;
    friend bool operator==(const Swipe&, const Swipe&) = default;
};
struct Key {
    int32_t code = 0;
    friend bool operator==(const Key&, const Key&) = default;
};
struct Wait {
    uint64_t ms = 0;
    friend bool operator==(const Wait&, const Wait&) = default;
};
struct Launch {
    std::string component;
    friend bool operator==(const Launch&, const Launch&) = default;
};

using Step = std::variant<Tap, Type, Swipe, Key, Wait, Launch>;

// One line a strict read refused.
struct BadLine {
    size_t line = 0;       // counted from 1 over every line of the text
    std::string text;      // the line, trimmed
    std::string message;
    friend bool operator==(const BadLine&, const BadLine&) = default;
};

// A strict read: the steps, or (when any line was refused) the refused lines
// and no steps.
struct StrictRead {
    std::vector<Step> steps;
    std::vector<BadLine> bad;
};

// ---- the script format ----------------------------------------------------------

// The first line of a script the desktop saved.
inline constexpr std::string_view SAVED_HEADER = "# 录制于桌面端";

// One line to its step; none for a blank or comment line and for a line
// whose verb or operand is not accepted.
std::optional<Step> parse_step(std::string_view line);
// Every accepted line's step; other lines are dropped without a word.
std::vector<Step> parse_script(std::string_view text);
StrictRead parse_script_strict(std::string_view text);
// The step's script line, without a line end.
std::string render_step(const Step& step);
// The saved form: the header line, then one line per step, each ended.
std::string render_script(const std::vector<Step>& steps);

// $HOME/Tamblin; the relative folder "Tamblin" without HOME.
std::filesystem::path macro_dir();

// ---- what the desktop recorder records -------------------------------------------

Step key_step(int32_t code);
Step tap_step(int32_t x, int32_t y);
// A drag, its measured duration held to 120..1200 ms.
Step swipe_step(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint64_t gesture_ms);

// ---- replay ---------------------------------------------------------------------

// One step's result: none for success, else the failure text.
using Outcome = std::optional<std::string>;

// The phone shell line of a step that is one command; none for a wait or a
// tap on a selector.
std::optional<std::string> command_of(const Step& step);
// The argument `input text` receives for a typed text: spaces as "%s" and a
// backslash before every single quote.
std::string typed_argument(std::string_view text);

// Runs the steps in order on the phone, each to its end; a failed step does
// not stop the rest. Exactly one outcome per step.
std::vector<Outcome> replay(const std::string& serial, const std::vector<Step>& steps);

// ---- the desktop's jobs ------------------------------------------------------------

// A name that stays a file inside the macro folder: not empty, no "/", no NUL,
// neither "." nor "..".
bool safe_name(std::string_view name);
// Writes "{name}.macro" into the macro folder; the tools note text.
std::string save_job(const std::string& name, const std::vector<Step>& steps);
// Replays on the phone; the tools note text.
std::string replay_job(const std::string& serial, const std::vector<Step>& steps);
// The note for a replay's outcomes.
std::string replay_summary(const std::vector<Outcome>& outcomes);

// The texts a dead job leaves instead.
inline constexpr std::string_view SAVE_JOB_DIED = "保存线程没能跑完";
inline constexpr std::string_view REPLAY_JOB_DIED = "回放线程没能跑完";

}  // namespace macro_tool
