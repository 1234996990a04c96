// The real program under X: `vorn-client` with no arguments opens the main
// window with the chosen theme's wallpaper, and ends cleanly, status 0, on
// the window's close button and on SIGTERM.

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "base/palette.hpp"
#include "base/proc.hpp"

namespace {

const char* TITLE = "Orvane · Android Vorn";

struct Found {
    Window window = 0;
    long pid = 0;
};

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

long pid_of(Display* d, Window w) {
    Atom prop = XInternAtom(d, "_NET_WM_PID", False);
    Atom got_type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    long pid = 0;
    if (XGetWindowProperty(d, w, prop, 0, 1, False, XA_CARDINAL, &got_type, &format, &count, &after, &data) ==
            Success &&
        data && count == 1)
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return pid;
}

std::optional<Found> find_window(Display* d, Window w) {
    if (auto name = utf8_property(d, w, "_NET_WM_NAME"); name && *name == TITLE) return Found{w, pid_of(d, w)};
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return std::nullopt;
    std::optional<Found> found;
    for (unsigned i = 0; i < n && !found; ++i) found = find_window(d, kids[i]);
    if (kids) XFree(kids);
    return found;
}

}  // namespace

TEST(GuiWindow, OpensWithThemeAndEndsCleanly) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display (DISPLAY unset): the window test needs Xvfb";
    auto home = std::filesystem::temp_directory_path() / ("vorn-gui-window-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);

    enum class End { Close, Term };
    struct Case {
        End end;
        const char* theme;
        std::size_t palette;
    } cases[] = {{End::Close, "  Industrial ", 3}, {End::Term, "light", 4}};

    // One connection for the whole test: the server may reset when its last
    // client leaves between the cases.
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    // Other tests open and close windows on the same server while the tree is
    // walked; a window gone in between must not end this process.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.theme);
        proc::Output out;
        std::thread runner([&] {
            out = proc::run({VORN_CLIENT_BIN},
                            {.timeout = std::chrono::seconds(60), .env = {"HOME=" + home.string(), std::string("VORN_THEME=") + c.theme}});
        });
        std::optional<Found> found;
        for (int i = 0; i < 200 && !found; ++i) {
            found = find_window(d, DefaultRootWindow(d));
            if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!found) {
            runner.join();
            FAIL() << "no window titled " << TITLE << "; stderr: " << out.err;
        }

        // The wallpaper's top is the theme's backdrop_top. The window shows
        // before its first frame (fonts come first), so wait for the paint.
        const Rgba want = THEME_PALETTES[c.palette].backdrop_top;
        bool painted = false;
        for (int i = 0; i < 600 && !painted; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            XImage* img = XGetImage(d, found->window, 5, 0, 1, 1, AllPlanes, ZPixmap);
            if (!img) continue;
            unsigned long px = XGetPixel(img, 0, 0);
            XDestroyImage(img);
            auto ch = [](float v) { return static_cast<long>(v * 255 + 0.5f); };
            painted = std::abs(static_cast<long>((px >> 16) & 0xFF) - ch(want.r)) <= 3 &&
                      std::abs(static_cast<long>((px >> 8) & 0xFF) - ch(want.g)) <= 3 &&
                      std::abs(static_cast<long>(px & 0xFF) - ch(want.b)) <= 3;
        }
        EXPECT_TRUE(painted) << "top of the window is not the theme's wallpaper";

        if (c.end == End::Close) {
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = found->window;
            e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
            e.xclient.format = 32;
            e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
            e.xclient.data.l[1] = CurrentTime;
            XSendEvent(d, found->window, False, NoEventMask, &e);
            XFlush(d);
        } else if (found->pid > 0) {
            ::kill(static_cast<pid_t>(found->pid), SIGTERM);
        }
        runner.join();
        EXPECT_GT(found->pid, 0) << "the window names no process";
        EXPECT_TRUE(out.started);
        EXPECT_FALSE(out.timed_out);
        EXPECT_EQ(out.status, 0) << out.err;
    }
    XCloseDisplay(d);

    // No display to open the window on: a clear error and status 1.
    auto no_display = proc::run({VORN_CLIENT_BIN}, {.timeout = std::chrono::seconds(30),
                                                    .env = {"HOME=" + home.string(), "DISPLAY=", "WAYLAND_DISPLAY=",
                                                            "SDL_VIDEODRIVER=x11"}});
    EXPECT_EQ(no_display.status, 1);
    EXPECT_TRUE(no_display.err.starts_with("Error: 无法打开窗口")) << no_display.err;
    std::filesystem::remove_all(home);
}
