#pragma once
// What the shell's views share: the icon font's glyphs by name, texts and
// glyphs in a theme colour, buttons that carry one Message, app icons as
// pictures, and the theme record of the moment.

#include <cstdint>
#include <string>

#include "app/app.hpp"
#include "gui/element.hpp"
#include "gui/theme.hpp"

namespace kit {

// Glyphs of the icon font, by their names.
inline constexpr uint32_t ACTIVITY = 0xE038, BELL = 0xE05D, CHEVRON_RIGHT = 0xE073, FILE_TEXT = 0xE0D0,
                          FOLDER = 0xE0DB, HASH = 0xE0F3, INFO = 0xE0FF, LAYOUT_GRID = 0xE105, MAXIMIZE = 0xE116,
                          POWER = 0xE144, SEARCH = 0xE155, SHIELD = 0xE15C, USER = 0xE19F, WIFI = 0xE1AE,
                          X = 0xE1B2, LAYOUT_DASHBOARD = 0xE1C1, WAND_SPARKLES = 0xE35B, LAYERS = 0xE52E,
                          SQUARE_ARROW_OUT_UP_RIGHT = 0xE5A9;

inline const ThemePalette& theme() { return current_palette(); }

// Text at a size in a colour (line height 1.3).
gui::Element label(std::string content, float size, gui::Color color);
// One glyph of the icon font.
gui::Element glyph(uint32_t codepoint, float size, gui::Color color);

// A button around `content` sending `message`, in the plain text-button look.
gui::Element text_button(gui::Element content, Message message, gui::Padding padding);
// The same with a text label.
gui::Element text_button(std::string content, float size, gui::Color color, Message message, gui::Padding padding);

// A launcher app's icon as a picture; encoded icons are decoded by the icon
// worker, never while a view is built, and kept: an invalid picture until
// the worker is done.
gui::ImageHandle icon_image(const apps::AppEntry& app);
// The icon at a size on its plate (white at 6 %, corner radius 0.27 × size);
// the app's tile colour until the icon is decoded.
gui::Element app_icon(const apps::AppEntry& app, float size);
// The pictures kept for encoded icons (tests and benchmarks).
size_t decoded_icon_count();

}  // namespace kit
