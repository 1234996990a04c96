// The whole program made fullscreen on an X server of the test's own, with
// no window manager and under openbox: it says it is fullscreen only once
// its window covers the screen, and a window that starts maximized under a
// window manager turns fullscreen as 最大化即全屏 says.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "base/proc.hpp"
#include "support/desktop_run.hpp"
// After the program's headers (Xlib's macros).
#include "support/x_screen.hpp"

#include <X11/Xatom.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop_test::Desktop;

struct Placement {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Placement&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Placement& p) {
    return o << p.width << "x" << p.height << "+" << p.x << "+" << p.y;
}

// Where the window is on the screen.
Placement placement(Display* d, Window w) {
    XWindowAttributes at{};
    XGetWindowAttributes(d, w, &at);
    Placement p{0, 0, at.width, at.height};
    Window child;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &p.x, &p.y, &child);
    return p;
}

Placement screen_of(Display* d) {
    return {0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
}

// The program's status lines, in the order it set them.
std::vector<std::string> statuses(const std::string& err) {
    std::vector<std::string> out;
    const std::string mark = "[trace] status ";
    for (size_t at = err.find(mark); at != std::string::npos; at = err.find(mark, at + 1)) {
        const size_t from = at + mark.size();
        out.push_back(err.substr(from, err.find('\n', from) - from));
    }
    return out;
}

// A window manager on the test's X server, ended with the scope.
class Openbox {
public:
    Openbox(const std::string& display, const fs::path& home) {
        child_ = proc::spawn({"/usr/bin/openbox", "--sm-disable"},
                             {.in = proc::Stream::discard, .env = {"DISPLAY=" + display, "HOME=" + home.string()}});
    }
    ~Openbox() {
        if (!child_) return;
        ::kill(child_->pid(), SIGTERM);
        for (int i = 0; i < 100 && !child_->poll(); ++i) std::this_thread::sleep_for(20ms);
        child_->kill();
        child_->wait();
    }
    bool started() const { return child_.has_value(); }
    // Once it manages the screen: it names its own window on the root.
    static bool running(Display* d) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
        const bool named = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format,
                                              &count, &after, &data) == Success &&
                           data && count == 1;
        if (data) XFree(data);
        return named;
    }

private:
    std::optional<proc::Child> child_;
};

}  // namespace

// Without a window manager nobody carries out a fullscreen request: F11
// makes the window the screen's size at its corner itself, and "全屏 · F11
// 退出" is said only once it is; a second F11 gives the window its place back.
TEST(DesktopFullscreen, WithoutAWindowManagerF11FillsTheScreenBeforeSayingSo) {
    desktop_test::Xvfb x("1600x1000x24");
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    simtest::SimWorld world;
    world.add_phone("FULL01", simtest::Kind::Usb, {.apps = 4});
    desktop_test::Home home;
    Desktop d(home, world, x.display());
    ASSERT_TRUE(d.wait_err("[trace] apps ", 40s)) << d.err();
    xtest::XConnection xd(x.display());
    auto window = xd.program_window(30s);
    ASSERT_TRUE(window) << "the program's window did not appear";
    Display* dpy = xd.get();
    const Placement screen = screen_of(dpy), before = placement(dpy, *window);
    ASSERT_NE(before, screen) << "the window covers the screen before F11";
    for (const auto& s : statuses(d.err())) EXPECT_EQ(s.find("全屏"), std::string::npos) << s;

    xtest::XScreen input(dpy, *window);
    input.hover(before.width / 2, before.height / 2);
    input.key("F11");
    ASSERT_TRUE(d.wait_err("[trace] status 全屏 · F11 退出", 15s)) << d.err();
    // Said no sooner than true.
    EXPECT_EQ(placement(dpy, *window), screen);
    input.save("fullscreen-without-window-manager.png");

    input.hover(screen.width / 2, screen.height / 2);
    input.key("F11");
    ASSERT_TRUE(d.wait_err("[trace] status 已退出全屏", 15s)) << d.err();
    Placement back;
    EXPECT_TRUE(Desktop::wait_for([&] { return (back = placement(dpy, *window)) == before; }, 10s)) << back;
}

// Under a window manager the window starts maximized (the default) and, as
// 最大化即全屏 is on by default, becomes fullscreen: the manager says so,
// the window covers the screen, and the program says it.
TEST(DesktopFullscreen, UnderAWindowManagerAMaximizedStartTurnsFullscreen) {
    ASSERT_TRUE(fs::exists("/usr/bin/openbox")) << "openbox is missing (scripts/setup installs it)";
    desktop_test::Xvfb x("1280x800x24");
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    desktop_test::Home home;
    xtest::XConnection xd(x.display());
    Openbox wm(x.display(), home.dir());
    ASSERT_TRUE(wm.started());
    ASSERT_TRUE(Desktop::wait_for([&] { return Openbox::running(xd.get()); }, 20s)) << "openbox did not take the screen";
    simtest::SimWorld world;
    world.add_phone("FULL02", simtest::Kind::Usb, {.apps = 4});
    Desktop d(home, world, x.display());
    auto window = xd.program_window(40s);
    ASSERT_TRUE(window) << "the program's window did not appear";
    ASSERT_TRUE(d.wait_err("[trace] status 最大化 → 全屏 · F11 退出", 30s)) << d.err();
    Display* dpy = xd.get();
    EXPECT_EQ(placement(dpy, *window), screen_of(dpy));
    xtest::XScreen(dpy, *window).save("fullscreen-under-window-manager.png");
}
