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
#include <map>
#include <regex>

#include <fmt/format.h>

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

// The program's window once it is mapped.
std::optional<Window> program_window(Display* xd) {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    std::optional<Window> found;
    Desktop::wait_for([&] { return (found = find_window(xd, DefaultRootWindow(xd))).has_value(); }, 30s);
    return found;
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

    Display* xd = XOpenDisplay(x.display().c_str());
    ASSERT_NE(xd, nullptr);
    const auto found = program_window(xd);
    ASSERT_TRUE(found);
    XScreen screen(xd, *found);

    // The display's component, from the service's display table.
    const std::string component = component_on(world, source);
    ASSERT_FALSE(component.empty());

    // Where the window is: a portrait display placed as the desktop places it.
    const auto [width, height] = screen.size();
    const auto [W, H] = geometry::area({float(width), float(height)});
    const RectF rect = geometry::clamp_rect(geometry::new_window_rect(0, std::pair{1080u, 2340u}, W, H), W, H);
    const float s = std::min(rect.width / 1080.0f, (rect.height - geometry::TITLE) / 2340.0f);
    const float ox = rect.x + (rect.width - 1080 * s) / 2, oy = rect.y + geometry::TITLE + (rect.height - geometry::TITLE - 2340 * s) / 2;

    // Within 3 s the body shows the app's own display: the colour the phone
    // paints it in, sampled away from the counter digits and the moving square.
    const auto colour = sim_colour(component);
    const std::pair<float, float> samples[] = {{0.5f, 0.85f}, {0.2f, 0.7f}, {0.8f, 0.95f}, {0.85f, 0.6f}};
    bool shown = false;
    std::string seen;
    while (!shown && Desktop::Clock::now() - opened_at < 3s) {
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
    // OCR of 12 px glyphs: one of the ten may be misread (邮 reads as 孝).
    EXPECT_GE(read, int(std::size(labels)) - 1) << text;
    EXPECT_EQ(text.find("阅读"), std::string::npos) << "the eleventh app is not on the desktop";
    XCloseDisplay(xd);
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

    Display* xd = XOpenDisplay(x.display().c_str());
    ASSERT_NE(xd, nullptr);
    const auto found = program_window(xd);
    ASSERT_TRUE(found);
    XScreen screen(xd, *found);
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
    XCloseDisplay(xd);
}
