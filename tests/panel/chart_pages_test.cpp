// The chart canvases where the pages place them, rendered for real under X
// (Xvfb): the pairing page's radar (the sweep starting at twelve o'clock, the
// blip it has just reached flaring, standing still once the search rests),
// the clipboard page's transfer line, the microphone's segment bar and the
// now-playing progress strip. Each canvas is found where the frame placed it
// and its colours are sampled from the picture.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>

#include "app/view.hpp"
#include "clipboard/ui/clip_tab.hpp"
#include "gui/node.hpp"
#include "gui/testing.hpp"
#include "link/devices.hpp"
#include "gui/theme.hpp"
#include "support/session_env.hpp"

namespace {

constexpr float PI = std::numbers::pi_v<float>;

struct Picture {
    std::vector<uint8_t> rgba;
    int width = 0, height = 0;
    // A point outside the picture reads as no colour at all (NaN).
    Rgba at(float x, float y) const {
        const long px = std::lround(std::floor(x)), py = std::lround(std::floor(y));
        if (px < 0 || py < 0 || px >= width || py >= height) return {NAN, NAN, NAN, 1};
        const size_t i = (size_t(py) * size_t(width) + size_t(px)) * 4;
        return {rgba[i] / 255.0f, rgba[i + 1] / 255.0f, rgba[i + 2] / 255.0f, 1};
    }
};

// The largest difference of one colour channel.
float distance(Rgba a, Rgba b) { return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}); }

// How far a pixel went from the background towards a colour: 0 the
// background itself, 1 the colour (NaN off the picture).
float toward(Rgba pixel, Rgba colour, Rgba background) {
    return 1 - distance(pixel, colour) / std::max(distance(background, colour), 1e-3f);
}

void collect(const gui::Node& n, std::vector<gui::Rect>& out) {
    if (n.kind == gui::Element::Kind::Canvas) out.push_back(n.screen);
    for (const auto& c : n.children) collect(c.node(), out);
}

// The first canvas the frame placed with this height (and width, when given).
std::optional<gui::Rect> canvas_sized(const gui::Element& root, float height, std::optional<float> width = {}) {
    std::vector<gui::Rect> all;
    collect(root.node(), all);
    for (const auto& r : all)
        if (std::abs(r.height - height) < 0.5f && (!width || std::abs(r.width - *width) < 0.5f)) return r;
    return std::nullopt;
}

class ChartPages : public ::testing::Test {
protected:
    session_test::SettingsScope settings;
    size_t theme = CURRENT_PALETTE.load();
    App app = App::make_default(StartSwitches{}, Clock::now());

    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "no X display (DISPLAY unset): the pictures need Xvfb";
        CURRENT_PALETTE.store(0);
    }
    void TearDown() override { CURRENT_PALETTE.store(theme); }

    // The picture of a view at a window size, and the tree its frame laid out.
    Picture take(const std::function<gui::Element()>& view, gui::Size size, const std::string& name,
                 gui::Element& tree) {
        auto shots = gui::testing::Screenshots::open(size);
        EXPECT_TRUE(shots) << shots.error();
        const auto w = size_t(size.width), h = size_t(size.height);
        if (!shots) return {std::vector<uint8_t>(w * h * 4), int(w), int(h)};
        const std::string dir = std::string(VORN_BINARY_DIR) + "/screenshots";
        std::filesystem::create_directories(dir);
        auto pixels = (*shots)->take([&] { return tree = view(); }, dir + "/" + name + ".png");
        EXPECT_TRUE(pixels) << pixels.error();
        return {pixels ? *pixels : std::vector<uint8_t>(w * h * 4), int(w), int(h)};
    }
};

}  // namespace

TEST_F(ChartPages, ThePairingRadarSweepsFromTwelveAndItsBlipsFlare) {
    app.view = View::Pairing;
    const Rgba accent = current_palette().accent;
    // Sweep positions in turns: 0 points up; at the second the sweep has just
    // reached the first blip (at 0.55 rad).
    const float at_blip = (0.55f + PI / 2) / (2 * PI);
    struct Case {
        float sweep;
        bool searching;
        const char* name;
    };
    const Case cases[] = {{0, true, "radar-up"}, {at_blip, true, "radar-blip"}, {at_blip, false, "radar-resting"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.pairing_phase = c.sweep;
        app.scan_results.clear();
        app.registry.known.clear();
        app.scan_in_flight = false;
        if (!c.searching) {
            // Resting: the one phone found is a known one, the scan is 6 s old.
            devices::Seen seen;
            seen.serial = "KNOWN1";
            app.scan_results = {seen};
            devices::Known k;
            k.serial = "KNOWN1";
            app.registry.known = {k};
            app.scan_at = Clock::now() - std::chrono::seconds(6);
        }
        gui::Element tree;
        const Picture p = take([&] { return view(app); }, {1280, 800}, c.name, tree);
        const auto r = canvas_sized(tree, 54, 54);
        ASSERT_TRUE(r) << "no 54 × 54 radar on the page";
        const float cx = r->x + 27, cy = r->y + 27, R = 27 - 1.5f;
        auto point = [&](float angle, float d) { return p.at(cx + d * std::cos(angle), cy + d * std::sin(angle)); };
        // Lower left, half way out: no ring, blip, wedge or sweep there.
        const Rgba empty = point(2.0f, 0.5f * R);
        auto lit = [&](float angle, float d) { return toward(point(angle, d), accent, empty); };
        if (c.sweep == 0) {
            // The sweep line stands at twelve o'clock; three o'clock has only
            // the faint crosshair.
            EXPECT_GT(lit(-PI / 2, 0.8f * R), 0.6f) << "the sweep line points up";
            EXPECT_LT(lit(0, 0.8f * R), 0.3f);
            EXPECT_GT(lit(-PI / 2 - 0.3f, 0.8f * R), 0.2f) << "the wedge trails the sweep";
        } else if (c.searching) {
            // The blip the sweep reaches flares; the one it passed long ago
            // is a dim core that still shows.
            EXPECT_GT(lit(0.55f, 0.62f * R), 0.8f);
            EXPECT_LT(lit(2.35f, 0.86f * R), 0.45f);
            EXPECT_GT(lit(2.35f, 0.86f * R), 0.05f);
        } else {
            // Standing still: no sweep, no wedge, every blip dim.
            EXPECT_LT(lit(0.55f, 0.62f * R), 0.45f);
            EXPECT_GT(lit(0.55f, 0.62f * R), 0.05f);
            EXPECT_LT(lit(0.55f - 0.3f, 0.8f * R), 0.2f) << "no wedge behind the sweep";
        }
    }
}

TEST_F(ChartPages, TheClipboardLineCarriesTheTransferToItsEnd) {
    app.serial = "R58M";
    app.clip_sync = true;
    const Rgba accent = current_palette().accent;
    struct Case {
        clipsync::Direction direction;
        bool failed;
        Rgba colour;
        bool head_right;
    };
    const Case cases[] = {{clipsync::Direction::ToPc, false, accent, true},
                          {clipsync::Direction::ToPhone, true, cliptab::FAILURE, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failed ? "failed, to the phone" : "to the computer");
        // Two seconds in at every frame drawn: the comet has arrived and its
        // rings are gone.
        auto two_seconds_in = [&] {
            app.clip_flow_at = clipsync::Flow{clipsync::Clock::now() - std::chrono::seconds(2), c.direction, c.failed,
                                              clipkind::Kind::Text};
            return view_clipboard_tab(app);
        };
        gui::Element tree;
        const Picture p = take(two_seconds_in, {420, 800}, c.failed ? "flow-failed" : "flow", tree);
        const auto r = canvas_sized(tree, 26);
        ASSERT_TRUE(r) << "no transfer line on the page";
        const float cy = r->y + 13;
        const Rgba empty = p.at(r->x + r->width / 2, r->y + 3);
        EXPECT_GT(toward(p.at(r->x + r->width / 2, cy - 0.5f), c.colour, empty), 0.6f) << "the trace spans the line";
        const float head = c.head_right ? r->x + r->width - 3 : r->x + 2;
        EXPECT_GT(toward(p.at(head, cy - 2.5f), c.colour, empty), 0.8f) << "the head sits on the far end";
        const float start = c.head_right ? r->x + 3 : r->x + r->width - 4;
        EXPECT_LT(toward(p.at(start, cy - 2.5f), c.colour, empty), 0.3f) << "nothing left at the start";
    }
}

TEST_F(ChartPages, TheMicrophoneBarAndTheProgressStrip) {
    const Rgba accent = current_palette().accent;
    app.now_playing = media::NowPlaying{"com.music", "歌", "人", 1000, 1, true};
    // 180 wide: chunk L = 43.2. Playing at phase 0.25 the chunk sits in the
    // middle (68.4 to 111.6); paused, a stub of 0.45 L (19.4) at the left.
    struct Case {
        bool playing;
        float lit_at, dark_at;
        float least;  // how far towards the accent the lit part goes
    };
    const Case cases[] = {{true, 90, 10, 0.8f}, {false, 8, 90, 0.25f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.playing ? "playing" : "paused");
        app.now_playing->playing = c.playing;
        app.card_phases.second = 0.25f;
        gui::Element tree;
        const Picture p =
            take([&] { return view_peripherals_tab(app); }, {600, 2400}, c.playing ? "progress" : "progress-idle", tree);
        const auto strip = canvas_sized(tree, 6, 180);
        ASSERT_TRUE(strip) << "no progress strip on the card";
        const Rgba empty = p.at(strip->x + 90, strip->y - 4);
        EXPECT_GT(toward(p.at(strip->x + c.lit_at, strip->y + 3), accent, empty), c.least);
        // The rest is the track: nearer its own colour than the accent.
        const Rgba dark = p.at(strip->x + c.dark_at, strip->y + 3);
        EXPECT_LT(distance(dark, painted_over(empty, current_palette().track())), distance(dark, accent));

        // The microphone is off: 28 short unlit bars standing on the bottom edge.
        const auto bar = canvas_sized(tree, 38);
        ASSERT_TRUE(bar) << "no segment bar on the microphone card";
        const float step = bar->width / 28, x = bar->x + step * 3 + (step - 2) / 2;
        const Rgba top = p.at(x, bar->y + 0.2f * 38), bottom = p.at(x, bar->y + 0.8f * 38);
        EXPECT_GT(distance(bottom, top), 0.02f) << "the unlit bar is only 58 % high";
        EXPECT_LT(distance(top, p.at(x, bar->y - 3)), 0.02f) << "nothing above the unlit bar";
    }
}
