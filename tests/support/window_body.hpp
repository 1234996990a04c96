#pragma once
// The body of the first phone window the desktop opens (a portrait display,
// placed as the desktop places it) and whether it shows the phone's live
// picture: bright where the waiting body is dark, and moving.
// Include after the program's headers (Xlib's macros).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "shell/geometry.hpp"
#include "support/x_screen.hpp"

namespace xtest {

struct Body {
    int left = 0, top = 0, right = 0, bottom = 0;
};

inline Body first_window_body(const XScreen& screen) {
    const auto [width, height] = screen.size();
    const auto [W, H] = geometry::area({float(width), float(height)});
    const RectF rect = geometry::clamp_rect(geometry::new_window_rect(0, std::pair{1080u, 2340u}, W, H), W, H);
    return {int(rect.x) + 4, int(rect.y + geometry::TITLE) + 4, int(rect.x + rect.width) - 4,
            int(rect.y + rect.height) - 4};
}

// The body's pixels as RGB rows.
inline std::vector<uint8_t> body_rgb(const XScreen& screen, const Body& b) {
    int w = 0, h = 0;
    auto rgba = screen.grab(w, h);
    std::vector<uint8_t> out;
    for (int y = b.top; y < std::min(b.bottom, h); ++y)
        for (int x = b.left; x < std::min(b.right, w); ++x)
            out.insert(out.end(), &rgba[(size_t(y) * w + x) * 4], &rgba[(size_t(y) * w + x) * 4] + 3);
    return out;
}

// Two looks a moment apart differ, and neither is the plain waiting body.
inline bool body_live(const XScreen& screen, const Body& b) {
    auto picture = [](const std::vector<uint8_t>& rgb) {
        size_t bright = 0;
        for (size_t i = 0; i + 2 < rgb.size(); i += 3) bright += std::max({rgb[i], rgb[i + 1], rgb[i + 2]}) > 80;
        return bright * 2 > rgb.size() / 3;
    };
    const auto first = body_rgb(screen, b);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const auto second = body_rgb(screen, b);
    size_t differing = 0;
    for (size_t i = 0; i < std::min(first.size(), second.size()); ++i)
        differing += std::abs(int(first[i]) - int(second[i])) > 24;
    return differing > 200 && picture(first) && picture(second);
}

}  // namespace xtest
