// The real program under X against a simulated phone, read back with OCR:
// started with VORN_VIEW=panel it opens the phone panel; its health tab shows
// the phone's name, model, battery and storage as the phone states them and
// follows a change of the battery level; the guard tab's night profile
// changes the phone's settings and its undo puts them back exactly.
//
// Needs the application runtime (the phone adopted at start, the tick) and
// the desktop shell placing the panel: until both are on the branch the test
// is kept disabled.

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "base/proc.hpp"
#include "gui/window.hpp"
#include "support/sim_world.hpp"

namespace fs = std::filesystem;

namespace {

const char* TITLE = "Orvane · Android Vorn";

std::optional<std::string> utf8_property(Display* d, Window w, const char* name) {
    Atom prop = XInternAtom(d, name, False), type = XInternAtom(d, "UTF8_STRING", False);
    Atom got_type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, prop, 0, 1024, False, type, &got_type, &format, &count, &after, &data) != Success ||
        !data)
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

// A word OCR found, in window pixels.
struct Word {
    std::string text;
    int x = 0, y = 0, width = 0, height = 0;
};

// One line of OCR words, joined without blanks, with each word's box.
struct Line {
    std::string text;
    std::vector<std::pair<size_t, Word>> words;  // byte offset in text, word
};

constexpr int SCALE = 3;

class Screen {
public:
    Screen(Display* d, Window w, fs::path dir) : d_(d), w_(w), dir_(std::move(dir)) {}

    // The window as OCR reads it: scaled up three times for the small texts.
    std::vector<Line> read() {
        XWindowAttributes at{};
        XGetWindowAttributes(d_, w_, &at);
        XImage* img = XGetImage(d_, w_, 0, 0, at.width, at.height, AllPlanes, ZPixmap);
        if (!img) return {};
        const int w = at.width * SCALE, h = at.height * SCALE;
        std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                unsigned long px = XGetPixel(img, x / SCALE, y / SCALE);
                uint8_t* o = &rgba[(static_cast<size_t>(y) * w + x) * 4];
                o[0] = (px >> 16) & 0xFF;
                o[1] = (px >> 8) & 0xFF;
                o[2] = px & 0xFF;
                o[3] = 255;
            }
        XDestroyImage(img);
        const fs::path png = dir_ / fmt::format("screen-{}.png", shots_++);
        if (!gui::write_png(png.string(), w, h, rgba)) return {};
        auto out = proc::run({"tesseract", png.string(), "stdout", "-l", "chi_sim+eng", "--psm", "11", "tsv"},
                             {.timeout = std::chrono::seconds(60)});
        return lines_of(out.out);
    }

    // Whether some line holds the text (blanks ignored).
    static std::optional<Word> find(const std::vector<Line>& lines, std::string needle) {
        std::erase(needle, ' ');
        for (const auto& line : lines) {
            auto at = line.text.find(needle);
            if (at == std::string::npos) continue;
            Word box{needle, 1 << 30, 1 << 30, 0, 0};
            int right = 0, bottom = 0;
            for (const auto& [offset, word] : line.words) {
                if (offset + word.text.size() <= at || offset >= at + needle.size()) continue;
                box.x = std::min(box.x, word.x);
                box.y = std::min(box.y, word.y);
                right = std::max(right, word.x + word.width);
                bottom = std::max(bottom, word.y + word.height);
            }
            box.width = right - box.x;
            box.height = bottom - box.y;
            return box;
        }
        return std::nullopt;
    }

    void click(const Word& at) {
        const int x = at.x + at.width / 2, y = at.y + at.height / 2;
        send(MotionNotify, x, y);
        send(ButtonPress, x, y);
        send(ButtonRelease, x, y);
        XFlush(d_);
    }

private:
    void send(int type, int x, int y) {
        XEvent e{};
        e.type = type;
        if (type == MotionNotify) {
            e.xmotion = {MotionNotify, 0, True, d_, w_, DefaultRootWindow(d_), None, CurrentTime, x, y, x, y, 0, 0, True};
        } else {
            e.xbutton = {type, 0, True, d_, w_, DefaultRootWindow(d_), None, CurrentTime, x, y, x, y,
                         type == ButtonRelease ? Button1Mask : 0u, Button1, True};
        }
        XSendEvent(d_, w_, True, type == MotionNotify ? PointerMotionMask : ButtonPressMask | ButtonReleaseMask, &e);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }

    static std::vector<Line> lines_of(const std::string& tsv) {
        std::map<std::string, Line> lines;
        std::vector<std::string> order;
        std::istringstream in(tsv);
        std::string row;
        std::getline(in, row);  // the header
        while (std::getline(in, row)) {
            std::vector<std::string> cols;
            std::istringstream fields(row);
            for (std::string c; std::getline(fields, c, '\t');) cols.push_back(c);
            if (cols.size() < 12 || cols[0] != "5") continue;
            std::string text = cols[11];
            std::erase(text, ' ');
            if (text.empty()) continue;
            const std::string key = cols[2] + "/" + cols[3] + "/" + cols[4];
            if (!lines.count(key)) order.push_back(key);
            Line& line = lines[key];
            Word word{text, std::stoi(cols[6]) / SCALE, std::stoi(cols[7]) / SCALE, std::stoi(cols[8]) / SCALE,
                      std::stoi(cols[9]) / SCALE};
            line.words.emplace_back(line.text.size(), word);
            line.text += text;
        }
        std::vector<Line> out;
        for (const auto& k : order) out.push_back(lines[k]);
        return out;
    }

    Display* d_;
    Window w_;
    fs::path dir_;
    int shots_ = 0;
};

template <class F>
bool within(std::chrono::seconds limit, F&& condition) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return false;
}

}  // namespace

TEST(PanelWindow, DISABLED_HealthAndNightProfileOnTheRealWindow) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display (DISPLAY unset): the window test needs Xvfb";

    simtest::SimWorld world;
    auto phone = world.add_phone("", simtest::Kind::Usb, {.apps = 3});
    world.set(phone.serial, "prop:ro.product.marketname", "VornSeven");
    world.set(phone.serial, "prop:ro.product.model", "VX2024");
    world.set(phone.serial, "battery", "level=64\nstatus=3\ntemperature=312\nac=false\nusb=true\n");
    const fs::path df = phone.dir / "fs/system/bin/df";
    std::ofstream(df) << "#!/bin/sh\necho 'Filesystem 1K-blocks Used Available Use% Mounted on'\n"
                         "echo '/dev/block/dm-5 249989120 124994560 124994560 50% /data'\n";
    fs::permissions(df, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);

    const fs::path home = world.home() / "desktop-home";
    fs::create_directories(home / ".config");
    std::ofstream(home / "config.conf") << simtest::SimWorld::settings_with_own_ports();
    std::ofstream(home / "vorn-server.dex") << "dex";
    std::string error;
    auto child = proc::spawn({VORN_CLIENT_BIN},
                             {.in = proc::Stream::discard,
                              .env = {"PATH=" + (world.home() / "bin").string() + ":/usr/bin:/bin", "HOME=" + home.string(),
                                      "ANDROID_VORN_CONFIG=" + (home / "config.conf").string(),
                                      "ANDROID_VORN_DEX=" + (home / "vorn-server.dex").string(), "VORN_VIEW=panel",
                                      "VORN_NO_MDNS=1", "SDL_VIDEODRIVER=x11", "XDG_CONFIG_HOME=", "XDG_DATA_HOME="}},
                             &error);
    ASSERT_TRUE(child) << error;

    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    std::optional<Window> window;
    ASSERT_TRUE(within(std::chrono::seconds(30), [&] { return (window = find_window(d, DefaultRootWindow(d))).has_value(); }));
    Screen screen(d, *window, world.home());

    // The panel opens on its first tab; its health tab is one click away.
    std::vector<Line> seen;
    ASSERT_TRUE(within(std::chrono::seconds(60), [&] { return Screen::find(seen = screen.read(), "健康").has_value(); }));
    screen.click(*Screen::find(seen, "健康"));
    ASSERT_TRUE(within(std::chrono::seconds(60), [&] {
        seen = screen.read();
        return Screen::find(seen, "VornSeven") && Screen::find(seen, "VX2024") && Screen::find(seen, "128GB/256GB") &&
               Screen::find(seen, "64%");
    })) << "the health tab does not show the phone's facts";

    world.set(phone.serial, "battery", "level=23\nstatus=3\ntemperature=312\nac=false\nusb=true\n");
    EXPECT_TRUE(within(std::chrono::seconds(20), [&] { return Screen::find(screen.read(), "23%").has_value(); }))
        << "the new battery level never showed";

    auto setting = [&](const char* ns, const char* key) {
        return world.adb({"-s", phone.serial, "shell", fmt::format("settings get {} {}", ns, key)}).out;
    };
    const std::string brightness = setting("system", "screen_brightness");
    const std::string timeout = setting("system", "screen_off_timeout");
    const std::string mode = setting("system", "screen_brightness_mode");
    const std::string zen = setting("global", "zen_mode");

    seen = screen.read();
    ASSERT_TRUE(Screen::find(seen, "管控"));
    screen.click(*Screen::find(seen, "管控"));
    std::optional<Word> night, apply;
    ASSERT_TRUE(within(std::chrono::seconds(20), [&] {
        seen = screen.read();
        night = Screen::find(seen, "夜间");
        return night.has_value();
    }));
    // The night row's pill: the "应用" nearest below-or-level with the label.
    for (const auto& line : seen)
        if (auto w = Screen::find({line}, "应用"); w && std::abs(w->y - night->y) < 30) apply = w;
    ASSERT_TRUE(apply) << "no apply pill beside the night profile";
    screen.click(*apply);
    EXPECT_TRUE(within(std::chrono::seconds(30), [&] { return setting("system", "screen_brightness") == "20\n"; }));
    EXPECT_EQ(setting("system", "screen_off_timeout"), "15000\n");
    EXPECT_EQ(setting("global", "zen_mode"), "1\n");

    ASSERT_TRUE(within(std::chrono::seconds(20), [&] { return Screen::find(seen = screen.read(), "还原").has_value(); }));
    screen.click(*Screen::find(seen, "还原"));
    EXPECT_TRUE(within(std::chrono::seconds(30), [&] { return setting("system", "screen_brightness") == brightness; }));
    EXPECT_EQ(setting("system", "screen_off_timeout"), timeout);
    EXPECT_EQ(setting("system", "screen_brightness_mode"), mode);
    EXPECT_EQ(setting("global", "zen_mode"), zen);

    ::kill(child->pid(), SIGTERM);
    child->wait();
    XCloseDisplay(d);
}
