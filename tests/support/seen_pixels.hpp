#pragma once
// Reading a screenshot the way the eye does: the ground colour of an area,
// the contrast of the ink standing out from it (as the web accessibility
// guidelines count contrast), and the rows the ink occupies.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/palette.hpp"
#include "gui/element.hpp"

namespace seen {

struct Picture {
    std::vector<uint8_t> rgba;  // RGBA rows, top first
    int width = 0, height = 0;

    // The pixel, clamped to the picture.
    Rgba at(int x, int y) const {
        x = std::clamp(x, 0, width - 1), y = std::clamp(y, 0, height - 1);
        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 4;
        return {rgba[i] / 255.0f, rgba[i + 1] / 255.0f, rgba[i + 2] / 255.0f, 1};
    }
    // The colour most pixels of the area have: the ground the ink is on.
    Rgba ground(gui::Rect r) const {
        std::map<uint32_t, int> count;
        for (int y = int(r.y); y < int(r.y + r.height); ++y)
            for (int x = int(r.x); x < int(r.x + r.width); ++x) {
                const Rgba c = at(x, y);
                ++count[uint32_t(c.r * 255 + 0.5f) << 16 | uint32_t(c.g * 255 + 0.5f) << 8 | uint32_t(c.b * 255 + 0.5f)];
            }
        if (count.empty()) return at(int(r.x), int(r.y));
        auto most = std::max_element(count.begin(), count.end(), [](auto& a, auto& b) { return a.second < b.second; });
        return {float(most->first >> 16) / 255, float((most->first >> 8) & 255) / 255, float(most->first & 255) / 255, 1};
    }
    // Contrast as the eye meets it: the pixel standing out the most from
    // the ground of the area, against that ground.
    float seen_contrast(gui::Rect r) const {
        const Rgba g = ground(r);
        float best = 1;
        for (int y = int(r.y); y < int(r.y + r.height); ++y)
            for (int x = int(r.x); x < int(r.x + r.width); ++x) best = std::max(best, contrast_ratio(at(x, y), g));
        return best;
    }
    // The first and last rows of the area holding ink (a pixel at 2:1 or
    // more from the ground), or nothing.
    std::optional<std::pair<int, int>> ink_rows(gui::Rect r) const {
        const Rgba g = ground(r);
        std::optional<std::pair<int, int>> rows;
        for (int y = int(r.y); y < int(r.y + r.height); ++y)
            for (int x = int(r.x); x < int(r.x + r.width); ++x)
                if (contrast_ratio(at(x, y), g) >= 2) {
                    if (!rows) rows = std::pair{y, y};
                    rows->second = y;
                    break;
                }
        return rows;
    }
    // The row in the middle of the ink; far off when there is none.
    float ink_middle(gui::Rect r) const {
        auto rows = ink_rows(r);
        return rows ? (float(rows->first) + float(rows->second)) / 2 : -1000;
    }
};

// A ring gauge drawn in `g` (ring thickness `thickness`): the card inside
// the ring, and the contrast against it of the value arc 5 % along the
// sweep (drawn for any value from 5 % on, in the gauge's own colour).
struct Gauge {
    gui::Rect g;
    float thickness;
    float cx() const { return g.x + g.width / 2; }
    float cy() const { return g.y + g.height / 2; }
    float r() const { return g.width / 2 - 6; }
    Rgba card(const Picture& s) const { return s.at(int(cx()), int(cy() - r() + thickness + 4)); }
    float value_arc(const Picture& s) const {
        const float pi = 3.14159265f, a = 3 * pi / 4 + 0.05f * 3 * pi / 2;
        return contrast_ratio(s.at(int(cx() + r() * std::cos(a)), int(cy() + r() * std::sin(a))), card(s));
    }
};

// What a ring gauge drawn in `g` (at least a tenth of the way on when
// `has_value`) shows badly: its centre text under 4.5:1 against the card,
// its track at the top of the ring not showing (1.1:1: a faint guide), its
// value arc under 3:1. Empty when all read.
inline std::vector<std::string> gauge_faults(const Picture& s, gui::Rect g, float thickness, bool has_value) {
    std::vector<std::string> out;
    const Gauge gauge{g, thickness};
    const float cx = gauge.cx(), cy = gauge.cy();
    auto say = [&](const char* what, float ratio, float least) {
        if (ratio < least) out.push_back(std::string(what) + " at " + std::to_string(ratio) + ":1");
    };
    say("centre text", s.seen_contrast({cx - 18, cy - 10, 36, 20}), 4.5f);
    say("track", contrast_ratio(s.at(int(cx), int(cy - gauge.r())), gauge.card(s)), 1.1f);
    if (has_value) say("value arc", gauge.value_arc(s), 3.0f);
    return out;
}

}  // namespace seen
