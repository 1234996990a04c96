// The real program under a private X server against a simulated phone.
// Started with VORN_VIEW=panel it shows the phone panel; a click on its
// health tab shows the phone's name, battery and storage as the phone states
// them (read back with OCR), and a new battery level shows within two
// refreshes. Started on the guard tab, a click on the night profile changes
// the phone's settings and a click on undo puts them back exactly. Started
// with the monitor window, it samples the phone-side service and a drag by
// its top strip docks it in a corner that is saved. Where to
// click comes from the same view laid out headless; the phone's adb log
// tells what the program asked. Screenshots go to build/screenshots/.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/picture.hpp"
#include "app/view.hpp"
#include "base/config.hpp"
#include "base/proc.hpp"
#include "clipboard/notify.hpp"
#include "panel/health.hpp"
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
        // Clipboard sync polls at every tick ahead of the panel; it has its own tests.
        config::change("clip.sync", "false");
    }

    void battery(int level) {
        world.set(SERIAL, "battery", fmt::format("level={}\nstatus=3\ntemperature=312\nac=false\nusb=false\n", level));
    }
    // How many adb shell commands of the phone held the text.
    std::string calls() const {
        std::string out;
        for (const auto& argv : world.adb_calls(SERIAL)) out += argv.back() + "\n";
        return out;
    }
    size_t asked(const std::string& text) const {
        size_t n = 0;
        for (const auto& argv : world.adb_calls(SERIAL))
            for (const auto& arg : argv) n += arg.find(text) != std::string::npos;
        return n;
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
    // Presses the left button at one point, moves in steps and lets go at the other.
    void drag(gui::Point from, gui::Point to) {
        if (!d_) return;
        auto move = [&](gui::Point p) {
            int rx = 0, ry = 0;
            Window child;
            XTranslateCoordinates(d_, w_, DefaultRootWindow(d_), int(p.x), int(p.y), &rx, &ry, &child);
            XTestFakeMotionEvent(d_, -1, rx, ry, 0);
            XFlush(d_);
            std::this_thread::sleep_for(120ms);
        };
        auto button = [&](bool down) {
            XTestFakeButtonEvent(d_, 1, down ? True : False, 0);
            XFlush(d_);
            std::this_thread::sleep_for(150ms);
        };
        move(from);
        button(true);
        for (int i = 1; i <= 5; ++i) move({from.x + (to.x - from.x) * i / 5, from.y + (to.y - from.y) * i / 5});
        button(false);
    }

    // A rectangle of the window (with a margin) as ink: 1 for light grey
    // text, 0 for dark ground and for saturated colours.
    struct Shot {
        int width = 0, height = 0;
        std::vector<float> ink;
    };
    Shot grab(gui::Rect r) {
        const int x0 = std::max(0, int(r.x) - 12), y0 = std::max(0, int(r.y) - 4);
        Shot s{int(r.width) + 24, int(r.height) + 8, {}};
        if (!d_) return s;
        XImage* img = XGetImage(d_, w_, x0, y0, unsigned(s.width), unsigned(s.height), AllPlanes, ZPixmap);
        if (!img) return s;
        s.ink.resize(size_t(s.width) * s.height);
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) {
                const unsigned long px = XGetPixel(img, x, y);
                const int c[3] = {int(px >> 16 & 0xFF), int(px >> 8 & 0xFF), int(px & 0xFF)};
                const int spread = std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]});
                const float lum = 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
                s.ink[size_t(y) * s.width + x] = spread < 48 ? std::clamp((lum - 60) / 110, 0.0f, 1.0f) : 0;
            }
        XDestroyImage(img);
        return s;
    }
    // OCR of one line of text, dark on white and scaled up smoothly four
    // times; blanks removed. Latin letters and digits read better alone.
    static std::string read(const Shot& s, const std::string& name, bool latin = false) {
        if (s.ink.empty()) return {};
        constexpr int S = 4;
        const int W = s.width * S, H = s.height * S;
        std::vector<uint8_t> rgba(size_t(W) * H * 4, 255);
        auto ink = [&](int x, int y) {
            return s.ink[size_t(std::clamp(y, 0, s.height - 1)) * s.width + std::clamp(x, 0, s.width - 1)];
        };
        for (int y = 0; y < H; ++y) {
            const float fy = (y + 0.5f) / S - 0.5f;
            const int y0 = int(std::floor(fy));
            const float ty = fy - float(y0);
            for (int x = 0; x < W; ++x) {
                const float fx = (x + 0.5f) / S - 0.5f;
                const int x0 = int(std::floor(fx));
                const float tx = fx - float(x0);
                const float top = ink(x0, y0) + (ink(x0 + 1, y0) - ink(x0, y0)) * tx;
                const float bottom = ink(x0, y0 + 1) + (ink(x0 + 1, y0 + 1) - ink(x0, y0 + 1)) * tx;
                uint8_t* o = &rgba[(size_t(y) * W + x) * 4];
                o[0] = o[1] = o[2] = uint8_t(255 - 255 * (top + (bottom - top) * ty));
            }
        }
        const fs::path png = shots() / name;
        (void)picture::write_png(png, W, H, rgba);
        auto out = proc::run({"/usr/bin/tesseract", png.string(), "stdout", "-l", latin ? "eng" : "chi_sim", "--psm", "7"},
                             {.timeout = std::chrono::seconds(60), .env = {"OMP_THREAD_LIMIT=1"}});
        std::string text = out.out;
        std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
        return text;
    }

private:
    x_input::Session& x_;
    Window w_;
    Display* d_;
};

// The program started on a view, with its window found.
struct Running {
    Running(const desktop_test::Home& home, const simtest::SimWorld& world, const std::string& display,
            const std::string& view)
        : d(home, world, display, {"VORN_VIEW=" + view}), xs(display) {
        if (!xs.ok()) return;
        if (auto w = xs.window_of(d.pid(), 30s)) window.emplace(xs, *w, display);
    }
    Desktop d;
    x_input::Session xs;
    std::optional<PanelWindow> window;
};

// The panel of an application in this state, laid out headless at the
// window's size: where the widget sending the picked message sits, and where
// a text is drawn.
struct Layout {
    App& app;
    std::pair<int, int> size;

    view_probe::Probe probe() {
        app.viewport = {float(size.first), float(size.second)};
        return view_probe::Probe([this] { return view_phone_panel(app); }, {float(size.first), float(size.second)});
    }
    gui::Point button(const std::function<bool(const Message&)>& pick) {
        auto p = probe();
        auto r = view_probe::rect_of(p.tree(), pick);
        EXPECT_TRUE(r) << "no such widget in the panel";
        return r ? view_probe::centre(*r) : gui::Point{};
    }
    gui::Rect text(const std::string& shown) {
        auto p = probe();
        auto r = view_probe::text_rect(p.tree(), shown);
        EXPECT_TRUE(r) << "the panel shows no " << shown;
        return r.value_or(gui::Rect{});
    }
};

}  // namespace

TEST_F(PanelDesktop, HealthTabShowsThePhoneAndFollowsItsBattery) {
    Running run(home, world, x.display(), "panel");
    ASSERT_TRUE(run.window) << run.d.err();
    Desktop& d = run.d;
    PanelWindow& window = *run.window;
    // The panel refreshes on its own once the phone is adopted.
    ASSERT_TRUE(Desktop::wait_for([&] { return asked("dumpsys thermalservice") >= 1; }, 60s)) << calls();

    App state = App::make_default(StartSwitches{}, Clock::now());
    state.serial = SERIAL;
    state.panel_tab = 0;
    Layout layout{state, window.size()};
    window.click(layout.button(view_probe::sends<msg::RefreshPanel>([](auto& m) { return m.tab == 1; })));

    // The health tab asks for the device facts once and shows them where the
    // same view puts them with what the phone states.
    ASSERT_TRUE(Desktop::wait_for([&] { return asked("k:memtotal") >= 1; }, 30s)) << d.err();
    state.panel_tab = 1;
    state.device_facts = health::device(SERIAL);
    state.health = health::sample(SERIAL);
    struct Shown {
        std::string text, ocr;
    };
    const Shown facts[] = {{"VX2024", "VX2024"}, {"128 GB / 256 GB", "128GB/256GB"}, {"5000 mAh · 64%", "5000mAh"},
                           {"5000 mAh · 64%", "64%"}};
    for (const auto& f : facts) {
        const gui::Rect at = layout.text(f.text);
        std::string seen;
        EXPECT_TRUE(Desktop::wait_for(
            [&] { return (seen = PanelWindow::read(window.grab(at), "panel-health.png", true)).find(f.ocr) != std::string::npos; },
            30s))
            << f.text << " read as " << seen;
    }

    // Two refreshes after the change the new level is on the screen: the
    // third refresh (its thermal read comes after the battery's) starts only
    // after the second one's result.
    battery(23);
    const size_t reads = asked("dumpsys thermalservice");
    ASSERT_TRUE(Desktop::wait_for([&] { return asked("dumpsys thermalservice") >= reads + 3; }, 120s))
        << reads << " then " << asked("dumpsys thermalservice") << " of " << world.adb_calls(SERIAL).size();
    state.health = health::sample(SERIAL);
    const auto shot = window.grab(layout.text("5000 mAh · 23%"));
    const std::string seen = PanelWindow::read(shot, "panel-battery.png", true);
    EXPECT_NE(seen.find("23%"), std::string::npos) << seen;
}

TEST_F(PanelDesktop, TheNotificationsTabTakesInTheListOnlyWhenItChanged) {
    auto post = [&](const std::string& first) {
        std::string rows = first;
        for (int i = 0; i < 300; ++i) rows += fmt::format("com.example.app{}\tt{}\t{}\t标题 {}\t第 {} 条通知\t\n", i, i, 1700000000000 + i, i, i);
        world.set(SERIAL, "notifications.tsv", rows);
    };
    post("");
    Running run(home, world, x.display(), "panel");
    ASSERT_TRUE(run.window) << run.d.err();
    Desktop& d = run.d;
    PanelWindow& window = *run.window;

    // The first poll takes the list in; the polls after it find the same dump
    // and keep what is held.
    ASSERT_TRUE(d.wait_err("[trace] notices replaced 300", 60s)) << d.err();
    ASSERT_TRUE(d.wait_err("[trace] notices kept 3", 60s)) << d.err();
    EXPECT_EQ(Desktop::occurrences(d.err(), "[trace] notices replaced"), 1u) << d.err();
    EXPECT_GE(asked("dumpsys notification --noredact"), 4u);

    // A new notification is taken in at the next poll and shown first.
    post("com.example.news\tnew\t1700000999000\tNEW42\t\t\n");
    ASSERT_TRUE(d.wait_err("[trace] notices replaced 301", 30s)) << d.err();
    EXPECT_EQ(Desktop::occurrences(d.err(), "[trace] notices replaced"), 2u);

    App state = App::make_default(StartSwitches{}, Clock::now());
    state.serial = SERIAL;
    state.panel_tab = 0;
    state.notices = notify::poll(SERIAL);
    Layout layout{state, window.size()};
    const gui::Rect row = layout.text("NEW42");
    std::string seen;
    EXPECT_TRUE(Desktop::wait_for(
        [&] { return (seen = PanelWindow::read(window.grab(row), "panel-notice.png", true)).find("NEW42") != std::string::npos; },
        20s))
        << seen;
}

TEST_F(PanelDesktop, NightProfileChangesThePhoneAndUndoRestoresIt) {
    Running run(home, world, x.display(), "guard");
    ASSERT_TRUE(run.window) << run.d.err();
    Desktop& d = run.d;
    PanelWindow& window = *run.window;
    ASSERT_TRUE(Desktop::wait_for([&] { return asked("dumpsys thermalservice") >= 1; }, 60s)) << d.err();
    // What the night profile changes, once the program has adopted the phone
    // (it keeps the screen on while connected).
    const std::pair<const char*, const char*> touched[] = {{"system", "screen_brightness_mode"},
                                                           {"system", "screen_brightness"},
                                                           {"system", "screen_off_timeout"},
                                                           {"global", "zen_mode"}};
    auto values = [&] {
        std::vector<std::string> out;
        for (auto [ns, key] : touched) out.push_back(setting(ns, key));
        return out;
    };
    // The program keeps the screen on while connected; what the profile
    // undoes back to is the state after that.
    ASSERT_TRUE(Desktop::wait_for([&] { return setting("system", "screen_off_timeout") == "2147483647\n"; }, 30s))
        << d.err();
    const auto before = values();

    // Opened on the guard tab at start, nothing was sampled: the tab shows its
    // empty cards, as the same view does headless.
    App state = App::make_default(StartSwitches{}, Clock::now());
    state.serial = SERIAL;
    state.panel_tab = 6;
    Layout layout{state, window.size()};
    window.click(layout.button(view_probe::sends<msg::GuardApply>([](auto& m) { return m.profile == "night"; })));
    // The profile writes its settings one after another: wait for the last.
    const std::vector<std::string> night = {"0\n", "20\n", "15000\n", "1\n"};
    ASSERT_TRUE(Desktop::wait_for([&] { return values() == night; }, 30s)) << d.err() << fmt::format("{}", values());
    EXPECT_EQ(asked("settings put 'system' 'screen_brightness' '20'"), 1u);

    // The tab says so under its cards.
    state.guard_profile = "night";
    state.guard_note = "已应用「夜间」，4 项改动已记账";
    const gui::Rect note = layout.text(state.guard_note);
    std::string seen;
    EXPECT_TRUE(Desktop::wait_for(
        [&] { return (seen = PanelWindow::read(window.grab(note), "panel-night.png")).find("4项改动") != std::string::npos; },
        20s))
        << seen;

    window.click(layout.button(view_probe::sends<msg::GuardRestore>()));
    ASSERT_TRUE(Desktop::wait_for([&] { return values() == before; }, 30s)) << d.err();
    state.guard_profile.reset();
    state.guard_note = "已还原 4 项（原档：night）";
    const gui::Rect undone = layout.text(state.guard_note);
    EXPECT_TRUE(Desktop::wait_for(
        [&] { return (seen = PanelWindow::read(window.grab(undone), "panel-undo.png")).find("已还原4项") != std::string::npos; },
        20s))
        << seen;
}

TEST_F(PanelDesktop, MonitorSamplesTheServiceAndADragDocksIt) {
    Running run(home, world, x.display(), "monitor");
    ASSERT_TRUE(run.window) << run.d.err();
    Desktop& d = run.d;
    PanelWindow& window = *run.window;
    // One system sample a second from the phone-side service.
    auto samples = [&] {
        const auto lines = world.log_lines(SERIAL, "rpc");
        return size_t(std::count(lines.begin(), lines.end(), "24"));
    };
    ASSERT_TRUE(Desktop::wait_for([&] { return samples() >= 3; }, 60s)) << d.err();

    App state = App::make_default(StartSwitches{}, Clock::now());
    state.serial = SERIAL;
    state.monitor = Monitor{};
    state.viewport = {float(window.size().first), float(window.size().second)};
    const RectF r = state.monitor_rect();
    view_probe::Probe probe([&] { return view_monitor_window(state); }, {state.viewport.first, state.viewport.second});
    // The header row, which stands the same however many samples are held.
    auto title = view_probe::text_rect(probe.tree(), "手机状态");
    ASSERT_TRUE(title);
    std::string seen;
    EXPECT_TRUE(Desktop::wait_for(
        [&] { return (seen = PanelWindow::read(window.grab(*title), "monitor-title.png")).starts_with("手机"); },
        20s))
        << seen;

    // Dragged by its top strip to the lower left, it docks there and the
    // corner is written to the UI-state file.
    window.drag({r.x + 100, r.y + 10}, {60, state.viewport.second - 60});
    const fs::path ui_state = home.dir() / ".android-vorn" / "ui-state";
    EXPECT_TRUE(Desktop::wait_for([&] { return desktop_test::read_file(ui_state) == "monitor_dock=bottom-left\n"; }, 20s))
        << desktop_test::read_file(ui_state);
}
