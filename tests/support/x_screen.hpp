#pragma once
// The desktop program's window on a test's own X server: found by its title,
// its pixels grabbed and saved to build/screenshots/, its labels read with
// OCR, and real pointer and keyboard input through the X test extension.
// Include after the program's headers: Xlib's macros (Status, None, Bool)
// would rewrite them.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/picture.hpp"
#include "base/proc.hpp"
#include "gui/window.hpp"

// Last: Xlib's macros (Status, None, Bool) would rewrite the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace xtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const char* TITLE = "Orvane · Android Vorn";

inline fs::path shots() {
    fs::path dir = fs::path(VORN_BINARY_DIR) / "screenshots";
    fs::create_directories(dir);
    return dir;
}

inline std::optional<std::string> utf8_property(Display* d, Window w, const char* name) {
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

inline std::optional<Window> find_window(Display* d, Window w) {
    if (auto name = utf8_property(d, w, "_NET_WM_NAME"); name && *name == TITLE) return w;
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < n && !found; ++i) found = find_window(d, kids[i]);
    if (kids) XFree(kids);
    return found;
}

// A connection to the test's X server, closed with the scope; X errors of a
// window that went away are ignored.
class XConnection {
public:
    explicit XConnection(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
        if (d_) XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~XConnection() {
        if (d_) XCloseDisplay(d_);
    }
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;
    Display* get() const { return d_; }
    // The program's window once it is there; none after the time.
    std::optional<Window> program_window(std::chrono::milliseconds timeout) const {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (d_) {
            if (auto w = find_window(d_, DefaultRootWindow(d_))) return w;
            if (std::chrono::steady_clock::now() >= until) break;
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

private:
    Display* d_;
};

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
        return grab_area(0, 0, width, height);
    }
    // The pixels of one area of the window, as RGBA rows, top first: quick
    // enough to catch a picture that shows for one frame.
    std::vector<uint8_t> grab_area(int left, int top, int width, int height) const {
        XImage* img = XGetImage(d_, w_, left, top, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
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
        (void)picture::write_png(png, w, h, rgba);
        return png;
    }
    // The text OCR reads in the window, scaled up for the small labels, with
    // every blank removed. Only the width_cut x height_cut pixels (0: the
    // whole height) from (left, top) are read: the rest adds noise and time.
    std::string read(const std::string& name, int width_cut, int height_cut = 0, int left = 0, int top = 0) const {
        int w = 0, h = 0;
        auto full = grab(w, h);
        left = std::clamp(left, 0, w), top = std::clamp(top, 0, h);
        const int cut = std::min(w - left, width_cut);
        h = height_cut > 0 ? std::min(h - top, height_cut) : h - top;
        std::vector<uint8_t> rgba(size_t(cut) * h * 4);
        for (int y = 0; y < h; ++y)
            std::memcpy(&rgba[size_t(y) * cut * 4], &full[(size_t(y + top) * w + left) * 4], size_t(cut) * 4);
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
        (void)picture::write_png(png, w * S, h * S, big);
        // One thread: several desktop tests read at once on a loaded machine,
        // and OpenMP threads of each would only fight over the cores.
        auto out = proc::run({"/usr/bin/tesseract", png.string(), "stdout", "-l", "chi_sim", "--psm", "6"},
                             {.timeout = std::chrono::seconds(120),
                              .env = {"OMP_THREAD_LIMIT=1", "PATH=/usr/bin:/bin"}});
        std::string text = out.out;
        std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
        return text;
    }
    // Real input through the X server's test extension: the pointer moves
    // there, then the left button goes down and up, as a user's would.
    void click(int x, int y) {
        hover(x, y);
        XTestFakeButtonEvent(d_, 1, True, CurrentTime);
        settle();
        XTestFakeButtonEvent(d_, 1, False, CurrentTime);
        settle();
    }

    // The wheel turned `clicks` steps down (negative: up) with the pointer there.
    void wheel(int x, int y, int clicks) {
        hover(x, y);
        const unsigned button = clicks < 0 ? 4 : 5;
        for (int i = 0; i < std::abs(clicks); ++i) {
            XTestFakeButtonEvent(d_, button, True, CurrentTime);
            XTestFakeButtonEvent(d_, button, False, CurrentTime);
            settle();
        }
    }

    // The pointer moves there (the keyboard follows it without a window manager).
    void hover(int x, int y) {
        int rx = 0, ry = 0;
        Window child;
        XTranslateCoordinates(d_, w_, DefaultRootWindow(d_), x, y, &rx, &ry, &child);
        XTestFakeMotionEvent(d_, -1, rx, ry, CurrentTime);
        settle();
    }
    // Types ASCII text and then presses the named key (e.g. "Return").
    void type(const std::string& text, const char* finish = nullptr) {
        for (char c : text) key(std::string(1, c) == " " ? "space" : std::string(1, c));
        if (finish) key(finish);
    }
    // A key pressed while another is held (e.g. "Control_L", "k").
    void chord(const std::string& held, const std::string& keysym_name) {
        const KeyCode hold = XKeysymToKeycode(d_, XStringToKeysym(held.c_str()));
        XTestFakeKeyEvent(d_, hold, True, CurrentTime);
        settle();
        key(keysym_name);
        XTestFakeKeyEvent(d_, hold, False, CurrentTime);
        settle();
    }
    void key(const std::string& keysym_name) {
        const KeyCode code = XKeysymToKeycode(d_, XStringToKeysym(keysym_name.c_str()));
        if (code == 0) return;
        XTestFakeKeyEvent(d_, code, True, CurrentTime);
        XTestFakeKeyEvent(d_, code, False, CurrentTime);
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

inline bool near(const uint8_t* px, std::array<int, 3> c, int tolerance) {
    return std::abs(px[0] - c[0]) <= tolerance && std::abs(px[1] - c[1]) <= tolerance &&
           std::abs(px[2] - c[2]) <= tolerance;
}

}  // namespace xtest
