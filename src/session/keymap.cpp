#include "session/keymap.hpp"

#include <array>
#include <charconv>

#include <fmt/format.h>

#include "base/text.hpp"

namespace keymap {
namespace {

using text::trim;

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

struct NamedRow {
    Named key;
    std::string_view name;  // empty: not bindable by name
    uint32_t code;
};

constexpr std::array<NamedRow, 27> NAMED{{
    {Named::Enter, "enter", 66},
    {Named::Tab, "tab", 61},
    {Named::Space, "space", 62},
    {Named::ArrowDown, "down", 20},
    {Named::ArrowLeft, "left", 21},
    {Named::ArrowRight, "right", 22},
    {Named::ArrowUp, "up", 19},
    {Named::End, "end", 123},
    {Named::Home, "home", 122},
    {Named::PageDown, "pagedown", 93},
    {Named::PageUp, "pageup", 92},
    {Named::Backspace, "backspace", 67},
    {Named::Delete, "delete", 112},
    {Named::Insert, "", 124},
    {Named::Escape, "escape", 4},
    {Named::F1, "f1", 131},
    {Named::F2, "f2", 132},
    {Named::F3, "f3", 133},
    {Named::F4, "f4", 134},
    {Named::F5, "f5", 135},
    {Named::F6, "f6", 136},
    {Named::F7, "f7", 137},
    {Named::F8, "f8", 138},
    {Named::F9, "f9", 139},
    {Named::F10, "f10", 140},
    {Named::F11, "f11", 141},
    {Named::F12, "f12", 142},
}};

const NamedRow* named_row(Named key) {
    for (const auto& row : NAMED)
        if (row.key == key) return &row;
    return nullptr;
}

constexpr std::pair<std::string_view, uint32_t> KEY_NAMES[] = {
    {"back", 4},         {"home", 3},        {"menu", 82},        {"power", 26},
    {"enter", 66},       {"tab", 61},        {"delete", 67},      {"backspace", 67},
    {"copy", 278},       {"cut", 277},       {"paste", 279},      {"escape", 111},
    {"recents", 187},    {"overview", 187},  {"app_switch", 187}, {"volume_up", 24},
    {"volume_down", 25}, {"mute", 164},      {"play_pause", 85},  {"next", 87},
    {"previous", 88},
};

constexpr std::pair<std::string_view, std::string_view> DEFAULT_CHORDS[] = {
    {"alt+left", "back"},
    {"alt+tab", "app_switch"},
    {"alt+home", "home"},
};

}  // namespace

std::optional<std::string> key_name(const Key& key) {
    if (const auto* named = std::get_if<Named>(&key)) {
        const NamedRow* row = named_row(*named);
        if (!row || row->name.empty()) return std::nullopt;
        return std::string(row->name);
    }
    std::string text = lower(std::get<std::string>(key));
    if (text == " ") return "space";
    size_t chars = 0;
    for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
    if (chars != 1) return std::nullopt;
    return text;
}

std::string chord(bool ctrl, bool alt, bool shift, bool super, std::string_view key_name) {
    std::string out;
    for (auto [held, word] : {std::pair{ctrl, "ctrl+"}, {alt, "alt+"}, {shift, "shift+"}, {super, "super+"}})
        if (held) out += word;
    out += key_name;
    return out;
}

std::optional<uint32_t> keycode(std::string_view name) {
    std::string word = lower(trim(name));
    for (const auto& [key, code] : KEY_NAMES)
        if (word == key) return code;
    std::string_view digits = word;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    uint32_t code = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return code;
}

std::optional<uint32_t> resolve(const Bindings& bindings, std::string_view chord_text) {
    std::string wanted = lower(trim(chord_text));
    for (const auto& [bound, name] : bindings)
        if (lower(trim(bound)) == wanted) return keycode(name);
    for (const auto& [bound, name] : DEFAULT_CHORDS)
        if (bound == wanted) return keycode(name);
    return std::nullopt;
}

std::optional<uint32_t> android_key(const Key& key) {
    const auto* named = std::get_if<Named>(&key);
    if (!named) return std::nullopt;
    const NamedRow* row = named_row(*named);
    if (!row) return std::nullopt;
    return row->code;
}

std::vector<uint32_t> android_meta(Modifiers mods) {
    std::vector<uint32_t> codes;
    if (mods.ctrl) codes.push_back(113);
    if (mods.alt) codes.push_back(57);
    if (mods.shift) codes.push_back(59);
    if (mods.super) codes.push_back(117);
    return codes;
}

std::string key_line(const std::vector<uint32_t>& codes) {
    if (codes.empty()) return "";
    if (codes.size() == 1) return fmt::format("keyevent {}", codes.front());
    return fmt::format("keycombination {}", fmt::join(codes, " "));
}

std::string escape_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case ' ': out += "%s"; break;
            case '"': out += "\\\""; break;
            case '\'': out += "\\'"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace keymap
