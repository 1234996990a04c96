// The chart canvases' geometry: what each program draws for the inputs the
// pages pass, including the edges (empty, zero, over the top, tiny canvases).

#include "panel/charts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string_view>

namespace {

using Kind = charts::Shape::Kind;
constexpr float PI = std::numbers::pi_v<float>;
constexpr Rgba RED{1, 0, 0, 1};
constexpr Rgba GREY{0.5f, 0.5f, 0.5f, 1};

size_t count(const charts::Drawing& d, Kind kind) {
    size_t n = 0;
    for (const auto& s : d) n += s.kind == kind;
    return n;
}

}  // namespace

TEST(ChartGauge, ArcsTrackGlowAndText) {
    struct Case {
        float percent, thickness;
        size_t lines;      // track, then glow and value when drawn
        float value_end;   // fraction of the sweep the value arc covers
        float track_width;
    };
    const Case cases[] = {
        {0, 6, 1, 0, 6},       {0.1f, 6, 1, 0, 6},    {50, 11, 3, 0.5f, 11},
        {150, 6, 3, 1, 6},     {-20, 6, 1, 0, 6},     {40, 0, 3, 0.4f, 2},
    };
    for (const auto& c : cases) {
        auto d = charts::Gauge{"x", RED, c.percent, c.thickness}.draw(78, 78);
        ASSERT_EQ(count(d, Kind::Line), c.lines) << c.percent;
        EXPECT_EQ(d[0].width, c.track_width);
        EXPECT_EQ(d[0].color, current_palette().track());
        ASSERT_EQ(d[0].points.size(), 49u);
        const float r = 78.0f / 2 - 6;
        // The track starts at lower left (135°) and ends at lower right (45°).
        EXPECT_NEAR(d[0].points.front().x, 39 + r * std::cos(3 * PI / 4), 1e-3);
        EXPECT_NEAR(d[0].points.front().y, 39 + r * std::sin(3 * PI / 4), 1e-3);
        EXPECT_NEAR(d[0].points.back().x, 39 + r * std::cos(PI / 4), 1e-3);
        if (c.lines == 3) {
            EXPECT_EQ(d[1].width, c.track_width + 6);
            EXPECT_EQ(d[1].color, RED.with_alpha(0.16f));
            EXPECT_EQ(d[2].color, RED);
            ASSERT_EQ(d[2].points.size(), 49u);
            const float end = 3 * PI / 4 + 3 * PI / 2 * c.value_end;
            EXPECT_NEAR(d[2].points.back().x, 39 + r * std::cos(end), 1e-3) << c.percent;
            EXPECT_NEAR(d[2].points.back().y, 39 + r * std::sin(end), 1e-3) << c.percent;
        }
        const auto& text = d.back();
        EXPECT_EQ(text.kind, Kind::Label);
        EXPECT_EQ(text.at, (charts::Point{39, 40}));
        EXPECT_EQ(text.text_size, 15);
    }
}

// The tracks are the theme's track colour; the faint guides that are white
// at a low alpha on the dark themes' cards (grid, the gauge's text) take the
// theme's text colour on the light theme's white cards, where white would
// not show.
TEST(ChartInk, TheLightThemeDrawsTheMarksInItsTextColour) {
    for (std::size_t theme = 0; theme < THEME_PALETTES.size(); ++theme) {
        CURRENT_PALETTE = theme;
        const ThemePalette& p = THEME_PALETTES[theme];
        SCOPED_TRACE(p.name);
        const bool light = std::string_view(p.name) == "light";
        const auto gauge = charts::Gauge{"36%", RED, 36, 6}.draw(78, 78);
        EXPECT_EQ(gauge.front().color, p.track()) << "track";
        EXPECT_EQ(gauge.back().color, (light ? p.text : Rgba{0.93f, 0.95f, 0.98f, 1})) << "text";
        const auto meter = charts::Meter{RED, 10}.draw(100, 6);
        EXPECT_EQ(meter.front().color, p.track()) << "meter track";
        EXPECT_EQ((charts::Segments{RED, 0, 0}.draw(100, 10).front().color), p.track()) << "unlit segment";
        const auto trend = charts::Trend{{1, 2}, RED, 10}.draw(100, 40);
        EXPECT_EQ(trend.front().color, (light ? p.text.with_alpha(0.12f) : Rgba{1, 1, 1, 0.06f})) << "grid";
        // The value colours are the page's own in every theme.
        EXPECT_EQ(gauge[2].color, RED);
        // Text and value against a white card: readable on the light theme.
        if (light) {
            const Rgba card{1, 1, 1, 1};
            EXPECT_GE(contrast_ratio(gauge.back().color, card), 4.5f);
        }
    }
    CURRENT_PALETTE = 0;
}

TEST(ChartGauge, RadiusOfSmallCanvases) {
    struct Case {
        float w, h, radius;
    };
    for (const auto& c : {Case{20, 20, 4}, Case{10, 10, 1}, Case{78, 40, 14}}) {
        auto d = charts::Gauge{"", RED, 0, 6}.draw(c.w, c.h);
        const auto p = d[0].points[24];  // the top of the ring, straight above the centre
        EXPECT_NEAR(c.h / 2 - p.y, c.radius, 1e-3) << c.w << "x" << c.h;
    }
}

TEST(ChartMeter, FillWidth) {
    struct Case {
        float percent, width;
        bool filled;
        float fill;
    };
    const Case cases[] = {{0.4f, 100, false, 0}, {1, 100, true, 1}, {50, 100, true, 50}, {250, 100, true, 100},
                          {-3, 100, false, 0},   {50, 0, false, 0}};
    for (const auto& c : cases) {
        auto d = charts::Meter{RED, c.percent}.draw(c.width, 8);
        ASSERT_EQ(d.size(), c.filled ? 2u : 1u) << c.percent;
        EXPECT_EQ(d[0].color, current_palette().track());
        EXPECT_EQ(d[0].radius, 4);
        if (c.filled) {
            EXPECT_FLOAT_EQ(d[1].size.x, c.fill);
            EXPECT_EQ(d[1].color, RED);
        }
    }
}

TEST(ChartSegments, LitCountColoursAndMarker) {
    struct Case {
        float level;
        int lit;
    };
    for (const auto& c : {Case{0.5f, 14}, Case{0.0179f, 1}, Case{1, 28}, Case{0, 0}, Case{3, 28}, Case{0.017f, 0}}) {
        auto d = charts::Segments{GREY, c.level, 0}.draw(280, 20);
        ASSERT_EQ(d.size(), 28u) << c.level;
        int lit = 0;
        for (const auto& s : d) lit += s.at.y == 0;
        EXPECT_EQ(lit, c.lit) << c.level;
    }
    auto all = charts::Segments{GREY, 1, 0}.draw(280, 20);
    const Rgba amber{0.98f, 0.76f, 0.28f, 1}, red{0.96f, 0.36f, 0.38f, 1};
    for (int i = 0; i < 28; ++i) EXPECT_EQ(all[i].color, i < 20 ? GREY : i < 25 ? amber : red) << i;
    EXPECT_EQ(all[1].at.x, 10);
    EXPECT_EQ(all[1].size.x, 8);
    EXPECT_FLOAT_EQ(all[1].radius, 3);

    auto unlit = charts::Segments{GREY, 0, 0}.draw(280, 20);
    EXPECT_FLOAT_EQ(unlit[0].at.y, 8.4f);
    EXPECT_EQ(unlit[0].color, current_palette().track());

    EXPECT_EQ((charts::Segments{GREY, 0, 0.005f}.draw(100, 10).size()), 28u);
    auto marked = charts::Segments{GREY, 0, 1}.draw(100, 10);
    ASSERT_EQ(marked.size(), 29u);
    EXPECT_EQ(marked.back().at.x, 98);
    EXPECT_EQ(marked.back().size.x, 2);
}

TEST(ChartProgress, ChunkBouncesWithThePhase) {
    auto at = [](float phase, float width = 200) {
        auto d = charts::Progress{phase, RED, true}.draw(width, 6);
        return d;
    };
    // 0.25 and 1.25 draw the same; -0.25 is 0.75.
    EXPECT_EQ(at(0.25f)[1].at.x, at(1.25f)[1].at.x);
    EXPECT_FLOAT_EQ(at(-0.25f)[1].at.x, at(0.75f)[1].at.x);
    EXPECT_FLOAT_EQ(at(0.5f)[1].at.x, 200 - 48);  // the far end at half a cycle
    EXPECT_FLOAT_EQ(at(0)[1].at.x, 0);
    EXPECT_EQ(at(0.1f, 50)[1].size.x, 24);
    EXPECT_EQ(at(0.1f, 1000)[1].size.x, 96);
    auto head = at(0.25f)[2];
    EXPECT_EQ(head.kind, Kind::Disc);
    EXPECT_FLOAT_EQ(head.radius, 5.4f);
    auto idle = charts::Progress{0.3f, RED, false}.draw(200, 6);
    ASSERT_EQ(idle.size(), 2u);
    EXPECT_FLOAT_EQ(idle[1].size.x, 0.45f * 48);
    EXPECT_EQ(idle[1].color, RED.with_alpha(0.45f));
}

TEST(ChartTrend, PointsAreaAndLastDot) {
    EXPECT_EQ((charts::Trend{{5}, RED, 10}.draw(100, 50).size()), 3u);  // the grid only

    auto flat = charts::Trend{{0, 0}, RED, 0}.draw(100, 50);
    ASSERT_EQ(flat.size(), 6u);
    const auto& line = flat[4];
    ASSERT_EQ(line.kind, Kind::Line);
    EXPECT_EQ(line.points, (std::vector<charts::Point>{{0, 49}, {100, 49}}));
    EXPECT_EQ(line.width, 2);

    auto d = charts::Trend{{10, 20, 40}, RED, 20}.draw(100, 50);
    const auto& area = d[3];
    ASSERT_EQ(area.kind, Kind::Area);
    EXPECT_EQ(area.color, RED.with_alpha(0.18f));
    EXPECT_EQ(area.points, (std::vector<charts::Point>{{0, 50}, {0, 25}, {50, 1}, {100, 1}, {100, 50}}));
    EXPECT_EQ(d[5].kind, Kind::Disc);
    EXPECT_EQ(d[5].at, (charts::Point{100, 1}));
    EXPECT_FLOAT_EQ(d[5].radius, 2.5f);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(d[i].points[0].y, 50 * 0.25f * static_cast<float>(i + 1));

    auto odd = charts::Trend{{NAN, -4}, RED, 10}.draw(10, 10);
    EXPECT_EQ(odd[4].points, (std::vector<charts::Point>{{0, 9}, {10, 9}}));
}

TEST(ChartFlow, AStartTheMiddleAndTheEnd) {
    charts::Flow flow{true, 0, 0, RED, GREY, {0.96f, 0.42f, 0.40f, 1}, true, true, false};
    auto start = flow.draw(102, 20);
    // Base, trace, start ring, head, arrowhead; no trail yet.
    ASSERT_EQ(start.size(), 5u);
    EXPECT_EQ(start[0].color, GREY);
    EXPECT_EQ(start[0].width, 2);
    EXPECT_EQ(start[1].points, (std::vector<charts::Point>{{2, 10}, {2, 10}}));
    EXPECT_EQ(start[2].kind, Kind::Ring);
    EXPECT_FLOAT_EQ(start[2].radius, 3);
    EXPECT_FLOAT_EQ(start[2].color.a, 0.35f);
    EXPECT_EQ(start[3].at, (charts::Point{2, 10}));
    EXPECT_FLOAT_EQ(start[4].color.a, 0.15f);

    flow.elapsed = 0.9f;
    auto arrived = flow.draw(102, 20);
    // Base, trace, four trail dots, head, arrival ring, arrowhead.
    ASSERT_EQ(arrived.size(), 9u);
    EXPECT_EQ(count(arrived, Kind::Disc), 5u);
    EXPECT_EQ(arrived[6].at, (charts::Point{100, 10}));
    EXPECT_EQ(arrived[7].kind, Kind::Ring);
    EXPECT_FLOAT_EQ(arrived[7].radius, 4);
    EXPECT_FLOAT_EQ(arrived[7].color.a, 0.45f);
    EXPECT_EQ(arrived[8].points[1], (charts::Point{96, 10}));
    EXPECT_FLOAT_EQ(arrived[8].points[0].x, 91.5f);

    flow.elapsed = 2;
    auto late = flow.draw(102, 20);
    EXPECT_EQ(count(late, Kind::Ring), 0u);
    EXPECT_EQ(late[6].at, (charts::Point{100, 10}));

    flow.rightward = false;
    flow.failed = true;
    auto back = flow.draw(102, 20);
    EXPECT_EQ(back[6].at, (charts::Point{2, 10}));
    EXPECT_EQ(back[6].color, (Rgba{0.96f, 0.42f, 0.40f, 1}));
    EXPECT_EQ(back.back().points[1], (charts::Point{6, 10}));

    charts::Flow idle{false, 0, 0.25f, RED, GREY, RED, false, true, false};
    auto faint = idle.draw(102, 20);
    ASSERT_EQ(faint.size(), 1u);
    EXPECT_EQ(faint[0].color, GREY);
    idle.linked = true;
    auto dot = idle.draw(102, 20);
    ASSERT_EQ(dot.size(), 3u);
    EXPECT_FLOAT_EQ(dot[1].at.x, 51);
}

TEST(ChartRadar, ShapesSweepAndBlips) {
    charts::Radar radar{0, RED, GREY, true};
    auto d = radar.draw(200, 200);
    // Rings, crosshair, 18 wedge slices, the sweep line, one halo (only the
    // third blip is lit at turn 0), three cores, the centre.
    EXPECT_EQ(d.size(), 29u);
    EXPECT_EQ(count(d, Kind::Area), 18u);
    EXPECT_FLOAT_EQ(d[2].radius, 98.5f);

    auto full = charts::Radar{1, RED, GREY, true}.draw(200, 200);
    ASSERT_EQ(full.size(), d.size());
    for (size_t i = 0; i < d.size(); ++i) {
        EXPECT_NEAR(d[i].at.x, full[i].at.x, 1e-2);
        EXPECT_NEAR(d[i].at.y, full[i].at.y, 1e-2);
        EXPECT_NEAR(d[i].color.a, full[i].color.a, 1e-4);
        for (size_t k = 0; k < d[i].points.size(); ++k) {
            EXPECT_NEAR(d[i].points[k].x, full[i].points[k].x, 1e-2);
            EXPECT_NEAR(d[i].points[k].y, full[i].points[k].y, 1e-2);
        }
    }

    // The first blip is brightest as the sweep reaches it and dark 1.15 rad later.
    auto blip_alpha = [](float sweep) {
        auto shapes = charts::Radar{sweep, RED, GREY, true}.draw(200, 200);
        for (const auto& s : shapes)
            if (s.kind == Kind::Disc && s.radius == 2.2f) return s.color.a;
        return -1.0f;
    };
    // Just past the blip, so rounding never puts the sweep a hair before it.
    const float on = (0.551f + PI / 2) / (2 * PI);
    EXPECT_NEAR(blip_alpha(on), 0.88f, 2e-3);
    EXPECT_NEAR(blip_alpha(on + 1.16f / (2 * PI)), 0.18f, 1e-3);

    auto still = charts::Radar{0.3f, RED, GREY, false}.draw(200, 200);
    EXPECT_EQ(still.size(), 9u);  // rings, crosshair, three cores, centre
    for (const auto& s : still)
        if (s.kind == Kind::Disc && s.radius == 2.2f) EXPECT_FLOAT_EQ(s.color.a, 0.18f);
}
