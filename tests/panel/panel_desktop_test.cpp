// The real program under a private X server against a simulated phone.
// Started with VORN_VIEW=panel it shows the phone panel; a click on its
// health tab shows the phone's name, battery and storage as the phone states
// them (read back with OCR), and a new battery level shows within two
// refreshes. Started on the guard tab, a click on the night profile changes
// the phone's settings and a click on undo puts them back exactly. Where to
// click comes from the same view laid out headless; the phone's adb log
// tells what the program asked. Screenshots go to build/screenshots/.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "app/view.hpp"
#include "base/proc.hpp"
#include "gui/window.hpp"
#include "support/desktop_run.hpp"
#include "support/view_probe.hpp"

// After the program's headers: Xlib's macros would rewrite them.
#include "support/x_input.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop_test::Desktop;

constexpr const char* SERIAL = "PANEL01";

class PanelDesktop : public ::testing::Test {
protected:
    desktop_test::Xvfb x;
    simtest::SimWorld world;
    desktop_test::Home home;

    void SetUp() override {
        ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
        auto phone = world.add_phone(SERIAL, simtest::Kind::Usb, {.apps = 3});
        world.set(SERIAL, "prop:ro.product.marketname", "VX2024");
        battery(64);
        // The phone's own report of its storage: a df in its /system/bin.
        const fs::path df = phone.dir / "fs/system/bin/df";
        std::ofstream(df) << "#!/bin/sh\necho 'Filesystem 1K-blocks Used Available Use% Mounted on'\n"
                             "echo '/dev/block/dm-5 249989120 124994560 124994560 50% /data'\n";
        fs::permissions(df, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    }

    void battery(int level) {
        world.set(SERIAL, "battery", fmt::format("level={}\nstatus=3\ntemperature=312\nac=false\nusb=false\n", level));
    }
    // How many adb shell commands of the phone held the text.
    size_t asked(const std::string& text) const {
        size_t n = 0;
        for (const auto& argv : world.adb_calls(SERIAL))
            for (const auto& arg : argv) n += arg.find(text) != std::string::npos;
        return n;
    }
    std::map<std::string, std::string> settings_of(const std::string& ns) const {
        std::map<std::string, std::string> values;
        std::istringstream lines(world.adb({"-s", SERIAL, "shell", "settings list " + ns}).out);
        for (std::string line; std::getline(lines, line);)
            if (auto eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
        return values;
    }
    std::string setting(const std::string& ns, const std::string& key) const {
        return world.adb({"-s", SERIAL, "shell", "settings get " + ns + " " + key}).out;
    }
};

fs::path shots() {
    fs::path dir = fs::path(VORN_BINARY_DIR) / "screenshots";
    fs::create_directories(dir);
    return dir;
}

// The program's window: its pixels, and what OCR reads in the panel's strip.
class PanelWindow {
public:
    PanelWindow(x_input::Session& x, Window w, const std::string& display)
        : x_(x), w_(w), d_(XOpenDisplay(display.c_str())) {}
    ~PanelWindow() {
        if (d_) XCloseDisplay(d_);
    }

    std::pair<int, int> size() { return x_.size(w_); }
    void click(gui::Point p) { x_.click(w_, p.x, p.y); }

    // The right-hand strip of the window (where the panel sits) as grey
    // levels, light text dark on white.
    struct Shot {
        int width = 0, height = 0;
        std::vector<uint8_t> grey;
    };
    Shot grab(int strip) {
        auto [w, h] = size();
        Shot s{std::min(strip, w), h, {}};
        if (!d_) return s;
        XImage* img = XGetImage(d_, w_, w - s.width, 0, unsigned(s.width), unsigned(h), AllPlanes, ZPixmap);
        if (!img) return s;
        s.grey.resize(size_t(s.width) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < s.width; ++x) {
                const unsigned long px = XGetPixel(img, x, y);
                const int r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
                const float lum = 0.299f * r + 0.587f * g + 0.114f * b;
                s.grey[size_t(y) * s.width + x] = uint8_t(255 - std::clamp((lum - 70) * 2.2f, 0.0f, 255.0f));
            }
        XDestroyImage(img);
        return s;
    }
    // OCR of a grabbed strip, scaled up four times; blanks removed.
    static std::string read(const Shot& s, const std::string& name) {
        constexpr int S = 4;
        std::vector<uint8_t> rgba(size_t(s.width) * S * s.height * S * 4, 255);
        for (int y = 0; y < s.height * S; ++y)
            for (int x = 0; x < s.width * S; ++x) {
                uint8_t* o = &rgba[(size_t(y) * s.width * S + x) * 4];
                o[0] = o[1] = o[2] = s.grey[size_t(y / S) * s.width + x / S];
            }
        const fs::path png = shots() / name;
        (void)gui::write_png(png.string(), s.width * S, s.height * S, rgba);
        auto out = proc::run({"/usr/bin/tesseract", png.string(), "stdout", "-l", "chi_sim", "--psm", "6"},
                             {.timeout = std::chrono::seconds(120)});
        std::string text = out.out;
        std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
        return text;
    }

private:
    x_input::Session& x_;
    Window w_;
    Display* d_;
};

// Where the widget sending the picked message sits in the panel of an
// application in this state, laid out headless at the window's size.
gui::Point where(App& app, std::pair<int, int> size, const std::function<bool(const Message&)>& pick) {
    app.viewport = {float(size.first), float(size.second)};
    view_probe::Probe probe([&] { return view_phone_panel(app); }, {float(size.first), float(size.second)});
    auto r = view_probe::rect_of(probe.tree(), pick);
    EXPECT_TRUE(r) << "no such widget in the panel";
    return r ? view_probe::centre(*r) : gui::Point{};
}

}  // namespace

TEST_F(PanelDesktop, HealthTabShowsThePhoneAndFollowsItsBattery) {
    Desktop d(home, world, x.display(), {"VORN_VIEW=panel"});
    x_input::Session xs(x.display());
    ASSERT_TRUE(xs.ok());
    auto w = xs.window_of(d.pid(), 30s);
    ASSERT_TRUE(w) << d.err();
    PanelWindow window(xs, *w, x.display());
    // The panel refreshes on its own once the phone is adopted.
    ASSERT_TRUE(Desktop::wait_for([&] { return asked("dumpsys battery") >= 1; }, 60s)) << d.err();

    App state = App::make_default(StartSwitches{}, Clock::now());
    state.serial = SERIAL;
    state.panel_tab = 0;
    window.click(where(state, window.size(), view_probe::sends<msg::RefreshPanel>([](auto& m) { return m.tab == 1; })));

    // The health tab asks for the device facts and shows them.
    ASSERT_TRUE(Desktop::wait_for([&] { return asked("k:memtotal") >= 1 && asked("dumpsys battery") >= 3; }, 30s));
    std::string seen;
    ASSERT_TRUE(Desktop::wait_for(
        [&] {
            seen = PanelWindow::read(window.grab(440), "panel-health.png");
            return seen.find("128GB/256GB") != std::string::npos && seen.find("64%") != std::string::npos &&
                   seen.find("VX2024") != std::string::npos;
        },
        40s))
        << seen;

    // Two refreshes after the change the new level is on the screen: the
    // third read of the battery starts only after the second one's result.
    battery(23);
    const size_t reads = asked("dumpsys battery");
    ASSERT_TRUE(Desktop::wait_for([&] { return asked("dumpsys battery") >= reads + 3; }, 30s));
    const auto shot = window.grab(440);
    seen = PanelWindow::read(shot, "panel-battery.png");
    EXPECT_NE(seen.find("23%"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("64%"), std::string::npos) << seen;
}

TEST_F(PanelDesktop, NightProfileChangesThePhoneAndUndoRestoresIt) {
    const auto system_before = settings_of("system");
    const auto global_before = settings_of("global");
    Desktop d(home, world, x.display(), {"VORN_VIEW=guard"});
    x_input::Session xs(x.display());
    ASSERT_TRUE(xs.ok());
    auto w = xs.window_of(d.pid(), 30s);
    ASSERT_TRUE(w) << d.err();
    PanelWindow window(xs, *w, x.display());
    ASSERT_TRUE(Desktop::wait_for([&] { return asked("dumpsys battery") >= 1; }, 60s)) << d.err();

    // Opened on the guard tab at start, nothing was sampled: the tab shows its
    // empty cards, as the same view does headless.
    App state = App::make_default(StartSwitches{}, Clock::now());
    state.serial = SERIAL;
    state.panel_tab = 6;
    window.click(where(state, window.size(), view_probe::sends<msg::GuardApply>([](auto& m) { return m.profile == "night"; })));
    ASSERT_TRUE(Desktop::wait_for([&] { return setting("system", "screen_brightness") == "20\n"; }, 30s)) << d.err();
    EXPECT_EQ(setting("system", "screen_brightness_mode"), "0\n");
    EXPECT_EQ(setting("system", "screen_off_timeout"), "15000\n");
    EXPECT_EQ(setting("global", "zen_mode"), "1\n");
    EXPECT_EQ(asked("settings put system screen_brightness 20"), 1u);
    // The tab says so and marks the profile in use.
    std::string seen;
    EXPECT_TRUE(Desktop::wait_for(
        [&] {
            seen = PanelWindow::read(window.grab(440), "panel-night.png");
            return seen.find("4项改动已记账") != std::string::npos;
        },
        20s))
        << seen;

    state.guard_profile = "night";
    state.guard_note = "已应用「夜间」，4 项改动已记账";
    window.click(where(state, window.size(), view_probe::sends<msg::GuardRestore>()));
    ASSERT_TRUE(Desktop::wait_for([&] { return settings_of("system") == system_before; }, 30s)) << d.err();
    EXPECT_EQ(settings_of("global"), global_before);
    EXPECT_TRUE(Desktop::wait_for(
        [&] {
            seen = PanelWindow::read(window.grab(440), "panel-undo.png");
            return seen.find("已还原4项") != std::string::npos;
        },
        20s))
        << seen;
}
