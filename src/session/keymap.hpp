#pragma once
// From desktop keys to Android key codes: chord names, the user's [keys]
// bindings, the named-key table, modifiers, and the input commands that press
// keys or type ASCII text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace keymap {

// The GUI toolkit's named keys that matter here; every other one is Other.
enum class Named : uint8_t {
    Enter, Tab, Space, ArrowDown, ArrowLeft, ArrowRight, ArrowUp, End, Home,
    PageDown, PageUp, Backspace, Delete, Insert, Escape,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    Other,
};

// A pressed key: a named key, or a character key with the text it gives.
using Key = std::variant<Named, std::string>;

struct Modifiers {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool super = false;
};

// (chord, key name) in file order, as the [keys] section holds them.
using Bindings = std::vector<std::pair<std::string, std::string>>;

// The key's name in chords: a character lower-cased ("space" for " "), or the
// named key's word; none for keys that cannot be bound.
std::optional<std::string> key_name(const Key& key);

// "ctrl+alt+shift+super+x" with only the held modifiers, always in that order.
std::string chord(bool ctrl, bool alt, bool shift, bool super, std::string_view key_name);

// A key name ("back", "Home ") or a plain unsigned number ("+66").
std::optional<uint32_t> keycode(std::string_view name);

// The first binding whose chord matches decides, even when its name is
// unknown; without one, the three built-in chords.
std::optional<uint32_t> resolve(const Bindings& bindings, std::string_view chord);

// Named desktop keys only; character keys have no fixed code.
std::optional<uint32_t> android_key(const Key& key);

// The held modifiers as Android's left-hand modifier codes, ctrl alt shift super.
std::vector<uint32_t> android_meta(Modifiers mods);

// "keyevent N" for one code, "keycombination A B ..." for several, "" for none.
std::string key_line(const std::vector<uint32_t>& codes);

// ASCII text made ready for the "text" input command.
std::string escape_text(std::string_view text);

}  // namespace keymap
