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

#include "base/result.hpp"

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
    std::optional<std::string> note;     // the sheet's note line, once saved
    bool standby = false;                // re-apply the computer-mode page setting
    // What the settings file needs: nothing, this key's line, or every key.
    enum class Save : uint8_t { None, Key, All } save = Save::None;
};

// After the configuration changed: the effects of that key and the note
// "已保存：{} = {}" (none for a key without a row).
SettingEffect after_setting(std::string_view key);

// The sheet's edits. Each makes the changed configuration current at once
// and says what the file needs; nothing is written here, so the GUI thread
// can call them and leave the write to a job (save_effect).
SettingEffect edit_toggle(std::string_view key);
SettingEffect edit_nudge(std::string_view key, double delta);
SettingEffect edit_change(std::string_view key, std::string_view value);
// Every key back to its default; no note.
SettingEffect edit_reset();

// Writes what the edit of the key needs into the settings file, with the
// values current when the write runs, so writes finishing out of order still
// leave the newest values. Changes only that key's line (a reset: the lines
// of every key); comments, unknown lines and order stay. A file that is not
// UTF-8 text or cannot be written is left as it was, and the reason comes
// back. Blocking: never on the GUI thread.
Result<void> save_effect(const SettingEffect& effect, std::string_view key);
// The note once the write ended: the edit's note when saved, else
// "设置没有保存：{}" with the reason, so a failed write never reads as saved.
std::optional<std::string> saved_note(const std::optional<std::string>& note, const Result<void>& saved);

// Edit and write in one go, the note telling how the write went.
SettingEffect setting_toggle(std::string_view key);
SettingEffect setting_nudge(std::string_view key, double delta);
SettingEffect setting_change(std::string_view key, std::string_view value);
SettingEffect settings_reset();

// The sheet's start-up tab for VORN_TAB's value (none: unset or not UTF-8).
uint8_t settings_tab_from(std::optional<std::string_view> value);
// The agent guide is preset only by VORN_GUIDE=1.
bool settings_guide_from(std::optional<std::string_view> value);

// The value a number row shows: "8 Mbps" for bps, "{} {}" with the unit,
// the bare value without one.
std::string setting_number_text(const SettingRow& row, std::string_view value);
