#pragma once
// Driving a real program's window on the test's X server: find the window
// a process opened, read its pixels, and click into it through the XTEST
// extension as a user's pointer would.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

namespace x_input {

using Rgb = std::array<int, 3>;

class Session {
public:
    explicit Session(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
        // Windows of other clients may vanish while the tree is walked.
        if (d_) XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~Session() {
        if (d_) XCloseDisplay(d_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    bool ok() const { return d_ != nullptr; }

    // The mapped top-level window whose _NET_WM_PID is the process's.
    std::optional<Window> window_of(long pid, std::chrono::milliseconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            if (auto w = search(DefaultRootWindow(d_), pid)) return w;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::nullopt;
    }

    std::pair<int, int> size(Window w) {
        XWindowAttributes a{};
        XGetWindowAttributes(d_, w, &a);
        return {a.width, a.height};
    }

    Rgb pixel(Window w, int x, int y) {
        XImage* img = XGetImage(d_, w, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!img) return {-1, -1, -1};
        unsigned long px = XGetPixel(img, 0, 0);
        XDestroyImage(img);
        return {int((px >> 16) & 0xFF), int((px >> 8) & 0xFF), int(px & 0xFF)};
    }

    // Moves the pointer there, then presses and releases the left button,
    // with pauses so each step lands in a frame of its own.
    void click(Window w, float x, float y) {
        int rx = 0, ry = 0;
        Window child;
        XTranslateCoordinates(d_, w, DefaultRootWindow(d_), int(x), int(y), &rx, &ry, &child);
        XTestFakeMotionEvent(d_, -1, rx, ry, 0);
        XFlush(d_);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        XTestFakeButtonEvent(d_, 1, True, 0);
        XFlush(d_);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        XTestFakeButtonEvent(d_, 1, False, 0);
        XFlush(d_);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }

private:
    long pid_of(Window w) {
        Atom prop = XInternAtom(d_, "_NET_WM_PID", False), type;
        int format;
        unsigned long count = 0, after;
        unsigned char* data = nullptr;
        long pid = 0;
        if (XGetWindowProperty(d_, w, prop, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
            data && count == 1)
            pid = long(*reinterpret_cast<unsigned long*>(data));
        if (data) XFree(data);
        return pid;
    }
    std::optional<Window> search(Window w, long pid) {
        XWindowAttributes a{};
        if (pid_of(w) == pid && XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable) return w;
        Window root, parent, *kids = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d_, w, &root, &parent, &kids, &n)) return std::nullopt;
        std::optional<Window> found;
        for (unsigned i = 0; i < n && !found; ++i) found = search(kids[i], pid);
        if (kids) XFree(kids);
        return found;
    }

    Display* d_;
};

}  // namespace x_input
