// The real program under X (a private Xvfb) against a simulated phone with a
// dozen apps: the desktop shows the apps' labels (read back with OCR), the
// start-up launch list opens the first app in a window that shows the
// picture the phone draws for that app's own display, a click in the body
// reaches that display at the phone pixel under the pointer, and the
// window's close button closes the display on the phone. Screenshots go to
// build/screenshots/.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>

#include <fmt/format.h>

#include "base/palette.hpp"
#include "base/proc.hpp"
#include "gui/window.hpp"
#include "shell/compat.hpp"
#include "shell/geometry.hpp"
#include "support/desktop_run.hpp"
// After the program's headers (Xlib's macros).
#include "support/x_screen.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop_test::Desktop;
using xtest::find_window;
using xtest::near;
using xtest::XScreen;

constexpr const char* SERIAL = "SHELL01";

// The colour the simulated service paints a display of this app in (its
// FNV-1a hash picks it), as RGB.
std::array<int, 3> sim_colour(std::string_view name) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : name) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return {int(40 + (h & 0xff) % 160), int(40 + (h >> 8 & 0xff) % 160), int(40 + (h >> 16 & 0xff) % 160)};
}

// The component shown on a screen number, from the service's display
// table; empty when no row came within 10 s.
std::string component_on(const simtest::SimWorld& world, uint32_t source) {
    std::string component;
    Desktop::wait_for(
        [&] {
            if (auto row = world.display_row(SERIAL, source)) component = (*row)[6];
            return !component.empty();
        },
        10s);
    return component;
}

}  // namespace

TEST(ShellDesktop, AppsOpenInWindowsOnTheirOwnDisplays) {
    desktop_test::Xvfb x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    simtest::SimWorld world;
    world.add_phone(SERIAL, simtest::Kind::Usb, {.apps = 12});
    desktop_test::Home home;
    Desktop d(home, world, x.display(), {"VORN_LAUNCH=0"});

    // The launch list opens app 0 once the list arrived.
    ASSERT_TRUE(d.wait_err("[trace] window ", 40s)) << d.err();
    const auto opened_at = Desktop::Clock::now();
    std::smatch m;
    const std::string err = d.err();
    ASSERT_TRUE(std::regex_search(err, m, std::regex(R"(\[trace\] window \S+ source=(\d+) display=(-?\d+) (\S+))")))
        << err;
    const uint32_t source = uint32_t(std::stoul(m[1]));
    const int32_t display = std::stoi(m[2]);
    EXPECT_NE(source, 0u);
    EXPECT_GE(display, 0);
    EXPECT_EQ(m[3].str(), "竖屏");

    xtest::XConnection xd(x.display());
    auto found = xd.program_window(30s);
    ASSERT_TRUE(found) << "the program's window did not appear";
    XScreen screen(xd.get(), *found);

    // The display's component, from the service's display table.
    const std::string component = component_on(world, source);
    ASSERT_FALSE(component.empty());

    // Where the window is: a portrait display placed as the desktop places it.
    const auto [width, height] = screen.size();
    const auto [W, H] = geometry::area({float(width), float(height)});
    const RectF rect = geometry::clamp_rect(geometry::new_window_rect(0, std::pair{1080u, 2340u}, W, H), W, H);
    const float s = std::min(rect.width / 1080.0f, (rect.height - geometry::TITLE) / 2340.0f);
    const float ox = rect.x + (rect.width - 1080 * s) / 2, oy = rect.y + geometry::TITLE + (rect.height - geometry::TITLE - 2340 * s) / 2;

    // Within seconds the body shows the app's own display: the colour the
    // phone paints it in, sampled away from the counter digits and the moving
    // square.
    const auto colour = sim_colour(component);
    const std::pair<float, float> samples[] = {{0.5f, 0.85f}, {0.2f, 0.7f}, {0.8f, 0.95f}, {0.85f, 0.6f}};
    bool shown = false;
    std::string seen;
    while (!shown && Desktop::Clock::now() - opened_at < 15s) {
        int w = 0, h = 0;
        auto rgba = screen.grab(w, h);
        int hits = 0;
        seen.clear();
        for (auto [fx, fy] : samples) {
            const int px = int(ox + fx * 1080 * s), py = int(oy + fy * 2340 * s);
            const uint8_t* p = &rgba[(size_t(py) * w + px) * 4];
            hits += near(p, colour, 16);
            seen += fmt::format("({},{},{}) ", p[0], p[1], p[2]);
        }
        shown = hits == int(std::size(samples));
        if (!shown) std::this_thread::sleep_for(100ms);
    }
    screen.save("desktop-app-window.png");
    EXPECT_TRUE(shown) << "want " << colour[0] << "," << colour[1] << "," << colour[2] << " saw " << seen;

    // A click in the body reaches that display at the phone pixel under it.
    struct Case {
        float fx, fy;  // where in the picture, as fractions
    } cases[] = {{0.5f, 0.5f}, {0.25f, 0.1f}, {0.9f, 0.75f}};
    for (const auto& c : cases) {
        const int px = int(std::lround(ox + c.fx * 1080 * s)), py = int(std::lround(oy + c.fy * 2340 * s));
        const auto want = geometry::body_point(rect, {1080, 2340}, {float(px), float(py)});
        ASSERT_TRUE(want);
        // Independent of the code under test: the fraction of the display.
        EXPECT_NEAR(want->first, c.fx * 1080, 4);
        EXPECT_NEAR(want->second, c.fy * 2340, 4);
        const std::string line = fmt::format("-d {} tap {} {}", display, want->first, want->second);
        screen.click(px, py);
        EXPECT_TRUE(Desktop::wait_for(
            [&] {
                auto lines = world.log_lines(SERIAL, "input");
                return std::find(lines.begin(), lines.end(), line) != lines.end();
            },
            10s))
            << line << " not in " << testing::PrintToString(world.log_lines(SERIAL, "input"));
    }

    // The close button (the title bar's last control) closes the display.
    screen.click(int(rect.x + rect.width - 10 - 14), int(rect.y + geometry::TITLE / 2));
    EXPECT_TRUE(Desktop::wait_for(
        [&] {
            auto control = world.log_lines(SERIAL, "control");
            return std::find(control.begin(), control.end(), "screen close " + std::to_string(source)) != control.end();
        },
        10s))
        << testing::PrintToString(world.log_lines(SERIAL, "control")) << d.err();
    EXPECT_TRUE(d.wait_err("[trace] draw view=Desktop link_down=false windows=0", 10s)) << d.err();

    // The desktop shows the ten apps the phone launched most (the simulated
    // phone's usage counts put these ten first).
    std::this_thread::sleep_for(500ms);
    const std::string text = screen.read("desktop-ocr.png", 360);
    screen.save("desktop.png");
    const char* labels[] = {"相机", "时钟", "邮件", "天气", "笔记", "相册", "地图", "计算器", "音乐", "视频"};
    int read = 0;
    for (const char* label : labels) read += text.find(label) != std::string::npos;
    // OCR of 12 px glyphs under the icons: two of the ten may be misread
    // (邮 reads as 孝, 视 as 规).
    EXPECT_GE(read, int(std::size(labels)) - 2) << text;
    EXPECT_EQ(text.find("阅读"), std::string::npos) << "the eleventh app is not on the desktop";
}

// A window that shows the session display (the phone-side service's own
// display, here phone display 7) sends its clicks to that display, also while
// an app has a display of its own: the session display's id is read from
// the phone's display list, where the service's displays all carry its name.
TEST(ShellDesktop, ClicksInASessionDisplayWindowReachTheSessionDisplay) {
    desktop_test::Xvfb x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    simtest::SimWorld world;
    const std::string serial = "SHELL02";
    world.add_phone(serial, simtest::Kind::Usb, {.apps = 12});
    world.set(serial, "knob:display_id", "7");
    desktop_test::Home home;
    Desktop d(home, world, x.display());
    ASSERT_TRUE(d.wait_err("[trace] apps ", 40s)) << d.err();

    xtest::XConnection xd(x.display());
    auto found = xd.program_window(30s);
    ASSERT_TRUE(found) << "the program's window did not appear";
    XScreen screen(xd.get(), *found);
    const std::regex opened(R"(\[trace\] window \S+ source=(\d+) display=(-?\d+))");
    auto windows = [&] {
        std::vector<std::pair<uint32_t, int32_t>> out;
        const std::string err = d.err();
        for (std::sregex_iterator it(err.begin(), err.end(), opened), end; it != end; ++it)
            out.emplace_back(uint32_t(std::stoul((*it)[1])), std::stoi((*it)[2]));
        return out;
    };
    auto display_reads = [&] {
        size_t n = 0;
        for (const auto& argv : world.adb_calls(serial))
            n += std::find(argv.begin(), argv.end(), "dumpsys display") != argv.end();
        return n;
    };

    // The first desktop tile: the app opens on a display of its own.
    screen.click(20 + 64, 44 + 20 + 50);
    ASSERT_TRUE(Desktop::wait_for([&] { return windows().size() == 1; }, 20s)) << d.err();
    ASSERT_NE(windows()[0].first, 0u) << "the first app has its own display";
    ASSERT_NE(windows()[0].second, 7);
    // The desktop reads the phone's display list again now that the app's
    // display is on it.
    const size_t reads = display_reads();
    ASSERT_TRUE(Desktop::wait_for([&] { return display_reads() > reads; }, 25s));
    std::this_thread::sleep_for(1s);

    // The phone's answers to "screen new" turn unreadable: the second tile's
    // app opens on the session display.
    world.set(serial, "knob:malformed", "control:screen");
    screen.click(20 + 128 + 20 + 64, 44 + 20 + 50);
    ASSERT_TRUE(Desktop::wait_for([&] { return windows().size() == 2; }, 20s)) << d.err();
    EXPECT_EQ(windows()[1], (std::pair<uint32_t, int32_t>{0, 7})) << d.err();

    // A click in the middle of its body reaches display 7.
    const auto [width, height] = screen.size();
    const auto [W, H] = geometry::area({float(width), float(height)});
    const RectF rect = geometry::clamp_rect(geometry::new_window_rect(1, std::nullopt, W, H), W, H);
    const int px = int(rect.x + rect.width / 2), py = int(rect.y + geometry::TITLE + (rect.height - geometry::TITLE) / 2);
    const auto want = geometry::body_point(rect, {1280, 720}, {float(px), float(py)});
    ASSERT_TRUE(want);
    const std::string line = fmt::format("-d 7 tap {} {}", want->first, want->second);
    screen.click(px, py);
    EXPECT_TRUE(Desktop::wait_for(
        [&] {
            auto lines = world.log_lines(serial, "input");
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        },
        10s))
        << line << " not in " << testing::PrintToString(world.log_lines(serial, "input"));
    screen.save("desktop-session-window.png");
}

// A window opened long after the last picture of the session has not waited
// yet: its first picture may come late (here the phone starts every stream
// 2 s late) without the desktop taking the service for gone and restarting
// it under the window.
TEST(ShellDesktop, AWindowOpenedLateWaitsForItsFirstPicture) {
    desktop_test::Xvfb x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    simtest::SimWorld world;
    const std::string serial = "SHELL03";
    world.add_phone(serial, simtest::Kind::Usb, {.apps = 12});
    desktop_test::Home home;
    Desktop d(home, world, x.display());
    ASSERT_TRUE(d.wait_err("[trace] apps ", 40s)) << d.err();
    xtest::XConnection xd(x.display());
    auto found = xd.program_window(30s);
    ASSERT_TRUE(found) << "the program's window did not appear";
    XScreen screen(xd.get(), *found);

    // More than the watchdog's 8 s pass with no picture at all.
    std::this_thread::sleep_for(9s);
    world.set(serial, "knob:delay", "video 2000");
    const size_t published = Desktop::occurrences(d.err(), "[trace] publish ");
    screen.click(20 + 64, 44 + 20 + 50);
    ASSERT_TRUE(d.wait_err("[trace] window ", 20s)) << d.err();
    EXPECT_TRUE(Desktop::wait_for([&] { return Desktop::occurrences(d.err(), "[trace] publish ") > published; }, 30s))
        << d.err();
    EXPECT_EQ(d.err().find("lost its display"), std::string::npos) << d.err();
    EXPECT_EQ(d.err().find("正在重启手机端服务"), std::string::npos) << d.err();
}

// With no phone the program shows the pairing page, whose radar searches:
// the only thing on the page that keeps moving, so the pixels that change
// from one picture to the next outline it. Over a few turns of the sweep the
// first blip flares as the sweep reaches it and dims again behind it.
TEST(ShellDesktop, ThePairingRadarSweepsAndItsBlipsFlare) {
    desktop_test::Xvfb x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    simtest::SimWorld world;  // no phone at all
    desktop_test::Home home;
    const ThemePalette& theme = palette_at(0);
    Desktop d(home, world, x.display(), {"VORN_THEME=" + std::string(theme.name)});
    ASSERT_TRUE(d.wait_err("[trace] draw view=Pairing", 40s)) << d.err();

    xtest::XConnection xd(x.display());
    auto found = xd.program_window(30s);
    ASSERT_TRUE(found) << "the program's window did not appear";
    XScreen screen(xd.get(), *found);

    // The box of the pixels that changed over two and a half seconds (more
    // than one turn of the sweep); the page settles first (the QR code
    // arrives), so a box larger than the radar starts the watch again.
    struct Box {
        int x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
        int width() const { return x1 - x0 + 1; }
        int height() const { return y1 - y0 + 1; }
    };
    std::optional<Box> radar;
    std::vector<std::vector<uint8_t>> frames;
    int w = 0, h = 0;
    const auto give_up = Desktop::Clock::now() + 40s;
    while (!radar && Desktop::Clock::now() < give_up) {
        Box box;
        frames.clear();
        frames.push_back(screen.grab(w, h));
        const auto watch = Desktop::Clock::now();
        while (Desktop::Clock::now() - watch < 2500ms && box.width() <= 60) {
            std::this_thread::sleep_for(60ms);
            frames.push_back(screen.grab(w, h));
            const auto& a = frames[frames.size() - 2];
            const auto& b = frames.back();
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const size_t i = (size_t(y) * w + x) * 4;
                    if (std::abs(a[i] - b[i]) + std::abs(a[i + 1] - b[i + 1]) + std::abs(a[i + 2] - b[i + 2]) < 6) continue;
                    box = {std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x), std::max(box.y1, y)};
                }
        }
        if (box.x1 >= 0 && box.width() <= 60 && box.height() <= 60 && box.width() >= 44 && box.height() >= 44)
            radar = box;
    }
    screen.save("pairing-radar.png");
    ASSERT_TRUE(radar) << "no radar-sized moving area on the pairing page";

    // The first blip, at 0.55 rad and 0.62 R from the centre; the page just
    // left of the radar for the background.
    const float cx = (radar->x0 + radar->x1 + 1) / 2.0f, cy = (radar->y0 + radar->y1 + 1) / 2.0f, R = 25.5f;
    const int bx = int(std::floor(cx + 0.62f * R * std::cos(0.55f))), by = int(std::floor(cy + 0.62f * R * std::sin(0.55f)));
    auto colour = [&](const std::vector<uint8_t>& f, int px, int py) {
        const size_t i = (size_t(py) * w + px) * 4;
        return std::array<int, 3>{f[i], f[i + 1], f[i + 2]};
    };
    const std::array<int, 3> accent{int(theme.accent.r * 255), int(theme.accent.g * 255), int(theme.accent.b * 255)};
    auto gap = [](std::array<int, 3> a, std::array<int, 3> b) {
        return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
    };
    const auto page = colour(frames.front(), radar->x0 - 4, int(cy));
    // A blip is a disc: its centre and the four pixels around it light up
    // together, where a passing line lights a thin stroke only. It is at its
    // brightest for one frame a sweep, so only the blip is looked at, as
    // often as can be, over three sweeps (2.2 s each).
    float brightest = 0, dimmest = 1;
    const auto watch = Desktop::Clock::now();
    while (Desktop::Clock::now() - watch < 7s) {
        const auto f = screen.grab_area(bx - 1, by - 1, 3, 3);
        if (f.size() < 9 * 4) break;
        auto near = [&](int dx, int dy) {
            const size_t i = (size_t(1 + dy) * 3 + size_t(1 + dx)) * 4;
            return 1 - float(gap({f[i], f[i + 1], f[i + 2]}, accent)) / float(std::max(gap(page, accent), 1));
        };
        float disc = near(0, 0);
        for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) disc = std::min(disc, near(dx, dy));
        brightest = std::max(brightest, disc);
        dimmest = std::min(dimmest, near(0, 0));
    }
    EXPECT_GT(brightest, 0.6f) << "the blip flares when the sweep reaches it";
    EXPECT_LT(dimmest, 0.45f) << "and fades behind it";
    EXPECT_GT(dimmest, 0.05f) << "a dim core stays";
}

TEST(ShellDesktop, WindowsLyingUnderOthersAreNotDrawn) {
    desktop_test::Xvfb x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    simtest::SimWorld world;
    world.add_phone(SERIAL, simtest::Kind::Usb, {.apps = 12});
    desktop_test::Home home;
    // Three apps, each window maximized: they lie exactly on one another.
    Desktop d(home, world, x.display(), {"VORN_LAUNCH=0,1,2", "VORN_MAXIMIZE=1"});
    ASSERT_TRUE(d.wait_err("[trace] windows not drawn 2\n", 60s)) << d.err();

    // The one on top (the last opened) shows its own display's picture.
    const std::string err = d.err();
    const std::regex opened(R"(\[trace\] window \S+ source=(\d+) display=)");
    uint32_t top = 0;
    for (auto it = std::sregex_iterator(err.begin(), err.end(), opened); it != std::sregex_iterator(); ++it)
        top = uint32_t(std::stoul((*it)[1]));
    ASSERT_NE(top, 0u) << err;
    const std::string component = component_on(world, top);
    ASSERT_FALSE(component.empty());

    xtest::XConnection xd(x.display());
    auto found = xd.program_window(30s);
    ASSERT_TRUE(found) << "the program's window did not appear";
    XScreen screen(xd.get(), *found);
    const auto [width, height] = screen.size();
    const auto [W, H] = geometry::area({float(width), float(height)});
    const RectF rect = geometry::maximized_rect(W, H);
    const float s = std::min(rect.width / 1080.0f, (rect.height - geometry::TITLE) / 2340.0f);
    const float ox = rect.x + (rect.width - 1080 * s) / 2, oy = rect.y + geometry::TITLE + (rect.height - geometry::TITLE - 2340 * s) / 2;
    const auto colour = sim_colour(component);
    std::string seen;
    const bool shown = Desktop::wait_for(
        [&] {
            int w = 0, h = 0;
            auto rgba = screen.grab(w, h);
            const uint8_t* p = &rgba[(size_t(oy + 0.85f * 2340 * s) * w + size_t(ox + 0.5f * 1080 * s)) * 4];
            seen = fmt::format("({},{},{})", p[0], p[1], p[2]);
            return near(p, colour, 16);
        },
        10s);
    screen.save("desktop-covered-windows.png");
    EXPECT_TRUE(shown) << "want " << colour[0] << "," << colour[1] << "," << colour[2] << " saw " << seen;
}

namespace {

// Rows of saturated pixels at least `run` wide across a band of the picture:
// for each row y of the band, how many such runs it holds.
std::vector<int> icon_runs(const std::vector<uint8_t>& rgba, int w, int x0, int x1, int y0, int y1, int run) {
    std::vector<int> out;
    for (int y = y0; y < y1; ++y) {
        int runs = 0, length = 0;
        for (int x = x0; x < x1; ++x) {
            const uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
            const int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
            length = hi - lo >= 60 ? length + 1 : 0;
            if (length == run) ++runs;
        }
        out.push_back(runs);
    }
    return out;
}

}  // namespace

// A phone with a thousand apps: the open launcher builds the tiles of the
// rows in view, not a thousand, and still draws its grid of icons before
// and after the wheel has scrolled far down.
TEST(ShellDesktop, TheLauncherBuildsOnlyTheTilesInView) {
    desktop_test::Xvfb x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    simtest::SimWorld world;
    world.add_phone(SERIAL, simtest::Kind::Usb, {.apps = 1000});
    desktop_test::Home home;
    Desktop d(home, world, x.display(), {"VORN_MENU=launcher"});
    const std::string mark = "[trace] apps ";
    ASSERT_TRUE(Desktop::wait_for(
        [&] {
            const std::string err = d.err();
            const auto at = err.rfind(mark);
            return at != std::string::npos && std::stoi(err.substr(at + mark.size())) >= 1000;
        },
        180s))
        << d.err();
    ASSERT_TRUE(d.wait_err("[trace] launcher tiles built ", 60s)) << d.err();

    xtest::XConnection xd(x.display());
    auto found = xd.program_window(30s);
    ASSERT_TRUE(found) << "the program's window did not appear";
    XScreen screen(xd.get(), *found);
    const auto [width, height] = screen.size();
    // The card is 730 wide in the middle of the window; its grid shows about
    // five tiles across and four rows of them.
    const int left = (width - 730) / 2 + 14, right = left + 702;
    auto rows_of_icons = [&] {
        int w = 0, h = 0;
        const auto rgba = screen.grab(w, h);
        const auto runs = icon_runs(rgba, w, left, right, 0, h, 40);
        // Bands of rows holding five icons side by side.
        int bands = 0;
        bool in = false;
        for (int r : runs) {
            if (r >= 5 && !in) ++bands;
            in = r >= 5;
        }
        return bands;
    };
    int bands = 0;
    Desktop::wait_for([&] { return (bands = rows_of_icons()) >= 3; }, 20s);
    screen.save("launcher-thousand-apps.png");
    EXPECT_GE(bands, 3) << "rows of icons in the launcher";

    auto newest_built = [&] {
        const std::string err = d.err(), built = "[trace] launcher tiles built ";
        return std::stoul(err.substr(err.rfind(built) + built.size()));
    };
    EXPECT_GT(newest_built(), 0u);
    EXPECT_LE(newest_built(), 48u) << "tiles built for one frame";

    screen.wheel(width / 2, height / 2, 60);
    Desktop::wait_for([&] { return (bands = rows_of_icons()) >= 3; }, 20s);
    screen.save("launcher-thousand-apps-scrolled.png");
    EXPECT_GE(bands, 3) << "rows of icons after scrolling";
    const std::string err = d.err();
    const std::string built = "[trace] launcher tiles built ";
    // A frame that scrolled builds the rows in view again after the wheel
    // moved them: twice the rows in view at most.
    for (auto at = err.find(built); at != std::string::npos; at = err.find(built, at + 1))
        EXPECT_LE(std::stoul(err.substr(at + built.size())), 96u) << "tiles built for one frame";
}

// At rest with a phone, the periodic results (clipboard polls, the standby
// page, the display id) keep coming; those that bring nothing new are not
// drawn: the frames built for results stay put while such results pile up.
TEST(ShellDesktop, ResultsThatChangeNothingShownAreNotDrawn) {
    desktop_test::Xvfb x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    simtest::SimWorld world;
    world.add_phone(SERIAL, simtest::Kind::Usb, {.apps = 12});
    desktop_test::Home home;
    Desktop d(home, world, x.display());
    // (unseen, drawn) of the newest trace line.
    auto counts = [&]() -> std::optional<std::pair<size_t, size_t>> {
        const std::string err = d.err(), mark = "[trace] results unseen ";
        const auto at = err.rfind(mark);
        if (at == std::string::npos) return std::nullopt;
        std::smatch m;
        const std::string line = err.substr(at, err.find('\n', at) - at);
        if (!std::regex_search(line, m, std::regex(R"(unseen (\d+) drawn (\d+))"))) return std::nullopt;
        return std::pair{size_t(std::stoul(m[1])), size_t(std::stoul(m[2]))};
    };
    // Past start-up: on a loaded machine the service's start, the app list
    // and its icons may land well after the first results, each with news,
    // so the count is taken once the icons are in and five results in a row
    // drew nothing (a desktop that draws every result never gets there).
    ASSERT_TRUE(d.wait_err("[trace] icons decoded", 120s)) << d.err();
    std::optional<std::pair<size_t, size_t>> settled, now;
    ASSERT_TRUE(Desktop::wait_for(
        [&] {
            if (!(now = counts()) || now->first < 15) return false;
            if (!settled || now->second != settled->second) settled = now;
            return now->first >= settled->first + 5;
        },
        120s))
        << d.err();
    settled = now;
    std::optional<std::pair<size_t, size_t>> later;
    ASSERT_TRUE(Desktop::wait_for([&] { return (later = counts()) && later->first >= settled->first + 10; }, 120s))
        << d.err();
    // An occasional result with news in it may still come.
    EXPECT_LE(later->second - settled->second, 3u) << "frames built for results while " << later->first - settled->first
                                                   << " results changed nothing shown";
}

// The program on an X server of its own against a phone with a dozen apps,
// its window found once the app list came.
struct OnTheDesktop {
    explicit OnTheDesktop(const std::string& screen = "1280x800x24") : x(screen) {}
    desktop_test::Xvfb x;
    simtest::SimWorld world;
    desktop_test::Home home;
    std::optional<Desktop> d;
    std::optional<xtest::XConnection> xd;
    std::optional<Window> window;
    // False (with the test's failure said) when a step did not come.
    bool start(const std::string& serial) {
        if (x.display().empty()) return false;
        world.add_phone(serial, simtest::Kind::Usb, {.apps = 12});
        d.emplace(home, world, x.display());
        if (!d->wait_err("[trace] apps ", 40s)) return false;
        xd.emplace(x.display());
        window = xd->program_window(30s);
        return window.has_value();
    }
};

// Without a window manager the window stays where it was made (here not at
// the screen's corner), not maximized though it asked to be: the status does
// not claim it was (nor goes fullscreen from it), and a click on the dock's
// launcher button lands on that button and opens the launcher.
TEST(ShellDesktop, AClickWithoutAWindowManagerLandsUnderThePointer) {
    OnTheDesktop on("1600x1000x24");
    ASSERT_TRUE(on.start("SHELL05")) << (on.d ? on.d->err() : "Xvfb did not start");
    Desktop& d = *on.d;
    XScreen screen(on.xd->get(), *on.window);
    int left = 0, top = 0;
    Window child;
    XTranslateCoordinates(on.xd->get(), *on.window, DefaultRootWindow(on.xd->get()), 0, 0, &left, &top, &child);
    ASSERT_TRUE(left > 0 && top > 0) << "the window sits at the screen's corner: " << left << "," << top;

    // The dock's pill is centred at the bottom: 14 px of padding, then the
    // system button (40 px), 10 px of room and the launcher button (40 px).
    const auto [width, height] = screen.size();
    const float pill = 14 + 40 + 10 + 40 + 10 + 1 + 5 * (10 + 40) + 14;
    const int launcher_x = int((float(width) - pill) / 2 + 14 + 40 + 10 + 20);
    const int launcher_y = height - 16 - 30;
    const std::string opened = "[trace] launcher tiles built ";
    EXPECT_FALSE(d.wait_err(opened, 1s)) << "the launcher was open before the click";
    // The window settled (its apps drawn) and never counted as maximized.
    ASSERT_TRUE(d.wait_err("[trace] presented ", 30s)) << d.err();
    EXPECT_EQ(d.err().find("最大化"), std::string::npos) << d.err();
    EXPECT_EQ(screen.size(), (std::pair{width, height}));
    screen.click(launcher_x, launcher_y);
    EXPECT_TRUE(d.wait_err(opened, 10s)) << d.err();
    screen.save("click-without-window-manager.png");
}

// adb that stops answering while the phone is in use: the header says so
// (the pairing page's words) until adb answers again.
TEST(ShellDesktop, AnAdbThatStopsAnsweringIsSaidInTheHeader) {
    OnTheDesktop on;
    ASSERT_TRUE(on.start("SHELL06")) << (on.d ? on.d->err() : "Xvfb did not start");
    XScreen screen(on.xd->get(), *on.window);
    const int width = screen.size().first;
    auto header = [&] { return screen.read("adb-silent-header.png", width, int(geometry::HEADER)); };
    EXPECT_EQ(header().find("应答"), std::string::npos) << header();

    const fs::path hang = on.world.home() / "knobs/hang";
    fs::create_directories(hang.parent_path());
    std::ofstream(hang) << "";
    struct Unhang {
        fs::path path;
        ~Unhang() {
            std::error_code ec;
            fs::remove(path, ec);
        }
    } unhang{hang};
    // A poll of the phone meets adb's time-out (at most 20 s) within 15 s.
    std::string said;
    EXPECT_TRUE(Desktop::wait_for([&] { return (said = header()).find("应答") != std::string::npos; }, 60s)) << said;
    screen.save("adb-silent-desktop.png");

    fs::remove(hang);
    EXPECT_TRUE(Desktop::wait_for([&] { return (said = header()).find("应答") == std::string::npos; }, 45s)) << said;
}
