#pragma once
// Keeping the computer's and the phone's clipboards in step: the decision of
// which side changed (pure), the poll timing and the remembered texts that
// keep a synced text from travelling back, and the blocking reads and writes
// of both clipboards that the poll and the write jobs run.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "clipboard/clipkind.hpp"

namespace clipsync {

using Text = std::optional<std::string>;

// ---- the decision --------------------------------------------------------------

struct Step {
    enum Action : uint8_t { None, ToPc, ToPhone };
    Action action = None;
    std::string text;  // the text to put on the other side

    friend bool operator==(const Step&, const Step&) = default;
};

// Which side changed since the last poll, from both texts and the texts last
// seen there. When both changed the phone wins.
Step decide(const Text& pc, const Text& phone, const Text& last_pc, const Text& last_phone);

// The text as it is remembered: none when absent or blank.
Text remembered(const Text& text);

// The texts last seen on each side while sync is on.
struct Memory {
    Text last_pc;
    Text last_phone;

    // One poll's result: the program's own paste showing on the phone is
    // consumed through `claim` and sends nothing; otherwise the decision
    // against the texts from before this poll. A phone text this computer
    // cannot hold as it is (`phone_as_is` false) is never carried over: it
    // stays on the phone untouched. Both remembered texts follow the poll
    // either way.
    Step on_poll(const Text& pc, const Text& phone, const std::function<bool(const Text&)>& claim,
                 bool phone_as_is = true);
    // The sync switch flipped: everything is unseen again.
    void forget() { last_pc.reset(), last_phone.reset(); }
};

// ---- poll timing -------------------------------------------------------------------

using Clock = std::chrono::steady_clock;
inline constexpr std::chrono::milliseconds POLL_PERIOD{700};

// Strictly more than 700 ms since the start of the last poll.
bool poll_due(Clock::time_point last_start, Clock::time_point now);

// ---- the last transfer, as the clipboard tab animates it ----------------------------

enum class Direction : uint8_t { ToPc = 0, ToPhone = 1 };

struct Flow {
    Clock::time_point started;
    Direction direction = Direction::ToPc;
    bool failed = false;  // the phone write of this transfer failed
    clipkind::Kind kind = clipkind::Kind::Text;

    friend bool operator==(const Flow&, const Flow&) = default;
};

// A flow is shown while fewer than 3 whole seconds have passed since it started.
inline constexpr std::chrono::seconds FLOW_SHOWN{3};
bool flow_running(const Flow& flow, Clock::time_point now);

// ---- status texts ------------------------------------------------------------------

// The status of a manual read of both sides.
std::string_view manual_status(const Text& pc, const Text& phone);
// "手机 → 电脑：{}" / "电脑 → 手机：{}" with the kind's label; empty for None.
std::string step_status(const Step& step);
// "电脑剪贴板 {} 字" with the character count, or "电脑剪贴板是空的".
std::string pc_read_status(const Text& pc);

// ---- the phone side (blocking) -------------------------------------------------------

// The phone's clipboard through the session service, byte for byte as the
// phone holds it; none without a host, on any failure and for an empty
// clipboard. No adb fallback for reading.
Text phone_clipboard(const std::string& serial);
// Whether this computer's clipboard can hold the text as it is: valid UTF-8
// without a NUL (the window's clipboard takes C strings).
bool holdable(std::string_view text);
// Through the session service, else the clipboard tool over adb.
bool write_phone_clipboard(const std::string& serial, const std::string& text);

// ---- the computer side (blocking) ----------------------------------------------------

// The computer clipboard as two operations, so tests can put in their own.
struct PcClipboard {
    std::function<Text()> read;
    std::function<bool(const std::string& text)> write;
};

enum class Tool : uint8_t { WlClipboard, Xclip, Xsel };

// The clipboard through one of the tools, each run as a child process.
// Reading gives none for an empty clipboard or when the tool fails.
PcClipboard tool_clipboard(Tool tool);
// The tool for this session: wl-paste/wl-copy under Wayland, else xclip,
// else xsel, whichever is installed; none when there is none.
std::optional<Tool> pick_tool(bool wayland, bool x11, const std::function<bool(std::string_view)>& installed);
std::optional<PcClipboard> system_clipboard();

// One poll: the computer text, then the phone text.
std::pair<Text, Text> poll(const std::string& serial, const PcClipboard& pc);

}  // namespace clipsync
