#pragma once
// The five colour themes, the process-wide theme number and the pure helpers
// the views share (colour mixing, label cutting). No drawing here: the
// toolkit side lives in src/gui.

#include <array>
#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

// RGBA, four floats in 0..1, straight (not premultiplied) alpha.
struct Rgba {
    float r = 0, g = 0, b = 0, a = 1;

    Rgba with_alpha(float alpha) const { return {r, g, b, alpha}; }
    bool operator==(const Rgba&) const = default;
};

// a + (b - a)·t on R, G and B; the alpha is a's.
Rgba mix(Rgba a, Rgba b, float t);

struct ThemePalette {
    const char* name;
    const char* label;
    Rgba backdrop_top;
    Rgba backdrop_bottom;
    Rgba bar;
    Rgba title_bar;
    Rgba window_body;
    Rgba surface;
    Rgba scrim;
    Rgba border;
    Rgba text;
    Rgba muted;
    Rgba accent;
    bool frosted;

    // The toolkit's own base look: light only for a bright wallpaper top.
    bool light_base() const { return backdrop_top.r + backdrop_top.g + backdrop_top.b > 1.5f; }
    // Marks drawn in the theme's ink over its cards and sheets, each strong
    // enough to stand out from them at 3:1 or more: the empty part of a
    // track, a meter, a gauge or a line, and the outline of a field, of a
    // button on a card and of a slider's knob.
    Rgba track() const;
    Rgba edge() const;
};

// Relative luminance and the contrast ratio of two colours (1 to 21), as
// the web accessibility guidelines define them; alpha is not looked at.
float luminance(Rgba c);
float contrast_ratio(Rgba a, Rgba b);
// `c` painted over the opaque `base`.
Rgba painted_over(Rgba base, Rgba c);
// The text colour for labels on a `fill` background: a near-black ink or
// white, whichever stands out more.
Rgba ink_on(Rgba fill);

extern const std::array<ThemePalette, 5> THEME_PALETTES;

// The theme number every view paints with. Written at start-up and when the
// theme setting changes; readers go through current_palette(), which takes it
// modulo 5 so no value can index outside the table.
extern std::atomic<std::size_t> CURRENT_PALETTE;

const ThemePalette& current_palette();
const ThemePalette& palette_at(std::size_t number);

// Theme name to theme number; unknown names (and the empty one) give 0.
std::size_t palette_index(std::string_view name);

// Cuts a label to fit max_width, estimating widths from the text size, and
// ends a cut label with "…".
std::string fit_label(std::string_view text, float size, float max_width);
