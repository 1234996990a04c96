#pragma once
// The desktop's picture of what the phone plays: the latest now-playing
// record with the instant it was taken in, the album art and its dominant
// colour, the synced lyric row, and the card's own flags. Between samples
// (about every 2 s) the position is estimated from the record's speed, so
// clocks, progress and lyrics run smoothly. Also the floating card's
// geometry and its skins' colours, which the views only read.
//
// Only the GUI thread owns a State. Methods that need the time take the
// instant as an argument (the monotonic clock by default) so tests can step it.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media/media.hpp"

namespace player {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// Red, green, blue, alpha in 0..1.
struct Colour {
    float r = 0, g = 0, b = 0, a = 1;
    friend bool operator==(const Colour&, const Colour&) = default;
};

enum class Skin { Slate = 0, Aurora = 1, Paper = 2, Neon = 3 };
Skin skin_from_key(std::string_view key);
std::string_view skin_key(Skin skin);

// The album art as the phone sent it (PNG bytes); the GUI makes the image
// from these. A new picture is a new record, so its identity tells them apart.
struct Art {
    std::string png;
    uint64_t id = 0;
};

// One timed lyric row.
struct Row {
    int64_t at = 0;
    std::string text;
    friend bool operator==(const Row&, const Row&) = default;
};

// "mm:ss.xx" as milliseconds; none when either side is not a number.
std::optional<int64_t> stamp(std::string_view text);
// The line of the lyric at the position (plain text comes back on one line).
std::string lyric_line(std::string_view lyric, int64_t position);
// The timed rows in text order; lines without a readable first stamp or
// without text after it give none.
std::vector<Row> lyric_rows(std::string_view lyric);
// The picture's dominant colour: the centre square shrunk to one pixel with
// a triangle filter; none when the bytes are not a picture.
std::optional<Colour> dominant(std::string_view image_bytes);
// "m:ss" below an hour, "h:mm:ss" from an hour on, of milliseconds rounded
// to the nearest second.
std::string clock_ms(int64_t ms);

struct State {
    std::shared_ptr<const Art> art;
    std::string art_key;
    std::string track_key;
    std::optional<media::Detail> detail;
    Instant row_changed = Clock::now();
    std::optional<Instant> sampled_at;
    std::optional<size_t> synced_row;
    std::optional<Colour> colour;
    bool collapsed = false;
    bool docked = false;
    bool hidden = false;
    // The pointer is over the floating card (its pointer-enter and -leave).
    bool hovered = false;
    Skin skin = Skin::Slate;

    // The initial state: skin, collapsed and docked from the settings.
    static State from_settings();

    // Takes a sample in; true when anything changed.
    bool accept(std::optional<media::Detail> record, Instant now = Clock::now());
    void set_art(const std::string& key, std::string png);
    // The same with the colour worked out already (off the GUI thread).
    void set_art(const std::string& key, std::string png, std::optional<Colour> colour);
    // Called on every tick: notes when the lyric row changes.
    void sync_row(Instant now = Clock::now());

    // The position estimated from the last sample; none without a record.
    std::optional<int64_t> estimate(Instant now = Clock::now()) const;
    std::string heading() const;
    std::string artist_line() const;
    std::string elapsed_clock(Instant now = Clock::now()) const;
    std::string total_clock() const;
    std::string lyric(Instant now = Clock::now()) const;
    std::optional<float> fraction(Instant now = Clock::now()) const;
    bool has_lyrics() const;
    bool visible() const;
    bool floating() const;
    std::optional<size_t> row_index(Instant now = Clock::now()) const;
    float row_fade(Instant now = Clock::now()) const;
    // Four rows around the current one (text, is current) and the glide
    // progress 0..1 since the row changed.
    std::pair<std::vector<std::pair<std::string, bool>>, float> lyric_scroll(Instant now = Clock::now()) const;
};

// ---- the floating card ------------------------------------------------------

struct Point {
    float x = 0, y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};
struct Rect {
    float x = 0, y = 0, width = 0, height = 0;
    bool contains(Point p) const { return p.x >= x && p.y >= y && p.x <= x + width && p.y <= y + height; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// 300 x 64 compact; 460 x 224 expanded with timed lyrics, else 460 x 200.
Point card_size(bool collapsed, bool has_lyrics);
// Where the card sits in a window of that size: the saved corner, else 28
// from the right and 100 from the bottom, kept inside the window.
Rect card_rect(Point window, std::optional<Point> saved, bool collapsed, bool has_lyrics);
// The corner while dragging: pointer minus the grab offset, kept inside
// (the clamp uses the 200-high expanded card, as the drag always has).
Point drag_corner(Point window, Point pointer, Point grab, bool collapsed);
// A saved corner carried along when the window is resized; none when it
// stays (no corner, an unknown old size, or the same size).
std::optional<Point> resized_corner(std::optional<Point> saved, Point old_window, Point new_window);
// The corner as the settings store it: whole numbers, halves away from zero.
std::pair<int64_t, int64_t> saved_setting(Point corner);
// The saved corner from the settings: none unless both are 0 or above.
std::optional<Point> corner_from_settings(int64_t x, int64_t y);

// ---- skins --------------------------------------------------------------------

struct SkinColours {
    Colour base, bottom, border, shadow, title, muted, artist, dot, fill, track, current_lyric, lyric_accent,
        chrome_icon, transport_icon, play_button, play_icon;
    Point shadow_offset_compact{0, 8};
    bool glow = false;  // the neon frame around the card
};
// The colours of a skin; aurora's base leans towards the art's colour.
SkinColours skin_colours(Skin skin, std::optional<Colour> art_colour);

// ---- the phone's media keys -------------------------------------------------

// "cmd media_session dispatch ..." for a seek step (its sign) and a named key.
std::string seek_key_command(int32_t step);
// Only the phone's key names are sent ("previous", "play-pause", "next",
// "rewind", "fast-forward"); any other text gives none.
std::optional<std::string> named_key_command(std::string_view key);
// Runs the key command on the phone (its output is not looked at).
void send_key(const std::string& serial, const std::string& command);

}  // namespace player
