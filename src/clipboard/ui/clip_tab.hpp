#pragma once
// The clipboard tab of the phone panel: its widgets, and the pure choices
// behind them (sync card state, tile and kind colours, history order and
// pages), kept apart from the drawing so they can be checked as tables.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/message.hpp"
#include "base/palette.hpp"
#include "clipboard/clipboard_log.hpp"
#include "clipboard/clipkind.hpp"
#include "clipboard/clipsync.hpp"
#include "gui/element.hpp"

namespace cliptab {

inline constexpr Rgba FAILURE{0.96f, 0.42f, 0.4f, 1};
inline constexpr uint32_t PHONE_GLYPH = 0xE167;
inline constexpr uint32_t PC_GLYPH = 0xE121;
inline constexpr uint32_t EMPTY_GLYPH = 0xE089;
inline constexpr uint32_t PREV_GLYPH = 0xE072;
inline constexpr uint32_t NEXT_GLYPH = 0xE073;

// A device tile: idle, the side a transfer leaves, the side it reaches, failed.
enum class Tile : uint8_t { Idle = 0, Sending = 1, Receiving = 2, Failed = 3 };
enum class Tone : uint8_t { Muted, Accent, Failure };

// What the sync card shows at a moment.
struct SyncCard {
    std::string status;
    Tone tone = Tone::Muted;
    Tile phone = Tile::Idle;
    Tile pc = Tile::Idle;
    bool running = false;  // a flow is shown
    float elapsed = 0;     // seconds since the flow started; 0 when idle

    friend bool operator==(const SyncCard&, const SyncCard&) = default;
};
SyncCard sync_card(bool sync_on, bool phone_selected, const std::optional<clipsync::Flow>& flow,
                   clipsync::Clock::time_point now);

struct TileLook {
    Rgba glyph;
    Rgba background;
    std::optional<Rgba> border;  // 1 px wide

    friend bool operator==(const TileLook&, const TileLook&) = default;
};
TileLook tile_look(Tile tile, const ThemePalette& theme);
Rgba tone_color(Tone tone, const ThemePalette& theme);

// The kind's colour on this theme: bright on themes with a light text colour,
// dimmed on the others; Text always takes the theme's accent.
Rgba kind_color(clipkind::Kind kind, const ThemePalette& theme);
uint32_t kind_glyph(clipkind::Kind kind);

// Pinned first, newest first within each group, ties in history order.
std::vector<const clipboard_log::Entry*> history_order(const std::vector<clipboard_log::Entry>& entries);
// Places [from, to) of that order, without ordering the places after them.
std::vector<const clipboard_log::Entry*> history_slice(const std::vector<clipboard_log::Entry>& entries, size_t from,
                                                       size_t to);

// The page of the history shown: the stored page held to the last page.
struct Page {
    size_t shown = 0;
    size_t pages = 1;
    size_t from = 0, to = 0;  // entries [from, to) of the ordered history

    bool has_prev() const { return shown > 0; }
    bool has_next() const { return shown + 1 < pages; }
    friend bool operator==(const Page&, const Page&) = default;
};
Page page_of(size_t stored_page, size_t entries);
// "第 {} / {} 页"
std::string pager_label(const Page& page);

// ---- widgets ------------------------------------------------------------------------

gui::Element clip_badge(clipkind::Kind kind);
gui::Element clip_empty_badge();
gui::Element clip_device_tile(bool phone, Tile state);
gui::Element clip_source_chip(clipboard_log::Source source);
gui::Element clip_side_row(const std::string& label, const std::optional<std::string>& text, const std::string& action,
                           Message message);
gui::Element clip_pager(const Page& page);
gui::Element clip_history_row(const clipboard_log::Entry& entry);

}  // namespace cliptab
