#pragma once
// The window's events as the application sees them, and the one pure
// function that turns an event into at most one message. The runtime
// translates the toolkit's events into `WindowEvent`; nothing here knows SDL.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "app/message.hpp"
#include "base/config.hpp"
#include "session/keymap.hpp"

namespace wev {

// A key went down; `text` is what it types (empty for keys that type nothing).
struct KeyPressed {
    keymap::Key key;
    std::string text;
    keymap::Modifiers mods;
};
struct KeyReleased {};
struct ModifiersChanged {
    keymap::Modifiers mods;
};
struct PointerMoved {
    float x = 0, y = 0;
};
enum class Button : uint8_t { Left, Right, Middle, Back, Forward, Other };
struct ButtonPressed {
    Button button = Button::Left;
};
struct ButtonReleased {
    Button button = Button::Left;
};
// Deltas in lines, or in pixels when `pixels` is set.
struct Wheel {
    float dx = 0, dy = 0;
    bool pixels = false;
};
struct Resized {
    float width = 0, height = 0;
};
struct CloseRequested {};
struct FileDropped {
    std::string path;
};
struct ImePreedit {
    std::string text;
};
struct ImeCommit {
    std::string text;
};
// Entered, left, moved, focus, redraw, touch, input method opened or closed.
struct Other {};

using Event = std::variant<KeyPressed, KeyReleased, ModifiersChanged, PointerMoved, ButtonPressed, ButtonReleased,
                           Wheel, Resized, CloseRequested, FileDropped, ImePreedit, ImeCommit, Other>;

// A code point at or above U+0020 and outside U+007F..U+009F.
bool has_printable(std::string_view utf8);

// The message of one event. `captured`: a widget already used it (a text
// field holds the focus, a button took the press). Reads the [keys]
// bindings only.
std::optional<Message> event_message(const Event& event, bool captured, uint32_t window,
                                     const config::Entries& bindings);

}  // namespace wev
