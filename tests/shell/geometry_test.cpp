// The desktop's geometry as tables: clamping, fitting a display, placement,
// hit-testing, pointer to phone pixel, the one-stream rule, the dock zone,
// the app menu's corner and app search's rows.

#include <gtest/gtest.h>

#include "shell/geometry.hpp"

namespace {

WindowEntry window(RectF r, WindowKind kind = WindowKind::PhoneApp, uint32_t source = 0, bool minimized = false) {
    WindowEntry w;
    w.rect = r;
    w.kind = kind;
    w.source = source;
    w.minimized = minimized;
    return w;
}

void expect_rect(const RectF& got, const RectF& want) {
    EXPECT_NEAR(got.x, want.x, 0.05f);
    EXPECT_NEAR(got.y, want.y, 0.05f);
    EXPECT_NEAR(got.width, want.width, 0.05f);
    EXPECT_NEAR(got.height, want.height, 0.05f);
}

}  // namespace

TEST(Geometry, ClampRectKeepsWindowsOffTheHeaderAndInsideTheMargin) {
    struct Case {
        const char* what;
        RectF in;
        float w, h, margin;
        RectF want;
    };
    const Case cases[] = {
        {"first cascade", {60, 70, 720, 420}, 1280, 800, 60, {60, 104, 720, 420}},
        {"second cascade", {84, 94, 720, 420}, 1280, 800, 60, {84, 104, 720, 420}},
        {"third cascade", {108, 118, 720, 420}, 1280, 800, 60, {108, 118, 720, 420}},
        {"portrait phone", {479.4f, 70, 321.2f, 732}, 1280, 800, 60, {479.4f, 104, 321.2f, 636}},
        {"too big", {0, 0, 5000, 5000}, 1280, 800, 60, {60, 104, 1160, 636}},
        {"too small", {500, 500, 10, 10}, 1280, 800, 60, {500, 500, 320, 220}},
        {"past the right edge", {2000, 300, 400, 300}, 1280, 800, 60, {820, 300, 400, 300}},
        {"margin 500 is 200", {0, 0, 400, 300}, 1280, 800, 500, {200, 244, 400, 300}},
        {"negative margin is 0", {-10, 0, 400, 300}, 1280, 800, -5, {0, 44, 400, 300}},
        {"smallest desktop", {100, 100, 400, 300}, 320, 220, 60, {60, 104, 320, 220}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_rect(geometry::clamp_rect(c.in, c.w, c.h, c.margin), c.want);
    }
}

TEST(Geometry, WindowSizeShowsTheDisplayWhole) {
    struct Case {
        float w, h, aw, ah;
        float want_w, want_h;
    };
    const Case cases[] = {
        {1080, 2340, 1280, 756, 1080 * (696.0f / 2340), 696 + 36},
        {2340, 1080, 1280, 756, 1256, 1080 * (1256.0f / 2340) + 36},
        {0, 0, 1280, 756, 720, 456},
        {0, 0, 500, 300, 476, 276},
        {100, 100, 300, 100, 220, 256},  // the body never counts below 320 × 220
    };
    for (const auto& c : cases) {
        auto [w, h] = compat::window_size(c.w, c.h, c.aw, c.ah);
        EXPECT_NEAR(w, c.want_w, 0.05f) << c.w << "x" << c.h;
        EXPECT_NEAR(h, c.want_h, 0.05f) << c.w << "x" << c.h;
    }
}

TEST(Geometry, NewWindowsCascadeAndPortraitOnesAreCentred) {
    struct Case {
        size_t n;
        std::optional<std::pair<uint32_t, uint32_t>> display;
        RectF want;  // after clamping into 1280 × 800 with the margin 60
    };
    const Case cases[] = {
        {0, std::nullopt, {60, 104, 720, 420}},
        {1, std::nullopt, {84, 104, 720, 420}},
        {2, std::nullopt, {108, 118, 720, 420}},
        {0, std::pair<uint32_t, uint32_t>{1080, 2340}, {(1280 - 321.23f) / 2, 104, 321.23f, 636}},
        {3, std::pair<uint32_t, uint32_t>{2340, 1080}, {60, 800 - 615.69f - 60, 1160, 615.69f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        expect_rect(geometry::clamp_rect(geometry::new_window_rect(c.n, c.display, 1280, 800), 1280, 800, 60), c.want);
    }
}

TEST(Geometry, WindowAtFindsTheTopmostVisibleWindowAndItsZone) {
    std::vector<WindowEntry> ws{window({100, 100, 400, 300}), window({300, 200, 400, 300}, WindowKind::FileManager),
                                window({0, 0, 2000, 2000}, WindowKind::Viewer, 0, true)};
    using Z = WindowZone;
    struct Case {
        float x, y;
        std::optional<std::pair<size_t, Z>> want;
    };
    const Case cases[] = {
        {150, 120, std::pair{size_t(0), Z::TitleBar}},
        {380, 110, std::pair{size_t(0), Z::Controls}},
        {365.9f, 110, std::pair{size_t(0), Z::TitleBar}},
        {350, 250, std::pair{size_t(1), Z::FilesBody}},
        {350, 220, std::pair{size_t(1), Z::TitleBar}},
        {150, 300, std::pair{size_t(0), Z::PhoneBody}},
        {100, 100, std::pair{size_t(0), Z::TitleBar}},  // left and top edges belong to the window
        {500, 150, std::nullopt},                       // the right edge does not
        {50, 50, std::nullopt},                         // minimized windows are not there
    };
    for (const auto& c : cases) {
        auto got = geometry::window_at(ws, std::nullopt, false, c.x, c.y);
        EXPECT_EQ(got, c.want) << c.x << "," << c.y;
    }

    std::vector<WindowEntry> full{window({0, 0, 1280, 800}, WindowKind::PhoneApp)};
    EXPECT_EQ(geometry::window_at(full, 0, false, 10, 10), (std::pair{size_t(0), Z::PhoneBody}));
    EXPECT_EQ(geometry::window_at(full, 0, true, 10, 10), std::nullopt);  // the revealed header takes it
    EXPECT_EQ(geometry::window_at(full, 0, true, 10, 44), (std::pair{size_t(0), Z::PhoneBody}));
}

TEST(Geometry, BodyPointMapsThroughTheLetterbox) {
    // Body 356 × 400 at (0, 80); a 1080 × 2400 display is scaled by 1/6 to
    // 180 × 400 and centred: 88 pixels of band on each side.
    const RectF w{0, 44, 356, 436};
    const std::pair<uint32_t, uint32_t> d{1080, 2400};
    using P = std::pair<int32_t, int32_t>;
    struct Case {
        float x, y;
        std::optional<P> want;
    };
    const Case cases[] = {
        {88, 80, P{0, 0}},        {268, 480, P{1080, 2400}}, {178, 280, P{540, 1200}},
        {87, 200, std::nullopt},  // the left band
        {269, 200, std::nullopt}, // the right band
        {178, 79, std::nullopt},  // the title bar
    };
    for (const auto& c : cases) EXPECT_EQ(geometry::body_point(w, d, {c.x, c.y}), c.want) << c.x << "," << c.y;

    // Halves are taken away from zero.
    const RectF one{0, 0, 1000, 1036};
    EXPECT_EQ(geometry::body_point(one, {1000, 1000}, {10.5f, 46.5f}), (P{11, 11}));
    EXPECT_EQ(geometry::body_point(one, {1000, 1000}, {10.4f, 46.4f}), (P{10, 10}));
    // No room, or no display size: nothing.
    EXPECT_EQ(geometry::body_point({0, 0, 300, 36}, d, {10, 30}), std::nullopt);
    EXPECT_EQ(geometry::body_point(w, {0, 0}, {178, 280}), std::nullopt);
}

TEST(Geometry, OnlyOneDisplayIsStreamed) {
    using K = WindowKind;
    auto lost = [](WindowEntry w) {
        w.lost = true;
        return w;
    };
    struct Case {
        const char* what;
        View view;
        std::vector<WindowEntry> windows;
        std::optional<size_t> focused;
        std::optional<uint32_t> want;
    };
    const RectF r{0, 0, 400, 300};
    const Case cases[] = {
        {"no windows", View::Desktop, {}, std::nullopt, std::nullopt},
        {"focused phone window", View::Desktop, {window(r, K::PhoneApp, 3), window(r, K::PhoneApp, 5)}, 0, 3},
        {"topmost without focus", View::Desktop, {window(r, K::PhoneApp, 3), window(r, K::PhoneApp, 5)}, std::nullopt, 5},
        {"focus on files", View::Desktop, {window(r, K::PhoneApp, 3), window(r, K::FileManager)}, 1, 3},
        {"focused one minimized", View::Desktop, {window(r, K::PhoneApp, 3), window(r, K::PhoneApp, 5, true)}, 1, 3},
        {"all minimized", View::Desktop, {window(r, K::PhoneApp, 3, true)}, 0, std::nullopt},
        {"only files and viewer", View::Desktop, {window(r, K::FileManager), window(r, K::Viewer)}, 0, std::nullopt},
        {"another page", View::Settings, {window(r, K::PhoneApp, 3)}, 0, std::nullopt},
        {"stale focus", View::Desktop, {window(r, K::PhoneApp, 7)}, 4, 7},
        {"focused one waiting for a display", View::Desktop, {window(r, K::PhoneApp, 3), lost(window(r, K::PhoneApp, 5))},
         1, 3},
        {"all waiting for a display", View::Desktop, {lost(window(r, K::PhoneApp, 5))}, 0, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(geometry::streamed_source(c.view, c.windows, c.focused), c.want) << c.what;
    // Connections are kept for the displays windows still have, minimized or
    // covered ones included; the session display's is always there.
    EXPECT_EQ(geometry::live_sources({window(r, K::PhoneApp, 3, true), lost(window(r, K::PhoneApp, 5)),
                                      window(r, K::PhoneApp, 0), window(r, K::FileManager), window(r, K::PhoneApp, 8)}),
              (std::vector<uint32_t>{3, 8}));
}

TEST(Geometry, DockStepsAsideForMaximizedAndOverlappingWindows) {
    // 1280 × 800, no windows: 8 items, 281 + 7 × 10 + 48 = 399 wide, top 714.
    RectF zone = geometry::dock_zone({}, 0, 1280, 800);
    expect_rect(zone, {440.5f, 714, 399, 80});
    // A window list without icons adds the second divider: one pixel and one spacing.
    std::vector<WindowEntry> one{window({60, 104, 400, 300})};
    EXPECT_FLOAT_EQ(geometry::dock_zone(one, 0, 1280, 800).width, 410);
    // Each icon adds 40 and a spacing; a visible files window adds the viewer button.
    EXPECT_FLOAT_EQ(geometry::dock_zone(one, 2, 1280, 800).width, 410 + 2 * 50);
    std::vector<WindowEntry> files{window({60, 104, 400, 300}, WindowKind::FileManager)};
    EXPECT_FLOAT_EQ(geometry::dock_zone(files, 0, 1280, 800).width, 410 + 50);
    // Narrower than 320 counts as 320.
    EXPECT_FLOAT_EQ(geometry::dock_zone({}, 0, 100, 100).x, 0);
    EXPECT_FLOAT_EQ(geometry::dock_zone({}, 0, 100, 100).width, 320);

    struct Case {
        const char* what;
        WindowEntry w;
        bool hidden;
    };
    WindowEntry maximized = window({14, 58, 400, 200});
    maximized.maximized = true;
    WindowEntry maximized_min = maximized;
    maximized_min.minimized = true;
    const Case cases[] = {
        {"far away", window({60, 104, 300, 300}), false},
        {"maximized", maximized, true},
        {"maximized but minimized", maximized_min, false},
        {"overlapping", window({500, 600, 300, 200}), true},
        {"minimized overlap", window({500, 600, 300, 200}, WindowKind::PhoneApp, 0, true), false},
    };
    for (const auto& c : cases) {
        std::vector<WindowEntry> ws{c.w};
        EXPECT_EQ(geometry::dock_hidden(ws, 0, 1280, 800), c.hidden) << c.what;
    }
    // The window's right edge exactly at the zone's left edge does not hide it.
    RectF z = geometry::dock_zone(one, 0, 1280, 800);
    std::vector<WindowEntry> edge{window({z.x - 400, 700, 400, 200})};
    EXPECT_FALSE(geometry::dock_hidden(edge, 0, 1280, 800));
    edge[0].rect.x += 0.5f;
    EXPECT_TRUE(geometry::dock_hidden(edge, 0, 1280, 800));
}

TEST(Geometry, AppMenuStaysInsideTheWindow) {
    struct Case {
        std::pair<float, float> at;
        size_t rows;
        bool note;
        std::pair<float, float> want;
    };
    const Case cases[] = {
        {{2000, 2000}, 1, false, {962, 532}},
        {{100, 100}, 1, false, {104, 104}},
        {{0, 0}, 1, false, {12, 52}},
        {{2000, 2000}, 3, false, {962, 800 - (90 + 4 + 226) - 12}},
        {{2000, 2000}, 1, true, {962, 800 - 280 - 12}},
    };
    for (const auto& c : cases) {
        auto got = geometry::app_menu_origin(c.at, c.rows, c.note, 1280, 800);
        EXPECT_FLOAT_EQ(got.first, c.want.first);
        EXPECT_FLOAT_EQ(got.second, c.want.second);
    }
}

TEST(Geometry, SearchRowsFollowTheWindowHeight) {
    const std::pair<float, size_t> cases[] = {{400, 5}, {100, 2}, {1000, 7}, {220, 2}, {316, 3}, {315, 2}};
    for (auto [h, rows] : cases) EXPECT_EQ(geometry::search_rows(h), rows) << h;
}

TEST(Geometry, SelectionsWrapAtBothEnds) {
    struct Case {
        size_t sel;
        int32_t step;
        size_t count, want;
    };
    const Case cases[] = {{0, -1, 5, 4}, {4, 1, 5, 0}, {2, -7, 5, 0}, {6, 1, 7, 0}, {3, 0, 0, 3}};
    for (const auto& c : cases) EXPECT_EQ(geometry::wrap_step(c.sel, c.step, c.count), c.want);
}

TEST(Geometry, UnseenWindowsAreThoseNothingOfWhichShows) {
    const RectF A{100, 100, 400, 300};
    struct Case {
        const char* what;
        std::vector<WindowEntry> windows;  // bottom first
        bool opaque;
        std::vector<bool> want;
    };
    const Case cases[] = {
        {"one window", {window(A)}, true, {false}},
        {"same spot: the lower one is hidden", {window(A), window(A), window(A)}, true, {true, true, false}},
        {"bodies see-through: all show", {window(A), window(A)}, false, {false, false}},
        {"a strip shows below the upper one", {window(A), window({100, 100, 400, 299})}, true, {false, false}},
        {"a lower window over a higher one is drawn",
         {window({150, 150, 100, 100}), window(A)}, true, {true, false}},
        {"covered by two windows together",
         {window(A), window({100, 100, 200, 300}), window({300, 100, 200, 300})}, true, {true, false, false}},
        {"two windows leave a gap", {window(A), window({100, 100, 199, 300}), window({300, 100, 200, 300})}, true,
         {false, false, false}},
        {"a minimized window covers nothing", {window(A), window(A, WindowKind::PhoneApp, 0, true)}, true,
         {false, true}},
        {"wholly off the desktop", {window({1300, 100, 400, 300}), window({-500, 100, 400, 300})}, true,
         {true, true}},
        {"partly off the desktop, the rest covered", {window({1000, 100, 400, 300}), window({900, 50, 380, 400})},
         true, {true, false}},
        {"an empty window", {window({100, 100, 0, 300})}, true, {true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(geometry::unseen_windows(c.windows, 1280, 800, c.opaque), c.want) << c.what;
}
