#pragma once
// The now-playing card's pieces: the round controls, the lyric row, the
// scrolling lyrics canvas, and the floating card itself (compact or
// expanded, in one of four skins). The phone panel's docked card and its
// now-playing card are built from the same controls.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "gui/element.hpp"
#include "media/media.hpp"
#include "media/player.hpp"

namespace mediaui {

// Icon font code points.
inline constexpr uint32_t GLYPH_MUSIC = 0xE126;
inline constexpr uint32_t GLYPH_CLOSE = 0xE1B2;
inline constexpr uint32_t GLYPH_PREVIOUS = 0xE163;
inline constexpr uint32_t GLYPH_NEXT = 0xE164;
inline constexpr uint32_t GLYPH_REWIND = 0xE14B;
inline constexpr uint32_t GLYPH_FORWARD = 0xE0C1;
inline constexpr uint32_t GLYPH_PLAY = 0xE140;
inline constexpr uint32_t GLYPH_PAUSE = 0xE132;
inline constexpr uint32_t GLYPH_EXPAND = 0xE074;  // chevron up
inline constexpr uint32_t GLYPH_LINK = 0xE0BD;

gui::Color colour(player::Colour c);

// A round icon button of `size` pixels.
gui::Element player_control(uint32_t glyph, Message message, gui::Color background, gui::Color icon_colour,
                            float size, float icon_size);
// A round media-key button in the theme's colours; the primary one is larger.
gui::Element media_control(uint32_t glyph, Message message, bool primary);
// One lyric line with its accent bar, fading in after a row change.
gui::Element lyric_row(const player::State& state, const player::SkinColours& skin, const std::string& line,
                       player::Instant now);

// The rows of the lyrics canvas, 17 pixels apart, glided up by `scroll` rows.
struct LyricRows {
    std::vector<std::pair<std::string, bool>> rows;  // text, is current
    gui::Color current, other, accent;
    float scroll = 0;
    float size = 13;
};
// Where each drawn row goes in a canvas of that height: (row index, top y);
// rows wholly outside are left out.
std::vector<std::pair<size_t, float>> lyric_layout(size_t rows, float scroll, float height);
gui::Element lyrics_canvas(LyricRows rows);

// The canvas rows of a lyric with timed rows; none for a plain or no lyric.
std::optional<LyricRows> timed_rows(const player::State& state, const player::SkinColours& skin,
                                    player::Instant now);
// The lyrics area of the expanded and docked cards: the canvas with timed
// rows, else the single lyric row, else nothing (an empty space).
gui::Element lyrics_area(const player::State& state, const player::SkinColours& skin, float width,
                         player::Instant now);

// The five transport controls: previous, rewind, play-pause, forward, next.
gui::Element transport_row(const player::State& state, const player::SkinColours& skin, int32_t seek_step);

// The floating card at its place over the desktop; an empty space when the
// player does not float.
gui::Element player_layer(const App& app, player::Instant now);

}  // namespace mediaui

namespace mediaui {

// ---- the phone panel's peripherals tab -------------------------------------

// The docked player at the top of the tab: the expanded card's content in
// the skin's colours; an empty space unless the player is visible and docked.
gui::Element player_docked_card(const App& app, player::Instant now);

// The now-playing card's status text and position clock ("{}:{:02}"): the
// session's position plus, while it plays, the time since it was read times
// its speed, cut to whole seconds.
std::string media_card_status(const App& app);
std::string media_position_clock(const media::NowPlaying& session, std::optional<Instant> loaded_at, Instant now);
// The now-playing card in the desktop theme's colours.
gui::Element media_player_card(const App& app, Instant now);

}  // namespace mediaui
