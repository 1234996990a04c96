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
#include <sstream>

#include <fmt/format.h>

#include "base/proc.hpp"
#include "gui/window.hpp"
#include "shell/compat.hpp"
#include "shell/geometry.hpp"
#include "support/desktop_run.hpp"

// After the program's headers: Xlib's macros (Status, None, Bool) would
// rewrite them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop_test::Desktop;

const char* TITLE = "Orvane · Android Vorn";
constexpr const char* SERIAL = "SHELL01";

fs::path shots() {
    fs::path dir = fs::path(VORN_BINARY_DIR) / "screenshots";
    fs::create_directories(dir);
    return dir;
}

std::optional<std::string> utf8_property(Display* d, Window w, const char* name) {
    Atom prop = XInternAtom(d, name, False), type = XInternAtom(d, "UTF8_STRING", False);
    Atom got;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, prop, 0, 1024, False, type, &got, &format, &count, &after, &data) != Success || !data)
        return std::nullopt;
    std::string s(reinterpret_cast<char*>(data), count);
    XFree(data);
    return s;
}

std::optional<Window> find_window(Display* d, Window w) {
    if (auto name = utf8_property(d, w, "_NET_WM_NAME"); name && *name == TITLE) return w;
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < n && !found; ++i) found = find_window(d, kids[i]);
    if (kids) XFree(kids);
    return found;
}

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

// The program's window on the test's X server.
class XScreen {
public:
    XScreen(Display* d, Window w) : d_(d), w_(w) {}

    std::pair<int, int> size() const {
        XWindowAttributes at{};
        XGetWindowAttributes(d_, w_, &at);
        return {at.width, at.height};
    }
    // The window's pixels as RGBA rows, top first.
    std::vector<uint8_t> grab(int& width, int& height) const {
        std::tie(width, height) = size();
        XImage* img = XGetImage(d_, w_, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
        if (!img) return {};
        std::vector<uint8_t> rgba(size_t(width) * height * 4);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                unsigned long px = XGetPixel(img, x, y);
                uint8_t* o = &rgba[(size_t(y) * width + x) * 4];
                o[0] = (px >> 16) & 0xFF, o[1] = (px >> 8) & 0xFF, o[2] = px & 0xFF, o[3] = 255;
            }
        XDestroyImage(img);
        return rgba;
    }
    fs::path save(const std::string& name) const {
        int w = 0, h = 0;
        auto rgba = grab(w, h);
        fs::path png = shots() / name;
        (void)gui::write_png(png.string(), w, h, rgba);
        return png;
    }
    // The text OCR reads in the window, scaled up three times for the small
    // labels, with every blank removed.
    std::string read(const std::string& name, int width_cut) const {
        int w = 0, h = 0;
        auto full = grab(w, h);
        // Only the left part: the rest (header, dock) only adds noise.
        const int cut = std::min(w, width_cut);
        std::vector<uint8_t> rgba(size_t(cut) * h * 4);
        for (int y = 0; y < h; ++y) std::memcpy(&rgba[size_t(y) * cut * 4], &full[size_t(y) * w * 4], size_t(cut) * 4);
        w = cut;
        constexpr int S = 5;
        std::vector<uint8_t> big(size_t(w) * S * h * S * 4);
        // Grey levels, light text dark on white, scaled up smoothly (the
        // labels are small); saturated colours (icons, wallpaper) go white.
        std::vector<float> ink(size_t(w) * h);
        for (int i = 0; i < w * h; ++i) {
            const uint8_t* px = &rgba[size_t(i) * 4];
            const int lo = std::min({px[0], px[1], px[2]}), hi = std::max({px[0], px[1], px[2]});
            const float lum = 0.299f * px[0] + 0.587f * px[1] + 0.114f * px[2];
            ink[size_t(i)] = hi - lo < 48 ? std::clamp((lum - 60) / 110, 0.0f, 1.0f) : 0;
        }
        for (int y = 0; y < h * S; ++y)
            for (int x = 0; x < w * S; ++x) {
                const float fx = std::clamp((x + 0.5f) / S - 0.5f, 0.0f, float(w - 1)),
                            fy = std::clamp((y + 0.5f) / S - 0.5f, 0.0f, float(h - 1));
                const int x0 = int(fx), y0 = int(fy), x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
                const float ax = fx - float(x0), ay = fy - float(y0);
                auto at = [&](int xx, int yy) { return ink[size_t(yy) * w + xx]; };
                const float v = (at(x0, y0) * (1 - ax) + at(x1, y0) * ax) * (1 - ay) +
                                (at(x0, y1) * (1 - ax) + at(x1, y1) * ax) * ay;
                uint8_t* o = &big[(size_t(y) * w * S + x) * 4];
                o[0] = o[1] = o[2] = uint8_t(255 - 255 * v), o[3] = 255;
            }
        fs::path png = shots() / name;
        (void)gui::write_png(png.string(), w * S, h * S, big);
        // One thread: on a busy machine its thread pool's spinning turns a
        // 3 s read into minutes.
        auto out = proc::run({"/usr/bin/tesseract", png.string(), "stdout", "-l", "chi_sim", "--psm", "6"},
                             {.timeout = std::chrono::seconds(120), .env = {"OMP_THREAD_LIMIT=1"}});
        std::string text = out.out;
        std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
        return text;
    }
    // Real input through the X server's test extension: the pointer moves
    // there, then the left button goes down and up, as a user's would.
    void click(int x, int y) {
        int rx = 0, ry = 0;
        Window child;
        XTranslateCoordinates(d_, w_, DefaultRootWindow(d_), x, y, &rx, &ry, &child);
        XTestFakeMotionEvent(d_, -1, rx, ry, CurrentTime);
        settle();
        XTestFakeButtonEvent(d_, 1, True, CurrentTime);
        settle();
        XTestFakeButtonEvent(d_, 1, False, CurrentTime);
        settle();
    }

private:
    void settle() {
        XFlush(d_);
        std::this_thread::sleep_for(80ms);
    }
    Display* d_;
    Window w_;
};

bool near(const uint8_t* px, std::array<int, 3> c, int tolerance) {
    return std::abs(px[0] - c[0]) <= tolerance && std::abs(px[1] - c[1]) <= tolerance &&
           std::abs(px[2] - c[2]) <= tolerance;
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
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    std::optional<Window> found;
    ASSERT_TRUE(Desktop::wait_for([&] { return (found = find_window(xd, DefaultRootWindow(xd))).has_value(); }, 30s));
    XScreen screen(xd, *found);

    // The display's component, from the service's display table.
    std::string component;
    ASSERT_TRUE(Desktop::wait_for(
        [&] {
            std::istringstream rows(world.state(SERIAL, "displays.tsv"));
            for (std::string row; std::getline(rows, row);) {
                std::vector<std::string> cols;
                std::istringstream f(row);
                for (std::string c; std::getline(f, c, '\t');) cols.push_back(c);
                if (cols.size() >= 7 && cols[0] == std::to_string(source)) component = cols[6];
            }
            return !component.empty();
        },
        10s));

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
