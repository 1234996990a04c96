#pragma once
// Input for the phone: the UDP input channel of the session service, and the
// injection of taps, keys, text, wheel steps and gestures with the phone's
// "input" tool through the adb shell as the fallback.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace input {

using Target = std::pair<std::string, uint16_t>;  // host, port

// The channel's target: set for a Wi-Fi phone, cleared for USB and on leaving.
void set_target(std::string_view host, uint16_t port);
void clear_target();
std::optional<Target> target();

// `input.direct` on and a target set: the test every caller makes between
// this channel and the shell.
bool ready();

// One datagram: "[token ][@display ]command", no line end.
std::string payload(std::optional<std::string_view> token, std::optional<int32_t> display, std::string_view command);

// One datagram to the target; false at once when the channel is not ready,
// and on any failure (nothing is read back).
bool send(std::optional<int32_t> display, std::string_view command);
// Multi-finger gestures: only a target is needed, they have no shell form.
bool send_gesture(std::optional<int32_t> display, std::string_view command);

// "input -d D command" or "input command", as run by the phone shell. A
// "text" command's text becomes one single-quoted word, so nothing typed is
// shell syntax on the phone. Any other command must be plain words and
// numbers; one that is not gives the empty text (nothing to run).
std::string shell_line(std::optional<int32_t> display, std::string_view command);

// The wheel through the input tool's mouse scroll, and the swipe that stands
// in for it where the tool has no scroll.
std::string scroll_line(int32_t display, int32_t x, int32_t y, float amount, bool horizontal);
std::string scroll_swipe_line(int32_t display, int32_t x, int32_t y, float amount, bool horizontal, float step);

// Gesture commands of the service. Fingers are clamped to 2..5.
std::string swipen_command(uint32_t fingers, float x1, float y1, float x2, float y2, uint32_t ms);
std::string pinch_command(float cx, float cy, float from_span, float to_span, uint32_t ms);

}  // namespace input

namespace adb {

// Each phone's events (keys, text, taps, swipes, motion, wheel steps,
// gestures) leave one after another in the order they were made, from one
// worker of that phone: by UDP when the channel is ready, else through
// "adb shell input ...". Text that waits behind an event under way leaves
// with the text after it as one "input text".

// Each returns at once.
void inject(std::string serial, std::optional<int32_t> display, std::string command);
// Always through the shell (the paste key, key fallbacks of the bridge).
void inject_shell(std::string serial, std::optional<int32_t> display, std::string command);
// A wheel step; nothing at all without a display.
void inject_scroll(std::string serial, std::optional<int32_t> display, int32_t x, int32_t y, float amount,
                   bool horizontal);
// A gesture of the service (`input::swipen_command`, `input::pinch_command`), over UDP only.
void inject_gesture(std::string serial, std::optional<int32_t> display, std::string command);

// The same, returning once the event went out after every earlier one of
// the phone, for callers on a job or a thread of their own.
void inject_blocking(const std::string& serial, std::optional<int32_t> display, const std::string& command);
void inject_shell_blocking(const std::string& serial, std::optional<int32_t> display, const std::string& command);
void inject_scroll_blocking(const std::string& serial, std::optional<int32_t> display, int32_t x, int32_t y,
                            float amount, bool horizontal);
// The work runs as the phone's next event: input that takes another way,
// such as the input-method bridge. Returns at once; the blocking form once
// the work ran (or was dropped as the process ends).
void in_order(std::string serial, std::function<void()> work);
void in_order_blocking(const std::string& serial, std::function<void()> work);

// Typed text of any characters: it joins the phone's events at once, and
// texts for one display that wait next to each other leave as one run, which
// the worker hands to `typist` (the input method's check, a broadcast or a
// paste happen there, on the worker, in the phone's order).
using Typist = std::function<void(const std::string& serial, std::optional<int32_t> display, const std::string& run)>;
void type(std::string serial, std::optional<int32_t> display, std::string text, Typist typist);

// Ends every phone's worker: what waits is dropped, an adb run under way is
// ended with the process's other children. Called once, as the process ends.
void end_input();

// Gestures over UDP only, on the caller's thread; true when the datagram went out.
bool inject_swipe_n(std::optional<int32_t> display, uint32_t fingers, float x1, float y1, float x2, float y2,
                    uint32_t ms);
bool inject_pinch(std::optional<int32_t> display, float cx, float cy, float from_span, float to_span, uint32_t ms);

}  // namespace adb
