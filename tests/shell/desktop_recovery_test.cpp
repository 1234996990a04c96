// The real program under X (a private Xvfb) against a simulated phone: an app
// window streaming its own display gets a display again and shows live
// pictures after the phone-side service was killed; in between its body says
// the picture stopped.
// Screenshots go to build/screenshots/.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>

#include <fmt/format.h>

#include "base/config.hpp"
#include "shell/geometry.hpp"
#include "support/desktop_run.hpp"
// After the program's headers (Xlib's macros).
#include "support/window_body.hpp"
#include "support/x_screen.hpp"

namespace {

using namespace std::chrono_literals;
using desktop_test::Desktop;
using xtest::XScreen;

constexpr const char* SERIAL = "HEAL01";

}  // namespace

TEST(ShellRecovery, AWindowGetsItsDisplayBackAfterTheServiceOrThePhoneWentAway) {
    desktop_test::Xvfb x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    simtest::SimWorld world;
    world.add_phone(SERIAL, simtest::Kind::Usb, {.apps = 12});
    desktop_test::Home home;
    // Fewer pictures a second are as live, and leave the machine to the
    // other tests beside this one.
    {
        std::ifstream in(home.settings());
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        std::ofstream(home.settings()) << config::patch(text, "phone.fps", "12");
        config::reload();
    }
    Desktop d(home, world, x.display(), {"VORN_LAUNCH=0"});
    ASSERT_TRUE(d.wait_err("[trace] window ", 40s)) << d.err();

    xtest::XConnection xd(x.display());
    auto found = xd.program_window(30s);
    ASSERT_TRUE(found) << "the program's window did not appear";
    XScreen screen(xd.get(), *found);

    // The window's body, where the desktop places a first portrait window.
    const auto [width, height] = screen.size();
    const xtest::Body b = xtest::first_window_body(screen);
    const int left = b.left, top = b.top, right = b.right, bottom = b.bottom;
    auto live = [&] { return xtest::body_live(screen, b); };
    // The window's notice, on a plate in the middle of its body; or, once the
    // watchdog's three checks found an unplugged phone missing, the page in
    // the middle of the screen saying the link is down. Only those two bands
    // are read: a whole body takes the reader seconds on a busy machine.
    auto notice_shown = [&](const std::string& shot) {
        auto says = [](const std::string& text) {
            return text.find("重新连接") != std::string::npos || text.find("画面中断") != std::string::npos ||
                   text.find("连接断开") != std::string::npos;
        };
        const int middle = (top + bottom) / 2;
        return says(screen.read(shot, right - left, 100, left, middle - 50)) ||
               says(screen.read("page-" + shot, 400, 160, width / 2 - 200, height / 2 - 80));
    };
    ASSERT_TRUE(Desktop::wait_for(live, 20s)) << d.err();

    struct Case {
        std::string name;
        std::function<void()> away, back;
    };
    const Case cases[] = {
        // The phone answers adb slowly while the service is gone, so the
        // service is not back before the window has been looked at.
        {"service killed",
         [&] {
             auto pid = world.service_pid(SERIAL);
             ASSERT_TRUE(pid);
             world.set(SERIAL, "knob:delay_ms", "2500");
             ::kill(*pid, SIGKILL);
         },
         [&] { world.clear(SERIAL, "knob:delay_ms"); }},
        // Unplugged: the phone, its service and its port forwards are gone;
        // plugged back it is a phone with a service to start again.
        {"phone unplugged", [&] { world.remove_phone(SERIAL); },
         [&] { world.add_phone(SERIAL, simtest::Kind::Usb, {.apps = 12}); }},
    };
    size_t round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        const size_t lost = Desktop::occurrences(d.err(), "lost its display");
        const size_t windows = Desktop::occurrences(d.err(), "[trace] window ") - lost;
        c.away();
        // The window notices, and its body says so.
        ASSERT_TRUE(d.wait_err("lost its display", 20s, lost + 1)) << d.err();
        EXPECT_TRUE(Desktop::wait_for([&] { return notice_shown(fmt::format("recovery-notice-{}.png", round)); }, 15s))
            << d.err();
        c.back();
        // A new display for the app, and live pictures again. How soon is
        // the recovery benchmark's to measure; here only that they come,
        // whatever else loads the machine.
        EXPECT_TRUE(Desktop::wait_for(
            [&] {
                const std::string e = d.err();
                return Desktop::occurrences(e, "[trace] window ") - Desktop::occurrences(e, "lost its display") > windows;
            },
            60s))
            << d.err();
        EXPECT_TRUE(Desktop::wait_for(live, 60s)) << d.err();
        screen.save(fmt::format("recovery-live-{}.png", round));
        EXPECT_FALSE(notice_shown(fmt::format("recovery-after-{}.png", round)));
    }
}

// An adb that answers nothing: once its time limit passed, the pairing page
// says so where the QR code would be, instead of making one for ever.
TEST(ShellRecovery, ThePairingPageSaysAdbDoesNotAnswer) {
    desktop_test::Xvfb x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    simtest::SimWorld world;  // no phone, and an adb that hangs on every call
    std::ofstream(world.home() / "knobs/hang") << "";
    desktop_test::Home home;
    Desktop d(home, world, x.display());
    ASSERT_TRUE(d.wait_err("[trace] draw view=Pairing", 40s)) << d.err();

    xtest::XConnection xd(x.display());
    auto found = xd.program_window(30s);
    ASSERT_TRUE(found) << "the program's window did not appear";
    XScreen screen(xd.get(), *found);
    // The pairing column: the card's left part, up to just short of the
    // divider in the middle (the device list right of it names adb too).
    const auto [width, height] = screen.size();
    std::string text;
    const bool said = Desktop::wait_for(
        [&] {
            text = screen.read("pairing-adb-silent.png", width / 2, height);
            return text.find("没有应答") != std::string::npos;
        },
        60s);
    EXPECT_TRUE(said) << text << "\n" << d.err();
    EXPECT_EQ(text.find("正在生成"), std::string::npos) << text;
}
