#pragma once
// The settings the settings sheet edits: a fixed schema of rows in nine
// sections, the sheet's ten tabs, and applying one change. A change is
// written to the settings file at once; what the running application must
// do about it (theme, player card, computer-mode page, note line) comes back
// as a value for the GUI thread to apply.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

enum class SettingKind : uint8_t { Toggle = 0, Number = 1, Choice = 2 };

struct SettingRow {
    SettingKind kind;
    // Number only.
    double step = 0;
    double min = 0;
    double max = 0;
    std::string_view unit;
    // Choice only, in display order.
    std::span<const std::string_view> options;
    std::string_view key;  // "section.key"
    std::string_view label;
    std::string_view description;
    // Takes effect when the phone session (the window size: the application)
    // starts again.
    bool restart = false;
};

struct SettingSection {
    uint8_t id;
    std::span<const SettingRow> rows;
};

extern const std::array<SettingSection, 9> SETTING_SECTIONS;

struct SettingsTab {
    std::string_view title;
    char32_t icon;  // a code point of the icon font
};

// Tabs 0 to 8 show the section of the same id; tab 9 is the About page.
extern const std::array<SettingsTab, 10> SETTINGS_TABS;

// The row whose key equals the text byte for byte.
const SettingRow* setting_row(std::string_view key);

// What the running application applies after a change; empty fields: nothing.
struct SettingEffect {
    std::optional<std::size_t> palette;  // the new theme number
    std::optional<std::string> skin;     // the player card's skin key
    std::optional<bool> docked;          // the player lives in the panel
    std::optional<std::string> note;     // the sheet's note line
    bool standby = false;                // re-apply the computer-mode page setting
};

// After the configuration changed: the effects of that key and the note
// "已保存：{} = {}" (none for a key without a row).
SettingEffect after_setting(std::string_view key);

// The sheet's edits: each writes the settings file and publishes the change.
SettingEffect setting_toggle(std::string_view key);
SettingEffect setting_nudge(std::string_view key, double delta);
SettingEffect setting_change(std::string_view key, std::string_view value);
// Every key back to its default; no note.
SettingEffect settings_reset();

// The sheet's start-up tab for VORN_TAB's value (none: unset or not UTF-8).
uint8_t settings_tab_from(std::optional<std::string_view> value);
// The agent guide is preset only by VORN_GUIDE=1.
bool settings_guide_from(std::optional<std::string_view> value);

// The value a number row shows: "8 Mbps" for bps, "{} {}" with the unit,
// the bare value without one.
std::string setting_number_text(const SettingRow& row, std::string_view value);
