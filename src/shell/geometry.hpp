#pragma once
// The desktop's geometry as pure functions: where windows go and how they
// are kept on the desktop, which window and zone lie under a point, which
// phone pixel a point of a window body shows, which display is streamed, and
// the placement numbers of the dock, the app menu and app search. Every
// coordinate is a logical pixel of the main window's content area.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"

namespace geometry {

inline constexpr float HEADER = 44;         // the header bar across the top
inline constexpr float TITLE = 36;          // a window's title bar
inline constexpr float CONTROLS = 134;      // the title bar's control zone at its right end
inline constexpr float MIN_WIDTH = 320;     // smallest window, and smallest desktop
inline constexpr float MIN_HEIGHT = 220;
inline constexpr float NEW_WIDTH = 720;     // a new window without a display size
inline constexpr float NEW_HEIGHT = 420;
inline constexpr RectF FILES_RECT{120, 96, 860, 540};

// The desktop size windows are laid out in: at least 320 × 220.
std::pair<float, float> area(std::pair<float, float> desktop);
// `window.margin` kept within 0 … 200.
float edge_margin(float configured);

// Keeps a window inside a W × H desktop (W, H at least 320 × 220): never over
// the header bar, the margin kept to the other three edges when it fits.
RectF clamp_rect(RectF rect, float width, float height, float margin);
// The same with the configured margin.
RectF clamp_rect(RectF rect, float width, float height);

// A maximized window: 14 from the sides, 58 from the top, 14 from the bottom.
RectF maximized_rect(float width, float height);

// Where the n-th new window goes (before clamping): cascaded, or centred
// across when it shows a portrait display of a known size.
RectF new_window_rect(size_t n, std::optional<std::pair<uint32_t, uint32_t>> display, float width, float height);

// The topmost visible window under the point and the zone hit. A window shown
// over the whole desktop has no title bar; while the header is revealed over
// it, its top 44 pixels belong to the header.
std::optional<std::pair<size_t, WindowZone>> window_at(const std::vector<WindowEntry>& windows,
                                                      std::optional<size_t> fullscreen, bool header_revealed,
                                                      float x, float y);

// For each window, whether nothing of it can be seen, so drawing it would
// change no pixel: minimized, wholly outside the W × H desktop, or, when
// window bodies are opaque, wholly under the windows above it (later in the
// list), alone or together.
std::vector<bool> unseen_windows(const std::vector<WindowEntry>& windows, float width, float height, bool opaque);

// The phone pixel of a display of the given size under a point of the
// window's body, the picture fitted whole and centred; none on the letterbox
// bands or for a body without room.
std::optional<std::pair<int32_t, int32_t>> body_point(const RectF& window, std::pair<uint32_t, uint32_t> display,
                                                      std::pair<float, float> point);

// The one display streamed: on the desktop page, the focused visible phone
// window's, else the topmost visible phone window's; none otherwise. A
// window waiting for a new display is not streamed.
std::optional<uint32_t> streamed_source(View view, const std::vector<WindowEntry>& windows,
                                        std::optional<size_t> focused);
// The displays of their own (not the session display's 0) that phone windows
// show and still have: those worth a connection.
std::vector<uint32_t> live_sources(const std::vector<WindowEntry>& windows);

// The topmost window that is not minimized.
std::optional<size_t> topmost_visible(const std::vector<WindowEntry>& windows);

// ---- the dock -------------------------------------------------------------------

// The strip the dock occupies; `icons` is the number of windows that have a
// dock icon (minimized ones included).
RectF dock_zone(const std::vector<WindowEntry>& windows, size_t icons, float width, float height);
// The dock steps aside for any visible maximized window and any visible
// window reaching into its strip.
bool dock_hidden(const std::vector<WindowEntry>& windows, size_t icons, float width, float height);

// ---- the app menu and app search --------------------------------------------------

inline constexpr float APP_MENU_WIDTH = 306;
// Top-left corner of the app menu opened at a point: 4 right of and below it,
// inside the window, never closer than 12 to the left or 52 to the top.
std::pair<float, float> app_menu_origin(std::pair<float, float> at, size_t shortcut_rows, bool with_note,
                                        float width, float height);

// How many result rows app search shows in a window this high: 2 … 7.
size_t search_rows(float height);

// The palette and search selections step with wrap-around at both ends.
size_t wrap_step(size_t selection, int32_t step, size_t count);

}  // namespace geometry

namespace compat {

// The window size (title bar included) that shows a display of w × h whole
// within an area; (720 × 420 + title) capped by the area for unknown sizes.
std::pair<float, float> window_size(float w, float h, float area_width, float area_height);

}  // namespace compat
