#pragma once
// The small widgets the shell's layers share, and the pure numbers behind
// them that tests check without drawing.

#include <cstdint>
#include <string>

#include "app/app.hpp"
#include "gui/element.hpp"

namespace views {

// The phone-and-monitor picture of the dock's system button.
gui::Element system_mark(gui::Color monitor, gui::Color phone);
// A launcher app's icon 56 × 56 with its system or user badge.
gui::Element app_tile_icon(const apps::AppEntry& app);
// A tile's label cut to 108 pixels at size 13, centred in a box 18 high.
gui::Element tile_label(const std::string& label);

gui::Element dock_button(uint32_t codepoint, bool active, Message message);
gui::Element dock_divider();
const apps::AppEntry* dock_app(const App& app, const WindowEntry& w);

// The window title bar's buttons.
gui::Element title_control(gui::Element content, Message message, bool danger);
gui::Element title_button(const std::string& glyph, Message message, bool danger);

// The app menu's rows, hints and captions.
gui::Element app_menu_row(gui::Element icon, const std::string& label, std::optional<gui::Element> trailing,
                          Message message, bool enabled);
gui::Element app_menu_hint(const std::string& text, bool error);
gui::Element app_menu_caption(const std::string& text);

// One power menu item.
gui::Element power_item(const std::string& glyph, const std::string& title, const std::string& subtitle, Message message);

// The app menu's placement: the rows its shortcuts take (1 while loading).
size_t app_menu_rows(const AppMenu& menu);

// The launcher's hits for its filter, in launcher order, and its count line.
std::vector<size_t> launcher_hits(const App& app);
std::string launcher_count(const App& app, size_t hits);
// Names on standard error (with tracing on) how many launcher tiles the last
// frame built, when that changed; called as a view begins.
void trace_launcher_tiles();

// The header's note: adb not answering, else a service its forwards cannot
// reach and why, else the status line; whether it is a fault.
std::pair<std::string, bool> header_note(const App& app);

// The name the power menu gives the current phone.
std::string phone_name(const App& app);

// The trace summary of a frame, packed as the trace line reports it.
uint64_t trace_summary(const App& app);
// The page with its layers, without the input-method chip.
gui::Element view_body(const App& app);

}  // namespace views
