#pragma once
// Typed text for the phone: the input-method mode, the composition buffer
// that tells the computer's input method from plain key text, the caret
// widget's request, the bridge to the companion input method on the phone,
// and the one way a finished text is sent.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/ime_mode.hpp"

namespace ime {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// Key text right after a commit is the commit's own echo.
inline constexpr std::chrono::milliseconds COMMIT_ECHO{60};
// Key text waits this long in case a pre-edit starts and claims it.
inline constexpr std::chrono::milliseconds RAW_DELAY{50};

// The pre-edit as shown over the window: content only, no selection, no size.
struct Preedit {
    std::string content;
    friend bool operator==(const Preedit&, const Preedit&) = default;
};

// Sorts the computer input method's events from plain key text. GUI thread only.
struct Composition {
    std::string pending;
    std::optional<std::string> preedit;
    std::optional<Instant> committed_at;
    std::optional<Instant> ready_at;

    // A pre-edit drops key text still waiting; an empty one only ends the pre-edit.
    void on_preedit(std::string_view text);
    // The committed text itself is sent by the caller.
    void on_commit(Instant now = Clock::now());
    // False, and nothing queued, during a pre-edit or within 60 ms of a commit.
    bool queue_raw(std::string_view text, Instant now = Clock::now());
    // The queued key text once its 50 ms are up and no pre-edit is showing.
    std::optional<std::string> take_ready(Instant now = Clock::now());
    std::optional<Preedit> overlay() const;
};

struct Rect {
    float x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// The bottom layer under the whole window that asks for the computer's input
// method at the caret. The GUI layer draws nothing for it and forwards what
// `request` says on every event.
struct Sink {
    std::optional<Preedit> preedit;
    Rect caret;
    bool active = false;

    struct Request {
        Rect caret;
        std::optional<Preedit> preedit;  // the text purpose is always the ordinary one
        friend bool operator==(const Request&, const Request&) = default;
    };
    // What to ask of the window on an event; none when inactive or when
    // another widget already asked during this event.
    std::optional<Request> request(bool already_asked) const;
};

// ---- the bridge to the companion input method --------------------------------

inline constexpr std::string_view COMPANION = "vorn.cam/.ImeService";

// True while the companion input method is known to be the phone's current one.
extern std::atomic<bool> BRIDGE;

// The phone's current input method; none when adb failed or none is set.
std::optional<std::string> current(const std::string& serial);
bool bridge_ready(const std::string& serial);
// Saves the user's input method, then selects the companion one.
bool bridge_enable(const std::string& serial);
// Selects the saved input method again; the saved file stays.
bool bridge_restore(const std::string& serial);
// Updates BRIDGE from the phone on a thread of its own.
void refresh_async(std::string serial);
bool cached();
// Types the text through the companion input method.
bool commit(const std::string& serial, std::string_view text);
// Deletes max(count, 1) characters, forward or backward.
bool delete_text(const std::string& serial, uint32_t count, bool forward);
// $HOME/.android-vorn/ime-before.txt; none without HOME.
std::optional<std::filesystem::path> previous_path();

std::string base64(std::string_view bytes);
std::string commit_command(std::string_view text);
std::string delete_command(uint32_t count, bool forward);

// ---- sending a finished text ---------------------------------------------------

enum class TypePath : uint8_t {
    Ignore,  // nothing printable in it
    Ascii,   // printable ASCII only: the input tool's "text" command
    Other,   // anything else: the companion input method, else a paste
};
TypePath type_path(std::string_view text);

// The trace line of a typed text: the text, quoted, and its display.
std::string trace_line(std::string_view text, std::optional<int32_t> display);

// Writes the text into the phone clipboard for a paste that the clipboard
// sync must not copy back; true when the phone took it.
using PasteWriter = std::function<bool(const std::string& serial, const std::string& text)>;

// Sends a typed text to the display. It joins the phone's input events at
// once, whatever its characters (`adb::type`); texts that wait there next to
// each other leave as one run through `type_run` on the phone's worker. A
// run that could not be delivered leaves its sentence for `take_note`.
void type_text(const std::string& serial, std::optional<int32_t> display, const std::string& text,
               PasteWriter write_for_paste);

// One run of text, blocking: printable ASCII through the input tool's "text"
// command, anything else through the companion input method (asked once for
// the run) else a paste. The result is the status line's text when the run
// could not be delivered.
std::optional<std::string> type_run(const std::string& serial, std::optional<int32_t> display,
                                    const std::string& run, const PasteWriter& write_for_paste);

// The sentence of the newest run that could not be delivered, taken once.
std::optional<std::string> take_note();

}  // namespace ime
