#include "panel/charts.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace charts {

namespace {

constexpr float PI = std::numbers::pi_v<float>;

// The empty part of a gauge, a meter, a bar of segments or a line: the
// theme's track colour, which stands out from its cards.
Rgba track() { return current_palette().track(); }

// The charts' faint guides (grid lines, the marker): white at a low alpha
// lifts them off the dark cards of the dark themes; on the light theme's
// white cards white vanishes, and they take the theme's text colour
// instead, a little stronger.
Rgba white(float alpha) {
    const ThemePalette& p = current_palette();
    if (p.light_base()) return p.text.with_alpha(std::min(2 * alpha, 1.0f));
    return {1, 1, 1, alpha};
}

// The gauge's centre text: near white on a dark card, the theme's text
// colour on a light one.
Rgba gauge_text() {
    const ThemePalette& p = current_palette();
    return p.light_base() ? p.text : Rgba{0.93f, 0.95f, 0.98f, 1};
}

Shape line(std::vector<Point> points, Rgba color, float width, bool round = false) {
    Shape s;
    s.kind = Shape::Kind::Line;
    s.points = std::move(points);
    s.color = color;
    s.width = width;
    s.round = round;
    return s;
}

Shape area(std::vector<Point> points, Rgba color) {
    Shape s;
    s.kind = Shape::Kind::Area;
    s.points = std::move(points);
    s.color = color;
    return s;
}

Shape disc(Point at, float radius, Rgba color) {
    Shape s;
    s.kind = Shape::Kind::Disc;
    s.at = at;
    s.radius = radius;
    s.color = color;
    return s;
}

Shape ring(Point at, float radius, Rgba color, float width) {
    Shape s;
    s.kind = Shape::Kind::Ring;
    s.at = at;
    s.radius = radius;
    s.color = color;
    s.width = width;
    return s;
}

Shape box(float x, float y, float w, float h, float radius, Rgba color) {
    Shape s;
    s.kind = Shape::Kind::Box;
    s.at = {x, y};
    s.size = {w, h};
    s.radius = radius;
    s.color = color;
    return s;
}

Shape label(Point at, std::string text, float size, Rgba color) {
    Shape s;
    s.kind = Shape::Kind::Label;
    s.at = at;
    s.text = std::move(text);
    s.text_size = size;
    s.color = color;
    return s;
}

// The gauge's arc of fraction f: always 48 straight pieces from 135° on.
std::vector<Point> arc(float cx, float cy, float r, float f) {
    std::vector<Point> points;
    points.reserve(49);
    for (int i = 0; i <= 48; ++i) {
        float theta = 3 * PI / 4 + (3 * PI / 2) * f * static_cast<float>(i) / 48;
        points.push_back({cx + r * std::cos(theta), cy + r * std::sin(theta)});
    }
    return points;
}

// The pixel a point falls in, at its middle.
Point pixel(float x, float y) { return {std::floor(x) + 0.5f, std::floor(y) + 0.5f}; }

Shape showing(Shape s, Point ink, Point ground) {
    s.shows = std::pair{ink, ground};
    return s;
}

}  // namespace

float clamp(float v, float lo, float hi) {
    if (std::isnan(v)) return lo;
    return std::min(std::max(v, lo), hi);
}

float fraction(float phase) {
    if (!std::isfinite(phase)) return 0;
    float f = phase - std::trunc(phase) + 1;
    return f - std::trunc(f);
}

float bounce(float phase) {
    float p = fraction(phase);
    return p < 0.5f ? 2 * p : 2 * (1 - p);
}

Drawing Gauge::draw(float w, float h) const {
    Drawing d;
    const float cx = w / 2, cy = h / 2;
    const float r = std::max(std::min(w, h) / 2 - 6, 1.0f);
    const float t = std::max(thickness, 2.0f);
    const float f = clamp(percent / 100, 0, 1);
    // Where the track shows: halfway along its empty part, the card just
    // inside the ring beside it.
    const float theta = 3 * PI / 4 + (3 * PI / 2) * (f + 1) / 2;
    const float inner = r - t / 2 - 3;
    Shape track_arc = line(arc(cx, cy, r, 1), track(), t);
    if (f < 0.95f)
        track_arc = showing(std::move(track_arc), pixel(cx + r * std::cos(theta), cy + r * std::sin(theta)),
                            pixel(cx + inner * std::cos(theta), cy + inner * std::sin(theta)));
    d.push_back(std::move(track_arc));
    if (f > 0.001f) {
        d.push_back(line(arc(cx, cy, r, f), color.with_alpha(0.16f), t + 6));
        d.push_back(line(arc(cx, cy, r, f), color, t));
    }
    d.push_back(label({cx, cy + 1}, text, 15, gauge_text()));
    return d;
}

Drawing Meter::draw(float w, float h) const {
    const float w1 = std::max(w, 1.0f), h1 = std::max(h, 1.0f);
    const float fill = w1 * clamp(percent, 0, 100) / 100;
    Shape empty = box(0, 0, w1, h1, h1 / 2, track());
    // Halfway along the empty part, the ground just above the bar.
    const float mid = (std::max(fill, h1) + w1 - h1) / 2;
    if (w1 - fill > 2 * h1 + 4) empty = showing(std::move(empty), pixel(mid, h1 / 2), pixel(mid, -3));
    Drawing d{std::move(empty)};
    if (fill > 0.5f) d.push_back(box(0, 0, fill, h1, h1 / 2, color));
    return d;
}

Drawing Segments::draw(float w, float h) const {
    const float w1 = std::max(w, 1.0f), h1 = std::max(h, 1.0f);
    constexpr int COUNT = 28;
    const float step = w1 / COUNT;
    const float b = std::max(step - 2, 1.0f);
    const float r = std::min(b / 2.2f, 3.0f);
    const int lit = static_cast<int>(std::round(clamp(level, 0, 1) * COUNT));
    Drawing d;
    d.reserve(COUNT + 1);
    for (int i = 0; i < COUNT; ++i) {
        const float x = static_cast<float>(i) * step;
        if (i < lit) {
            const float p = static_cast<float>(i) / COUNT;
            Rgba c = p >= 0.86f ? Rgba{0.96f, 0.36f, 0.38f, 1} : p >= 0.68f ? Rgba{0.98f, 0.76f, 0.28f, 1} : color;
            d.push_back(box(x, 0, b, h1, r, c));
        } else {
            const float top = 0.42f * h1;
            Shape unlit = box(x, top, b, h1 - top, r, track());
            // The first and the last unlit segment, where the marker is not:
            // their middle and the card above them.
            const float middle = x + b / 2, at_marker = clamp(marker, 0, 1) * w1;
            if ((i == lit || i == COUNT - 1) && b >= 3 && top >= 4 && std::abs(middle - at_marker) > b)
                unlit = showing(std::move(unlit), pixel(middle, (top + h1) / 2), pixel(middle, top - 3));
            d.push_back(std::move(unlit));
        }
    }
    const float m = clamp(marker, 0, 1);
    if (m > 0.01f) d.push_back(box(std::min(w1 - 1, m * w1) - 1, 0, 2, h1, 0, white(0.55f)));
    return d;
}

Drawing Progress::draw(float w, float h) const {
    const float w1 = std::max(w, 1.0f), h1 = std::max(h, 1.0f);
    const float chunk = clamp(0.24f * w1, 24, 96);
    Shape empty = box(0, 0, w1, h1, h1 / 2, track());
    // Idle, the right end is empty: it and the ground above it.
    if (!active && w1 > chunk + 2 * h1) empty = showing(std::move(empty), pixel(w1 - h1 - 1, h1 / 2), pixel(w1 - h1 - 1, -3));
    Drawing d{std::move(empty)};
    if (active) {
        const float x = (w1 - chunk) * bounce(phase);
        d.push_back(box(x, 0, chunk, h1, h1 / 2, color));
        d.push_back(disc({x + chunk, h1 / 2}, 0.9f * h1, color));
    } else {
        d.push_back(box(0, 0, 0.45f * chunk, h1, h1 / 2, color.with_alpha(0.45f)));
    }
    return d;
}

Drawing Trend::draw(float w, float h) const {
    const float w1 = std::max(w, 1.0f), h1 = std::max(h, 1.0f);
    Drawing d;
    for (float at : {0.25f, 0.5f, 0.75f}) d.push_back(line({{0, at * h1}, {w1, at * h1}}, white(0.06f), 1));
    const size_t n = samples.size();
    if (n < 2) return d;
    const float step = w1 / static_cast<float>(std::max<size_t>(n - 1, 1));
    const float scale = std::max(max, 1.0f);
    std::vector<Point> points;
    points.reserve(n);
    for (size_t i = 0; i < n; ++i)
        points.push_back({static_cast<float>(i) * step, h1 - clamp(samples[i] / scale, 0, 1) * (h1 - 2) - 1});
    std::vector<Point> outline;
    outline.reserve(n + 2);
    outline.push_back({0, h1});
    outline.insert(outline.end(), points.begin(), points.end());
    outline.push_back({points.back().x, h1});
    d.push_back(area(std::move(outline), color.with_alpha(0.18f)));
    const Point last = points.back();
    d.push_back(line(std::move(points), color, 2));
    d.push_back(disc(last, 2.5f, color));
    return d;
}

Drawing Flow::draw(float w, float h) const {
    const float w1 = std::max(w, 1.0f), h1 = std::max(h, 1.0f);
    const float cy = h1 / 2;
    const Rgba c = failed ? fail_color : color;
    // The line between the two ends, 2 pixels on whole rows; where it shows
    // is a quarter from the end the idle dot is farther from.
    Shape rail = line({{2, std::round(cy)}, {w1 - 2, std::round(cy)}}, track, 2, true);
    const float dot = (w1 - 4) * bounce(phase) + 2, x = dot > w1 / 2 ? w1 / 4 : 3 * w1 / 4;
    if (!active && h1 >= 12) rail = showing(std::move(rail), pixel(x, std::round(cy) - 1), pixel(x, std::round(cy) - 6));
    Drawing d{std::move(rail)};
    if (active) {
        const float t = elapsed;
        const float p = clamp(t / 0.9f, 0, 1);
        const float e = p * p * (3 - 2 * p);
        const float from = rightward ? 2 : w1 - 2;
        const float to = rightward ? w1 - 2 : 2;
        const float span = to - from;
        const float head = from + span * e;
        d.push_back(line({{from, cy}, {head, cy}}, c.with_alpha(0.8f), 2, true));
        if (t < 0.45f) {
            const float q = t / 0.45f;
            d.push_back(ring({from, cy}, 7 * q + 3, c.with_alpha((1 - q) * 0.35f), 1.2f));
        }
        struct Dot {
            float lag, radius, alpha;
        };
        static constexpr Dot TRAIL[] = {{0.05f, 2.5f, 0.32f}, {0.10f, 2.15f, 0.25f}, {0.16f, 1.8f, 0.18f},
                                        {0.23f, 1.45f, 0.11f}};
        for (const auto& dot : TRAIL)
            if (e > dot.lag) d.push_back(disc({from + span * (e - dot.lag), cy}, dot.radius, c.with_alpha(dot.alpha)));
        d.push_back(disc({head, cy}, 3.4f, c));
        const float since = t - 0.9f;
        if (since >= 0 && since < 0.8f) {
            const float q = std::min(since / 0.8f, 1.0f);
            d.push_back(ring({to, cy}, 11 * q + 4, c.with_alpha((1 - q) * 0.45f), 1.2f));
        }
        const float dir = span >= 0 ? 1.0f : -1.0f;
        const float tip = to - 4 * dir;
        const float back = tip - 4.5f * dir;
        d.push_back(line({{back, cy - 4.5f}, {tip, cy}, {back, cy + 4.5f}}, c.with_alpha(0.55f * e + 0.15f), 1.6f, true));
    } else if (linked) {
        const float x = (w1 - 4) * bounce(phase) + 2;
        d.push_back(disc({x, cy}, 4.6f, c.with_alpha(0.12f)));
        d.push_back(disc({x, cy}, 2.3f, c.with_alpha(0.5f)));
    }
    return d;
}

Drawing Radar::draw(float w, float h) const {
    const float cx = w / 2, cy = h / 2;
    const float r = std::max(std::min(w, h), 1.0f) / 2 - 1.5f;
    const auto at = [&](float angle, float distance) {
        return Point{cx + distance * std::cos(angle), cy + distance * std::sin(angle)};
    };
    Drawing d;
    d.reserve(31);
    for (float k : {0.38f, 0.7f, 1.0f}) d.push_back(ring({cx, cy}, k * r, grid.with_alpha(0.18f), 1));
    d.push_back(line({{cx - r, cy}, {cx + r, cy}}, grid.with_alpha(0.05f), 1));
    d.push_back(line({{cx, cy - r}, {cx, cy + r}}, grid.with_alpha(0.05f), 1));
    const float a = sweep * 2 * PI - PI / 2;
    if (scanning) {
        for (int i = 0; i < 20; ++i) {
            const float f = static_cast<float>(i) / 20;
            const float alpha = std::pow(1 - f, 2.1f) * 0.52f;
            if (alpha < 0.006f) continue;
            const float next = 1.15f * static_cast<float>(i + 1) / 20;
            Shape slice = area({{cx, cy}, at(a - 1.15f * f, r), at(a - next, r)}, color.with_alpha(alpha));
            slice.closed = true;
            d.push_back(std::move(slice));
        }
        d.push_back(line({{cx, cy}, at(a, r)}, color.with_alpha(0.95f), 1.6f, true));
    }
    struct Blip {
        float angle, distance;
    };
    const Blip blips[] = {{0.55f, 0.62f * r}, {2.35f, 0.86f * r}, {3.9f, 0.46f * r}};
    for (const auto& blip : blips) {
        float b = 0;
        if (scanning) {
            float g = std::fmod(a - blip.angle, 2 * PI);
            if (g < 0) g += 2 * PI;
            b = clamp(1 - g / 1.15f, 0, 1);
        }
        const Point p = at(blip.angle, blip.distance);
        if (b > 0.02f) d.push_back(disc(p, 5.2f, color.with_alpha(0.26f * b)));
        d.push_back(disc(p, 2.2f, color.with_alpha(0.7f * b + 0.18f)));
    }
    d.push_back(disc({cx, cy}, 1.6f, grid.with_alpha(0.35f)));
    return d;
}

}  // namespace charts
