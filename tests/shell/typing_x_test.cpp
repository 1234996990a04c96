// The real program under X (a private Xvfb) against a simulated USB phone
// with the companion input method on: Chinese typed among ASCII into an app
// window arrives on the phone whole and in the order it was typed, also on a
// busy machine and with a slow phone.
// Each Chinese character has a key of its own in the server's keyboard map
// for the whole test, and the server repeats no key: a key remapped for a
// moment, or one held past the repeat delay by a descheduled test, would
// lose or double keys in the test itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/config.hpp"
#include "session/ime.hpp"
#include "shell/geometry.hpp"
#include "support/busy_cpu.hpp"
#include "support/desktop_run.hpp"
// After the program's headers (Xlib's macros).
#include "support/window_body.hpp"
#include "support/x_screen.hpp"

namespace {

using namespace std::chrono_literals;
using desktop_test::Desktop;
using xtest::XScreen;

constexpr const char* SERIAL = "TYPE57";

void set_setting(const desktop_test::Home& home, const std::string& key, const std::string& value) {
    std::ifstream in(home.settings());
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    std::ofstream(home.settings()) << config::patch(text, key, value);
    config::reload();
}

// The code points of a UTF-8 text.
std::vector<uint32_t> code_points(const std::string& s) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += n;
    }
    return out;
}

// A key for every character of a text: ASCII from the server's own map,
// every other character bound to a free keycode of its own until the end.
class Keyboard {
public:
    Keyboard(Display* d, const std::string& text) : d_(d) {
        int low = 0, high = 0;
        XDisplayKeycodes(d_, &low, &high);
        int per = 0;
        KeySym* map = XGetKeyboardMapping(d_, KeyCode(low), high - low + 1, &per);
        std::vector<KeyCode> free;
        for (int code = low; code <= high; ++code) {
            bool empty = true;
            for (int k = 0; k < per; ++k) empty &= map[(code - low) * per + k] == NoSymbol;
            if (empty) free.push_back(KeyCode(code));
        }
        XFree(map);
        for (uint32_t cp : code_points(text)) {
            if (codes_.count(cp)) continue;
            if (cp < 0x80) {
                const KeySym sym = cp == ' ' ? XK_space : cp == '.' ? XK_period : KeySym(cp);
                codes_[cp] = XKeysymToKeycode(d_, sym);
                continue;
            }
            if (free.empty()) break;
            KeySym sym = 0x01000000 | cp;
            XChangeKeyboardMapping(d_, free.back(), 1, &sym, 1);
            codes_[cp] = free.back();
            free.pop_back();
        }
        XSync(d_, False);
    }
    // Every character of the text has a key.
    bool covers(const std::string& text) const {
        for (uint32_t cp : code_points(text))
            if (!codes_.count(cp) || codes_.at(cp) == 0) return false;
        return true;
    }
    // Presses and releases the character's key; `each` is the time from one
    // press to the next.
    void type(const std::string& text, std::chrono::milliseconds each) {
        for (uint32_t cp : code_points(text)) {
            const auto start = std::chrono::steady_clock::now();
            XTestFakeKeyEvent(d_, codes_.at(cp), True, CurrentTime);
            XFlush(d_);
            std::this_thread::sleep_for(each / 4);
            XTestFakeKeyEvent(d_, codes_.at(cp), False, CurrentTime);
            XFlush(d_);
            std::this_thread::sleep_until(start + each);
        }
    }

private:
    Display* d_;
    std::map<uint32_t, KeyCode> codes_;
};

bool is_touch_end(const std::string& line) {
    return line.find("tap ") != std::string::npos || line.find("motionevent UP") != std::string::npos;
}

}  // namespace

// "中文测试 with 汉字 and." typed 8 times at 80 ms a key with 8 busy loops
// running: every character reaches the phone's field exactly once, in the
// order typed, through the companion input method and the phone's input
// tool; the same with every adb call of the phone taking 400 ms.
TEST(ShellTyping, ChineseAmongAsciiArrivesWholeAndInOrderOnABusyMachine) {
    struct Case {
        const char* name;
        int delay_ms;
    };
    const Case cases[] = {{"a quick phone", 0}, {"every adb call 400 ms", 400}};
    const std::string phrase = "中文测试 with 汉字 and.";
    constexpr int TIMES = 8;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desktop_test::Xvfb x("1280x800x24", {"-ardelay", "60000", "-arinterval", "60000"});
        ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
        xtest::XConnection xd(x.display());
        ASSERT_TRUE(xd.get());
        Keyboard keys(xd.get(), phrase);
        ASSERT_TRUE(keys.covers(phrase));

        simtest::SimWorld world;
        const auto phone = world.add_phone(SERIAL, simtest::Kind::Usb, {.apps = 12});
        std::ofstream(phone.state("packages.tsv"), std::ios::app)
            << "vorn.cam\tVorn Cam\t3\t1.0\tuser\t1\t-\t-\t10500\t0\t0\n";
        desktop_test::Home home;
        set_setting(home, "phone.fps", "12");
        set_setting(home, "input.direct", "false");
        set_setting(home, "input.ime", "local");
        Desktop d(home, world, x.display(), {"VORN_LAUNCH=0"});
        ASSERT_TRUE(d.wait_err("[trace] window ", 90s)) << d.err();
        auto found = xd.program_window(30s);
        ASSERT_TRUE(found) << d.err();
        XScreen screen(xd.get(), *found);
        const xtest::Body b = xtest::first_window_body(screen);
        // The companion input method is the phone's current one.
        ASSERT_TRUE(Desktop::wait_for(
            [&] { return world.state(SERIAL, "settings/secure").find(ime::COMPANION) != std::string::npos; }, 60s))
            << world.state(SERIAL, "settings/secure") << d.err();

        // A tap focuses the window (and reaches the phone first).
        const int cx = (b.left + b.right) / 2, cy = (b.top + b.bottom) / 2;
        screen.click(cx, cy);
        ASSERT_TRUE(Desktop::wait_for(
            [&] {
                auto lines = world.log_lines(SERIAL, "input");
                return std::any_of(lines.begin(), lines.end(), is_touch_end);
            },
            30s))
            << d.err();
        std::ofstream(phone.state("focused_text"), std::ios::trunc);
        if (c.delay_ms) world.set(SERIAL, "knob:delay_ms", std::to_string(c.delay_ms));

        std::string want;
        {
            busy_cpu::Loops busy(8);
            for (int i = 0; i < TIMES; ++i) {
                keys.type(phrase, 80ms);
                want += phrase;
            }
        }
        // Everything typed has arrived once the field holds as much text;
        // then it must hold nothing more a little later.
        auto field = [&] { return desktop_test::read_file(phone.state("focused_text")); };
        Desktop::wait_for([&] { return field().size() >= want.size(); }, 180s);
        std::this_thread::sleep_for(2s);
        EXPECT_EQ(field(), want) << "\nime: " << world.log_lines(SERIAL, "ime").size() << " commits\n"
                                 << d.err().substr(d.err().size() > 20000 ? d.err().size() - 20000 : 0);
        world.set(SERIAL, "knob:delay_ms", "0");
    }
}
