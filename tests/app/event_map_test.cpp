// Window events to messages: typed text, the key path with the [keys]
// bindings, buttons with their capture status, the wheel, the input method.

#include <gtest/gtest.h>

#include "app/event_map.hpp"

namespace {

using keymap::Named;

keymap::Modifiers mods(bool ctrl = false, bool alt = false, bool shift = false, bool super = false) {
    return {ctrl, alt, shift, super};
}

// A message as a short text, so a table can name what it expects.
std::string describe(const std::optional<Message>& m) {
    if (!m) return "none";
    if (auto* x = msg::get_if<msg::TypedText>(&*m)) return "TypedText " + x->text;
    if (auto* x = msg::get_if<msg::KeyPressed>(&*m)) return "KeyPressed " + std::to_string(x->code);
    if (auto* x = msg::get_if<msg::KeyChord>(&*m)) {
        std::string s = "KeyChord";
        for (auto c : x->codes) s += " " + std::to_string(c);
        return s;
    }
    if (msg::holds<msg::OpenPalette>(*m)) return "OpenPalette";
    if (msg::holds<msg::EscapePressed>(*m)) return "EscapePressed";
    if (msg::holds<msg::ToggleFullscreen>(*m)) return "ToggleFullscreen";
    if (auto* x = msg::get_if<msg::ModifiersChanged>(&*m))
        return std::string("ModifiersChanged ") + (x->control ? "ctrl" : "-") + (x->shift ? "shift" : "-");
    if (auto* x = msg::get_if<msg::PointerMoved>(&*m))
        return "PointerMoved " + std::to_string(int(x->x)) + "," + std::to_string(int(x->y));
    if (msg::holds<msg::PointerPressed>(*m)) return "PointerPressed";
    if (msg::holds<msg::PointerReleased>(*m)) return "PointerReleased";
    if (msg::holds<msg::RightButton>(*m)) return "RightButton";
    if (msg::holds<msg::MiddleButton>(*m)) return "MiddleButton";
    if (auto* x = msg::get_if<msg::SideButton>(&*m)) return std::string("SideButton ") + (x->forward ? "fwd" : "back");
    if (auto* x = msg::get_if<msg::Wheel>(&*m))
        return "Wheel " + std::to_string(x->amount) + (x->horizontal ? " h" : " v");
    if (auto* x = msg::get_if<msg::MainWindowResized>(&*m))
        return "Resized " + std::to_string(x->window) + " " + std::to_string(int(x->width)) + "x" +
               std::to_string(int(x->height));
    if (msg::holds<msg::CloseRequested>(*m)) return "CloseRequested";
    if (auto* x = msg::get_if<msg::FilesDropped>(&*m)) return "FilesDropped " + x->paths.at(0);
    if (auto* x = msg::get_if<msg::ImePreedit>(&*m)) return "ImePreedit [" + x->text + "]";
    if (auto* x = msg::get_if<msg::ImeCommit>(&*m)) return "ImeCommit " + x->text;
    return "other";
}

}  // namespace

TEST(EventMap, EachEventGivesItsMessage) {
    struct Case {
        const char* name;
        wev::Event event;
        bool captured;
        std::string expected;
    };
    const config::Entries no_keys;
    const Case cases[] = {
        {"the A key types its letter", wev::KeyPressed{std::string("a"), "a", mods()}, false, "TypedText a"},
        {"typed text into a focused field", wev::KeyPressed{std::string("a"), "a", mods()}, true, "none"},
        {"space is printable", wev::KeyPressed{std::string(" "), " ", mods()}, false, "TypedText  "},
        {"Enter's carriage return is not", wev::KeyPressed{Named::Enter, "\r", mods()}, false, "KeyPressed 66"},
        {"Enter reaches handlers when captured", wev::KeyPressed{Named::Enter, "\r", mods()}, true, "KeyPressed 66"},
        {"ctrl+Enter", wev::KeyPressed{Named::Enter, "", mods(true)}, false, "KeyChord 113 66"},
        {"shift+Tab", wev::KeyPressed{Named::Tab, "", mods(false, false, true)}, false, "KeyChord 59 61"},
        {"ctrl+K", wev::KeyPressed{std::string("k"), "", mods(true)}, false, "OpenPalette"},
        {"ctrl+shift+K goes the key path", wev::KeyPressed{std::string("K"), "", mods(true, false, true)}, false, "none"},
        {"ctrl+C without a binding", wev::KeyPressed{std::string("c"), "", mods(true)}, false, "none"},
        {"Escape", wev::KeyPressed{Named::Escape, "\x1b", mods()}, false, "EscapePressed"},
        {"shift+Escape", wev::KeyPressed{Named::Escape, "", mods(false, false, true)}, false, "EscapePressed"},
        {"ctrl+Escape is a key", wev::KeyPressed{Named::Escape, "", mods(true)}, false, "KeyChord 113 4"},
        {"alt+Left by the built-in chord", wev::KeyPressed{Named::ArrowLeft, "", mods(false, true)}, false, "KeyPressed 4"},
        {"F11", wev::KeyPressed{Named::F11, "", mods()}, false, "ToggleFullscreen"},
        {"a key without a code", wev::KeyPressed{Named::Other, "", mods()}, false, "none"},
        {"a key with only control text", wev::KeyPressed{Named::Other, "\x7f\xc2\x85", mods()}, false, "none"},
        {"key released", wev::KeyReleased{}, false, "none"},
        {"modifiers", wev::ModifiersChanged{mods(true, true, false)}, false, "ModifiersChanged ctrl-"},
        {"pointer moved", wev::PointerMoved{12.5f, 40}, false, "PointerMoved 12,40"},
        {"left press", wev::ButtonPressed{wev::Button::Left}, false, "PointerPressed"},
        {"left press a widget took", wev::ButtonPressed{wev::Button::Left}, true, "none"},
        {"right press", wev::ButtonPressed{wev::Button::Right}, false, "RightButton"},
        {"middle press", wev::ButtonPressed{wev::Button::Middle}, false, "MiddleButton"},
        {"back side button", wev::ButtonPressed{wev::Button::Back}, false, "SideButton back"},
        {"forward side button", wev::ButtonPressed{wev::Button::Forward}, false, "SideButton fwd"},
        {"another button", wev::ButtonPressed{wev::Button::Other}, false, "none"},
        {"left release, also captured", wev::ButtonReleased{wev::Button::Left}, true, "PointerReleased"},
        {"right release", wev::ButtonReleased{wev::Button::Right}, false, "none"},
        {"wheel in pixels", wev::Wheel{0, 120, true}, false, "Wheel 3.000000 v"},
        {"sideways wheel in pixels", wev::Wheel{120, 10, true}, true, "Wheel 0.250000 h"},
        {"wheel in lines", wev::Wheel{0, -2, false}, false, "Wheel -2.000000 v"},
        {"resize", wev::Resized{1024, 700}, false, "Resized 7 1024x700"},
        {"close", wev::CloseRequested{}, false, "CloseRequested"},
        {"file dropped", wev::FileDropped{"/tmp/a b.txt"}, false, "FilesDropped /tmp/a b.txt"},
        {"empty pre-edit ends the composition", wev::ImePreedit{""}, true, "ImePreedit []"},
        {"pre-edit", wev::ImePreedit{"ni"}, false, "ImePreedit [ni]"},
        {"commit", wev::ImeCommit{"你好"}, false, "ImeCommit 你好"},
        {"commit into a focused field", wev::ImeCommit{"你好"}, true, "none"},
        {"empty commit", wev::ImeCommit{""}, false, "none"},
        {"other window events", wev::Other{}, false, "none"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(wev::event_message(c.event, c.captured, 7, no_keys)), c.expected) << c.name;
}

TEST(EventMap, KeyBindingsComeFirst) {
    const config::Entries keys = {{"ctrl+c", "copy"}, {"f11", "back"}, {"ctrl+shift+k", "home"}};
    struct Case {
        const char* name;
        wev::KeyPressed key;
        std::string expected;
    };
    const Case cases[] = {
        {"ctrl+C bound to copy", {std::string("c"), "", mods(true)}, "KeyPressed 278"},
        {"F11 bound: no fullscreen", {Named::F11, "", mods()}, "KeyPressed 4"},
        {"ctrl+shift+K bound", {std::string("K"), "", mods(true, false, true)}, "KeyPressed 3"},
        {"ctrl+K stays the palette", {std::string("k"), "", mods(true)}, "OpenPalette"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(wev::event_message(c.key, false, 1, keys)), c.expected) << c.name;
}

TEST(EventMap, PrintableCharacters) {
    struct Case {
        const char* text;
        bool printable;
    };
    const Case cases[] = {{"", false},   {"\r", false},      {"\x1f", false}, {" ", true},   {"\x7f", false},
                          {"\xc2\x9f", false}, {"\xc2\xa0", true}, {"\t\xe4\xbd\xa0", true}, {"\xff", true}};
    for (const auto& c : cases) EXPECT_EQ(wev::has_printable(c.text), c.printable) << c.text;
}
