#pragma once
// The small charts the panel pages, the monitor window, the clipboard page
// and the pairing view draw: each is a record of inputs rebuilt at every view
// whose `draw` gives the shapes of one frame for a canvas of W × H logical
// pixels (x to the right, y down). Pure geometry: the GUI side paints the
// shapes (panel/ui/chart_view.hpp) and keeps nothing between frames.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/palette.hpp"

namespace charts {

struct Point {
    float x = 0, y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// One thing to paint, in drawing order.
struct Shape {
    enum class Kind : uint8_t {
        Line,    // open (or closed) polyline through `points`, `width` wide
        Area,    // polygon through `points`, filled
        Disc,    // filled circle at `at`, `radius`
        Ring,    // stroked circle at `at`, `radius`, `width` wide
        Box,     // filled rectangle `at` (top left), `size`, corner `radius`
        Label,   // `text` centred on `at`, `size` px
    };
    Kind kind = Kind::Line;
    Rgba color;
    std::vector<Point> points;
    bool closed = false;
    bool round = false;  // round caps and joins (lines)
    Point at;
    Point size;          // width, height (boxes)
    float radius = 0;
    float width = 0;
    std::string text;
    float text_size = 0;
    // A track's shape: a point where it shows and, beside it, a point of the
    // ground it sits on (what the picture checks compare).
    std::optional<std::pair<Point, Point>> shows;
};

using Drawing = std::vector<Shape>;

// min(max(v, lo), hi), in 32-bit floats.
float clamp(float v, float lo, float hi);
// The fractional part in 0..1, also for negative phases.
float fraction(float phase);
// 0 → 1 → 0 over one unit of phase.
float bounce(float phase);

// A ring gauge open at the bottom, filled to percent ÷ 100, with a centre text.
struct Gauge {
    std::string text;
    Rgba color;
    float percent = 0;
    float thickness = 6;
    Drawing draw(float width, float height) const;
};

// A horizontal bar filled to percent of its width.
struct Meter {
    Rgba color;
    float percent = 0;
    Drawing draw(float width, float height) const;
};

// A bar of 28 segments lit to `level` (0..1), amber and red at the top end,
// with a marker line at `marker` (0..1).
struct Segments {
    Rgba color;
    float level = 0;
    float marker = 0;
    Drawing draw(float width, float height) const;
};

// A busy strip: a chunk going back and forth once per unit of phase.
struct Progress {
    float phase = 0;
    Rgba color;
    bool active = false;
    Drawing draw(float width, float height) const;
};

// A line chart of samples, oldest first, with `max` at the top edge.
struct Trend {
    std::vector<float> samples;
    Rgba color;
    float max = 100;
    Drawing draw(float width, float height) const;
};

// A transfer travelling along a line between two ends, or an idle dot.
struct Flow {
    bool active = false;
    float elapsed = 0;  // seconds since the transfer started
    float phase = 0;    // idle clock
    Rgba color;
    Rgba track;
    Rgba fail_color;
    bool linked = false;
    bool rightward = true;
    bool failed = false;
    Drawing draw(float width, float height) const;
};

// A scanning radar: rings, crosshair, sweep with a fading wedge, three blips.
struct Radar {
    float sweep = 0;  // turns
    Rgba color;
    Rgba grid;
    bool scanning = false;
    Drawing draw(float width, float height) const;
};

}  // namespace charts
