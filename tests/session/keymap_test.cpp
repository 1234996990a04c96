#include "session/keymap.hpp"

#include <gtest/gtest.h>

using keymap::Named;

TEST(Keymap, ChordsNameModifiersInFixedOrder) {
    EXPECT_EQ(keymap::chord(true, true, true, true, "x"), "ctrl+alt+shift+super+x");
    EXPECT_EQ(keymap::chord(false, false, true, false, "tab"), "shift+tab");
    EXPECT_EQ(keymap::chord(false, false, false, false, "f5"), "f5");

    struct Case {
        keymap::Key key;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {std::string("A"), "a"},
        {std::string(" "), "space"},
        {std::string("é"), "é"},
        {std::string("ab"), std::nullopt},
        {std::string(""), std::nullopt},
        {Named::PageDown, "pagedown"},
        {Named::F12, "f12"},
        {Named::Escape, "escape"},
        {Named::Insert, std::nullopt},
        {Named::Other, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(keymap::key_name(c.key), c.name) << c.name.value_or("<none>");
}

TEST(Keymap, KeycodeReadsNamesAndPlainNumbers) {
    struct Case {
        std::string name;
        std::optional<uint32_t> code;
    };
    const Case cases[] = {
        {"back", 4},       {" Home ", 3},      {"DELETE", 67},  {"escape", 111},
        {"app_switch", 187}, {"previous", 88}, {"+66", 66},     {"4294967295", 4294967295u},
        {"-4", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt}, {"", std::nullopt},
        {"4294967296", std::nullopt}, {"12a", std::nullopt}, {"++5", std::nullopt}, {"pgup", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(keymap::keycode(c.name), c.code) << c.name;
}

TEST(Keymap, FirstMatchingBindingDecidesElseDefaults) {
    const keymap::Bindings bindings = {
        {" Ctrl+W ", "BACK"},
        {"alt+tab", "nonsense"},  // shadows the default and yields nothing
        {"ctrl+w", "home"},       // never reached
        {"ctrl+9", "+300"},
    };
    struct Case {
        std::string chord;
        std::optional<uint32_t> code;
    };
    const Case with[] = {
        {"ctrl+w", 4}, {"CTRL+W", 4}, {"alt+tab", std::nullopt}, {"alt+left", 4},
        {"ctrl+9", 300}, {"ctrl+x", std::nullopt},
    };
    for (const auto& c : with) EXPECT_EQ(keymap::resolve(bindings, c.chord), c.code) << c.chord;

    const Case without[] = {
        {"alt+left", 4}, {"alt+tab", 187}, {" Alt+Home", 3}, {"ctrl+alt+left", std::nullopt}, {"left", std::nullopt},
    };
    for (const auto& c : without) EXPECT_EQ(keymap::resolve({}, c.chord), c.code) << c.chord;
}

TEST(Keymap, DesktopKeysAndModifiers) {
    struct Case {
        keymap::Key key;
        std::optional<uint32_t> code;
    };
    const Case cases[] = {
        {Named::Enter, 66},     {Named::Tab, 61},       {Named::Space, 62},     {Named::ArrowDown, 20},
        {Named::ArrowLeft, 21}, {Named::ArrowRight, 22}, {Named::ArrowUp, 19},  {Named::End, 123},
        {Named::Home, 122},     {Named::PageDown, 93},  {Named::PageUp, 92},    {Named::Backspace, 67},
        {Named::Delete, 112},   {Named::Insert, 124},   {Named::Escape, 4},     {Named::F1, 131},
        {Named::F6, 136},       {Named::F12, 142},      {Named::Other, std::nullopt},
        {std::string("a"), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(keymap::android_key(c.key), c.code);

    EXPECT_EQ(keymap::android_meta({}), std::vector<uint32_t>{});
    EXPECT_EQ(keymap::android_meta({.ctrl = true, .alt = true, .shift = true, .super = true}),
              (std::vector<uint32_t>{113, 57, 59, 117}));
    EXPECT_EQ(keymap::android_meta({.shift = true, .super = true}), (std::vector<uint32_t>{59, 117}));
}

TEST(Keymap, KeyLinesAndTextEscaping) {
    EXPECT_EQ(keymap::key_line({}), "");
    EXPECT_EQ(keymap::key_line({4}), "keyevent 4");
    EXPECT_EQ(keymap::key_line({113, 50}), "keycombination 113 50");
    EXPECT_EQ(keymap::key_line({113, 59, 29}), "keycombination 113 59 29");

    struct Case {
        std::string text, escaped;
    };
    const Case cases[] = {
        {"it's \"a\" b\\c", "it\\'s%s\\\"a\\\"%sb\\\\c"},
        {"%s", "%s"},
        {"\\'", "\\\\\\'"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(keymap::escape_text(c.text), c.escaped) << c.text;
}
