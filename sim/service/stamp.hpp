#pragma once
// The capture-time stamp the simulated service paints into every video
// picture while its knob `stamp` exists, and where a reader finds it again on
// screen: the low 24 bits of the monotonic clock in milliseconds as a row of
// cells across the picture, most significant bit first, white for 1 and black
// for 0, with the same bits inverted in the row below, so a reader can tell a
// whole stamp from a picture caught while it changed. Only fractions of the
// picture are given: the reader sees it scaled.

#include <chrono>
#include <cstdint>

namespace capture_stamp {

constexpr int BITS = 24;
constexpr uint32_t MASK = (1u << BITS) - 1;

struct Cell {
    double x, y, width, height;  // fractions of the picture's width and height
};

// Cell `bit` (0: the most significant) of row 0 (the bits) or row 1 (inverted),
// with one cell's margin at either side.
constexpr Cell cell(int bit, int row) {
    constexpr double w = 1.0 / (BITS + 2), h = 0.05;
    return {w * (bit + 1), 0.70 + h * row, w, h};
}

// The monotonic clock in milliseconds, cut to the stamp's bits; the same
// clock in every process of this machine.
inline uint32_t now_ms() {
    const auto t = std::chrono::steady_clock::now().time_since_epoch();
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(t).count()) & MASK;
}

// Milliseconds from a stamp to `now`, both cut to the stamp's bits.
inline uint32_t age_ms(uint32_t stamp, uint32_t now) { return (now - stamp) & MASK; }

}  // namespace capture_stamp
