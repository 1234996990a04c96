#pragma once
// The card widgets every page of the phone panel and the monitor window draw
// with, the panel's tab button and an app's icon and name by package. Pure
// views: they read their arguments (and the theme) and change nothing.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/message.hpp"
#include "gui/element.hpp"
#include "panel/applist.hpp"

// A panel card: padding 14, radius 20, the accent border when highlighted.
gui::Element device_card(gui::Element column, bool highlight);
// Title with a status dot (pulsing while active) and subtitle; a pill on the right.
gui::Element card_header(const App& app, const std::string& title, const std::string& subtitle, bool active,
                         const std::string& pill_label, Message pill_message);
// A page body in a vertical scroller filling the remaining height.
gui::Element panel_scroll(std::string id, gui::Element body);
// A quieter card of rows.
gui::Element info_card(gui::Element column);
// A 78 × 78 ring gauge showing "{value}%" with a caption under it.
gui::Element dial(const std::string& caption, uint32_t value, Rgba color);
// A pill button: the shell's pill, full when highlighted.
gui::Element panel_pill(const std::string& label, bool highlighted, Message message);
// One tab button of the panel's tab bar; sends `RefreshPanel` with the index.
gui::Element panel_tab(const std::string& label, uint8_t index, uint8_t current);

// The icon of the first launcher entry of the package, else a glyph tile.
gui::Element app_icon(const std::vector<apps::AppEntry>& apps, std::string_view package, float size);
// The launcher label of the package, else its last "." piece.
std::string app_label(const std::vector<apps::AppEntry>& apps, std::string_view package);

// Text of a size and colour, the shape most panel lines take.
gui::Element label(std::string content, float size, Rgba color);
