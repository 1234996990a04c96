#include "app/event_map.hpp"

#include <cmath>

namespace wev {
namespace {

// Code points of UTF-8 text; a broken sequence counts as U+FFFD.
template <class F>
void each_code_point(std::string_view s, F f) {
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + static_cast<size_t>(len) > s.size()) {
            f(0xFFFDu);
            ++i;
            continue;
        }
        uint32_t cp = len == 1 ? b : b & (0x7Fu >> len);
        bool ok = true;
        for (int k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            if ((c >> 6) != 2) ok = false;
            cp = (cp << 6) | (c & 0x3Fu);
        }
        f(ok ? cp : 0xFFFDu);
        i += ok ? static_cast<size_t>(len) : 1;
    }
}

std::optional<Message> key_message(const KeyPressed& k, const config::Entries& bindings) {
    const auto& m = k.mods;
    const auto* text = std::get_if<std::string>(&k.key);
    if (m.ctrl && text && *text == "k") return Message(msg::OpenPalette{});
    const auto* named = std::get_if<keymap::Named>(&k.key);
    if (named && *named == keymap::Named::Escape && !m.ctrl && !m.alt) return Message(msg::EscapePressed{});
    if (auto name = keymap::key_name(k.key)) {
        if (auto code = keymap::resolve(bindings, keymap::chord(m.ctrl, m.alt, m.shift, m.super, *name)))
            return Message(msg::KeyPressed{static_cast<int32_t>(*code)});
    }
    if (named && *named == keymap::Named::F11) return Message(msg::ToggleFullscreen{});
    auto code = keymap::android_key(k.key);
    if (!code) return std::nullopt;
    auto meta = keymap::android_meta(m);
    if (meta.empty()) return Message(msg::KeyPressed{static_cast<int32_t>(*code)});
    msg::KeyChord chord;
    for (auto c : meta) chord.codes.push_back(static_cast<int32_t>(c));
    chord.codes.push_back(static_cast<int32_t>(*code));
    return Message(std::move(chord));
}

}  // namespace

bool has_printable(std::string_view utf8) {
    bool found = false;
    each_code_point(utf8, [&](uint32_t cp) { found |= cp >= 0x20 && !(cp >= 0x7F && cp <= 0x9F); });
    return found;
}

std::optional<Message> event_message(const Event& event, bool captured, uint32_t window,
                                     const config::Entries& bindings) {
    struct Visit {
        bool captured;
        uint32_t window;
        const config::Entries& bindings;

        std::optional<Message> operator()(const KeyPressed& k) const {
            if (has_printable(k.text)) {
                if (captured) return std::nullopt;
                return Message(msg::TypedText{k.text});
            }
            return key_message(k, bindings);
        }
        std::optional<Message> operator()(const KeyReleased&) const { return std::nullopt; }
        std::optional<Message> operator()(const ModifiersChanged& m) const {
            return Message(msg::ModifiersChanged{m.mods.ctrl, m.mods.shift});
        }
        std::optional<Message> operator()(const PointerMoved& p) const {
            return Message(msg::PointerMoved{p.x, p.y});
        }
        std::optional<Message> operator()(const ButtonPressed& b) const {
            if (captured) return std::nullopt;
            switch (b.button) {
                case Button::Left: return Message(msg::PointerPressed{});
                case Button::Right: return Message(msg::RightButton{});
                case Button::Middle: return Message(msg::MiddleButton{});
                case Button::Back: return Message(msg::SideButton{false});
                case Button::Forward: return Message(msg::SideButton{true});
                case Button::Other: return std::nullopt;
            }
            return std::nullopt;
        }
        std::optional<Message> operator()(const ButtonReleased& b) const {
            if (b.button != Button::Left) return std::nullopt;
            return Message(msg::PointerReleased{});
        }
        std::optional<Message> operator()(const Wheel& w) const {
            float dx = w.dx, dy = w.dy;
            if (w.pixels) {
                dx /= 40;
                dy /= 40;
            }
            return Message(msg::Wheel{dy, std::fabs(dx) > std::fabs(dy)});
        }
        std::optional<Message> operator()(const Resized& r) const {
            return Message(msg::MainWindowResized{window, r.width, r.height});
        }
        std::optional<Message> operator()(const CloseRequested&) const { return Message(msg::CloseRequested{}); }
        std::optional<Message> operator()(const FileDropped& f) const {
            return Message(msg::FilesDropped{{f.path}});
        }
        std::optional<Message> operator()(const ImePreedit& p) const { return Message(msg::ImePreedit{p.text}); }
        std::optional<Message> operator()(const ImeCommit& c) const {
            if (captured || c.text.empty()) return std::nullopt;
            return Message(msg::ImeCommit{c.text});
        }
        std::optional<Message> operator()(const Other&) const { return std::nullopt; }
    };
    return std::visit(Visit{captured, window, bindings}, event);
}

}  // namespace wev
