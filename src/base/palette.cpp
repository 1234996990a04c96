#include "base/palette.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/text.hpp"

// The secondary text (`muted`) is opaque and close to the ink: captions of
// 11 and 12 pixels, their strokes smoothed at the edges, come out much
// fainter than their colour, and a fainter muted left them near 3.5:1.
const std::array<ThemePalette, 5> THEME_PALETTES = {{
    {"frost", "磨砂透明",
     {0.071f, 0.106f, 0.149f, 1}, {0.145f, 0.22f, 0.31f, 1}, {0.082f, 0.118f, 0.157f, 1},
     {0.125f, 0.168f, 0.208f, 1}, {0.055f, 0.078f, 0.102f, 1}, {0.173f, 0.216f, 0.259f, 1},
     {0.024f, 0.039f, 0.059f, 0.4f}, {0.82f, 0.91f, 1, 0.2f}, {0.95f, 0.97f, 1, 1},
     {0.86f, 0.91f, 0.97f, 1}, {0.45f, 0.82f, 1, 1}, true},
    {"blue", "深海蓝",
     {0.043f, 0.075f, 0.145f, 1}, {0.075f, 0.196f, 0.36f, 1}, {0.031f, 0.055f, 0.094f, 0.95f},
     {0.075f, 0.11f, 0.17f, 1}, {0.035f, 0.06f, 0.094f, 1}, {0.055f, 0.085f, 0.132f, 0.97f},
     {0.012f, 0.024f, 0.047f, 0.72f}, {0.62f, 0.76f, 1, 0.14f}, {0.91f, 0.93f, 0.96f, 1},
     {0.82f, 0.87f, 0.94f, 1}, {0.2f, 0.55f, 0.96f, 1}, false},
    {"graphite", "石墨灰",
     {0.075f, 0.078f, 0.084f, 1}, {0.145f, 0.152f, 0.163f, 1}, {0.055f, 0.058f, 0.063f, 0.95f},
     {0.102f, 0.108f, 0.118f, 1}, {0.055f, 0.058f, 0.063f, 1}, {0.105f, 0.11f, 0.118f, 0.97f},
     {0.02f, 0.022f, 0.025f, 0.72f}, {1, 1, 1, 0.1f}, {0.93f, 0.935f, 0.94f, 1},
     {0.84f, 0.85f, 0.87f, 1}, {0.55f, 0.66f, 0.82f, 1}, false},
    {"industrial", "工业科技黄",
     {0.062f, 0.06f, 0.052f, 1}, {0.118f, 0.108f, 0.086f, 1}, {0.047f, 0.045f, 0.039f, 0.96f},
     {0.098f, 0.09f, 0.072f, 1}, {0.043f, 0.041f, 0.035f, 1}, {0.088f, 0.082f, 0.067f, 0.97f},
     {0.016f, 0.015f, 0.012f, 0.72f}, {1, 0.8f, 0.2f, 0.1f}, {0.95f, 0.94f, 0.9f, 1},
     {0.88f, 0.85f, 0.74f, 1}, {1, 0.74f, 0.12f, 1}, false},
    {"light", "清白",
     {0.965f, 0.973f, 0.984f, 1}, {0.855f, 0.894f, 0.945f, 1}, {1, 1, 1, 0.95f},
     {0.925f, 0.941f, 0.961f, 1}, {1, 1, 1, 1}, {1, 1, 1, 0.97f},
     {0.09f, 0.12f, 0.17f, 0.38f}, {0.1f, 0.14f, 0.22f, 0.1f}, {0.11f, 0.13f, 0.18f, 1},
     {0.17f, 0.2f, 0.26f, 1}, {0.15f, 0.39f, 0.9f, 1}, false},
}};

std::atomic<std::size_t> CURRENT_PALETTE{0};

// White over the dark themes' cards, the theme's ink over the light one's:
// at these strengths the lightest card of each theme is 3.5:1 or more from
// a track and an edge (a weaker veil, a tenth or so, was 1.2 to 1.5:1).
Rgba ThemePalette::track() const { return light_base() ? text.with_alpha(0.6f) : Rgba{1, 1, 1, 0.5f}; }
Rgba ThemePalette::edge() const { return light_base() ? text.with_alpha(0.55f) : Rgba{1, 1, 1, 0.45f}; }

const ThemePalette& palette_at(std::size_t number) { return THEME_PALETTES[number % THEME_PALETTES.size()]; }

const ThemePalette& current_palette() { return palette_at(CURRENT_PALETTE.load(std::memory_order_relaxed)); }

float luminance(Rgba c) {
    auto linear = [](float v) {
        v = std::clamp(v, 0.0f, 1.0f);
        return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
    };
    return 0.2126f * linear(c.r) + 0.7152f * linear(c.g) + 0.0722f * linear(c.b);
}

float contrast_ratio(Rgba a, Rgba b) {
    const float la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05f) / (std::min(la, lb) + 0.05f);
}

Rgba painted_over(Rgba base, Rgba c) {
    return {base.r + (c.r - base.r) * c.a, base.g + (c.g - base.g) * c.a, base.b + (c.b - base.b) * c.a, 1};
}

Rgba ink_on(Rgba fill) {
    constexpr Rgba DARK{0.04f, 0.06f, 0.1f, 1}, WHITE{1, 1, 1, 1};
    return contrast_ratio(DARK, fill) >= contrast_ratio(WHITE, fill) ? DARK : WHITE;
}

Rgba mix(Rgba a, Rgba b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a};
}

namespace {

// Surrounding white space as Unicode defines it, so a theme name pasted with
// a no-break or ideographic space still matches.
std::string_view trim(std::string_view s) { return text::trim_unicode(s); }

}  // namespace

std::size_t palette_index(std::string_view name) {
    name = trim(name);
    for (std::size_t i = 0; i < THEME_PALETTES.size(); ++i) {
        std::string_view key = THEME_PALETTES[i].name;
        if (key.size() != name.size()) continue;
        bool same = true;
        for (std::size_t k = 0; k < key.size() && same; ++k)
            same = std::tolower(static_cast<unsigned char>(name[k])) == key[k];
        if (same) return i;
    }
    return 0;
}

namespace {

// Length in bytes of the UTF-8 sequence that starts with `lead`; a stray
// continuation byte counts as one so a broken text still advances.
std::size_t utf8_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

}  // namespace

std::string fit_label(std::string_view text, float size, float max_width) {
    auto width_of = [size](std::string_view ch) {
        unsigned char c = static_cast<unsigned char>(ch[0]);
        if (c >= 0x80) return size;
        return c == ' ' ? 0.30f * size : 0.56f * size;
    };
    auto next = [&](std::size_t at) { return std::min(text.size(), at + utf8_length(text[at])); };

    float total = 0;
    for (std::size_t i = 0; i < text.size(); i = next(i)) total += width_of(text.substr(i, 1));
    if (total <= max_width) return std::string(text);

    std::size_t kept = 0;
    float running = 0;
    for (std::size_t i = 0; i < text.size(); i = next(i)) {
        running += width_of(text.substr(i, 1));
        if (running + size > max_width) break;
        kept = next(i);
    }
    return std::string(text.substr(0, kept)) + "…";
}
