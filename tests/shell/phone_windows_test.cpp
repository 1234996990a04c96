// The desktop's windows against a simulated phone, through `App::update`:
// launching an app opens a window on a display of its own, a click in its
// body reaches that display at the phone pixel under the pointer, turning
// and closing the window replace and close the display, and the batch jobs
// run on the phone. Jobs run inline (support/app_tasks.hpp).

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "app/handlers.hpp"
#include "base/config.hpp"
#include "panel/applist.hpp"
#include "shell/geometry.hpp"
#include "shell/workspace.hpp"
#include "streams/stream.hpp"
#include "support/app_tasks.hpp"
#include "support/session_sim.hpp"

namespace {

// Tick is the runtime's; the tests here drain only the shell's messages.
bool not_tick(const Message& m) { return !msg::holds<msg::Tick>(m); }

bool contains(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

struct PhoneDesk : session_test::SessionSim {
    App app = App::make_default(StartSwitches{}, Clock::now());

    void SetUp() override {
        SessionSim::SetUp();
        if (HasFatalFailure()) return;
        app.serial = phone.serial;
        app.view = View::Desktop;
        app.apps = apps::fetch(host);
        ASSERT_GE(app.apps.size(), 3u);
        stream::set_active_source(std::nullopt);
        stream::WANT_FRAMES = false;
    }
    void TearDown() override {
        stream::set_active_source(std::nullopt);
        stream::WANT_FRAMES = false;
        SessionSim::TearDown();
    }
    // The displays the service holds, as "<service id>\t<display id>\t..." rows.
    std::string displays() { return state("displays.tsv"); }
    bool has_display(uint32_t id) {
        std::istringstream rows(displays());
        for (std::string row; std::getline(rows, row);)
            if (row.rfind(std::to_string(id) + "\t", 0) == 0) return true;
        return false;
    }
    // The centre of a window's body.
    std::pair<float, float> body_centre(size_t w) {
        const RectF& r = app.windows[w].rect;
        return {r.x + r.width / 2, r.y + geometry::TITLE + (r.height - geometry::TITLE) / 2};
    }
};

}  // namespace

TEST_F(PhoneDesk, LaunchClickAndCloseGoToTheAppsOwnDisplay) {
    const std::string component = app.apps[1].component;
    apptest::send(app, msg::LaunchApp{1}, not_tick);

    ASSERT_EQ(app.windows.size(), 1u) << app.status;
    const WindowEntry w = app.windows[0];
    EXPECT_EQ(w.component, component);
    EXPECT_EQ(w.kind, WindowKind::PhoneApp);
    EXPECT_FALSE(w.landscape);  // the phone answers portrait: a portrait display at the default profile
    ASSERT_TRUE(w.display);
    EXPECT_NE(w.source, 0u);
    EXPECT_EQ(w.size, (std::pair<uint32_t, uint32_t>{1080, 2340}));
    EXPECT_EQ(app.focused, 0u);
    EXPECT_EQ(app.launch_counts[component], 1u);
    EXPECT_TRUE(has_display(w.source)) << displays();
    const auto control = log("control");
    EXPECT_TRUE(contains(control, "orient " + component)) << testing::PrintToString(control);
    EXPECT_TRUE(contains(control, "screen new " + component + " 1080 2340 480")) << testing::PrintToString(control);
    // The new display is the one streamed.
    EXPECT_TRUE(stream::WANT_FRAMES.load());
    EXPECT_EQ(stream::active_source(), w.source);
    // The usage file has the launch now that a phone is current.
    std::ifstream usage(usage_path());
    std::string line;
    std::getline(usage, line);
    EXPECT_EQ(line, "1 " + component);

    // A click in the middle of the body: the middle of the phone display.
    auto centre = body_centre(0);
    const auto expected = App::body_point(app.windows, 0, centre);
    ASSERT_TRUE(expected);
    EXPECT_NEAR(expected->first, 540, 1);
    EXPECT_NEAR(expected->second, 1170, 1);
    apptest::send(app, msg::PointerMoved{centre.first, centre.second}, not_tick);
    apptest::send(app, msg::PointerPressed{}, not_tick);
    apptest::send(app, msg::PointerReleased{}, not_tick);
    const std::string d = "-d " + std::to_string(*w.display) + " ";
    const std::string tap = d + "tap " + std::to_string(expected->first) + " " + std::to_string(expected->second);
    const std::string up =
        d + "motionevent UP " + std::to_string(expected->first) + " " + std::to_string(expected->second);
    EXPECT_TRUE(wait_for([&] {
        auto input = log("input");
        return contains(input, tap) || contains(input, up);
    })) << testing::PrintToString(log("input"));

    // A click on the letterbox band beside the picture sends nothing.
    const size_t before = log("input").size();
    const RectF r = app.windows[0].rect;
    app.windows[0].rect.width = r.width + 200;  // wider than the picture: bands left and right
    apptest::send(app, msg::PointerMoved{r.x + 20, centre.second}, not_tick);
    apptest::send(app, msg::PointerPressed{}, not_tick);
    apptest::send(app, msg::PointerReleased{}, not_tick);
    EXPECT_FALSE(app.touch);
    app.windows[0].rect = r;

    // Closing the window closes its display on the phone.
    apptest::send(app, msg::CloseAppWindow{0}, not_tick);
    EXPECT_TRUE(app.windows.empty());
    EXPECT_TRUE(contains(log("control"), "screen close " + std::to_string(w.source)));
    EXPECT_FALSE(has_display(w.source)) << displays();
    EXPECT_FALSE(stream::WANT_FRAMES.load());
    EXPECT_EQ(log("input").size(), before);
    // The snapshot still holds the window closed last.
    auto saved = workspace::Workspace::load();
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->windows.size(), 1u);
    EXPECT_EQ(saved->windows[0].component, component);
}

TEST_F(PhoneDesk, TurningAWindowReplacesItsDisplay) {
    apptest::send(app, msg::LaunchApp{0}, not_tick);
    ASSERT_EQ(app.windows.size(), 1u);
    const uint32_t portrait = app.windows[0].source;

    apptest::send(app, msg::RotateWindow{0}, not_tick);
    const WindowEntry& w = app.windows[0];
    EXPECT_TRUE(w.landscape);
    EXPECT_NE(w.source, portrait);
    EXPECT_FALSE(w.size);  // a landscape window keeps no display size
    EXPECT_EQ(w.rect.width, 720);
    EXPECT_EQ(w.rect.height, 420);
    EXPECT_EQ(app.orientations[w.component], compat::Orientation::Landscape);
    EXPECT_TRUE(contains(log("control"), "screen new " + w.component));
    // The old display is closed once the new one shows.
    EXPECT_TRUE(contains(log("control"), "screen close " + std::to_string(portrait)));
    EXPECT_FALSE(has_display(portrait));
    EXPECT_TRUE(has_display(w.source));
    EXPECT_EQ(stream::active_source(), w.source);

    // The next launch of the app starts from the remembered orientation: its
    // first display is asked for without a size (the phone's own check may
    // still turn it back to portrait).
    const std::string plain = "screen new " + w.component;
    auto plain_requests = [&] {
        auto lines = log("control");
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.size() >= plain.size() && l.compare(l.size() - plain.size(), plain.size(), plain) == 0;
        });
    };
    const auto before = plain_requests();
    apptest::send(app, msg::CloseAppWindow{0}, not_tick);
    apptest::send(app, msg::LaunchApp{0}, not_tick);
    ASSERT_EQ(app.windows.size(), 1u);
    EXPECT_EQ(plain_requests(), before + 1);
}

TEST_F(PhoneDesk, KeysAndTheWheelGoToTheFocusedWindowsDisplay) {
    apptest::send(app, msg::LaunchApp{2}, not_tick);
    ASSERT_EQ(app.windows.size(), 1u);
    const int32_t display = *app.windows[0].display;
    const std::string d = "-d " + std::to_string(display) + " ";

    struct Case {
        std::function<void()> act;
        std::string expected;  // a line of the phone's input log
    } cases[] = {
        {[&] { apptest::send(app, msg::KeyPressed{66}, not_tick); }, d + "keyevent 66"},
        {[&] { apptest::send(app, msg::MiddleButton{}, not_tick); }, d + "keyevent 4"},
        {[&] { apptest::send(app, msg::SideButton{true}, not_tick); }, d + "keyevent 187"},
        {[&] {
             auto c = body_centre(0);
             apptest::send(app, msg::PointerMoved{c.first, c.second}, not_tick);
             apptest::send(app, msg::RightButton{}, not_tick);
         },
         d + "swipe 540 1170 540 1170 700"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        c.act();
        EXPECT_TRUE(wait_for([&] { return contains(log("input"), c.expected); }))
            << testing::PrintToString(log("input"));
    }

    // With the palette open, keys steer the palette and never reach the phone.
    apptest::send(app, msg::OpenPalette{}, not_tick);
    const size_t before = log("input").size();
    auto steered = apptest::send(app, msg::KeyPressed{20}, not_tick);
    EXPECT_TRUE(apptest::delivered<msg::PaletteMove>(steered));
    apptest::send(app, msg::KeyPressed{29}, not_tick);
    EXPECT_EQ(app.palette_selected, 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(log("input").size(), before);
}

TEST_F(PhoneDesk, BatchJobsRunOneAfterAnotherOnThePickedPhones) {
    app.scan_results = {devices::Seen{phone.serial, "Sim Phone 8", false, devices::Reach::Ready}};
    apptest::send(app, msg::FleetSelect{phone.serial}, not_tick);
    apptest::send(app, msg::FleetEnqueue{"clip"}, not_tick);
    apptest::send(app, msg::FleetEnqueue{"shot"}, not_tick);
    ASSERT_EQ(app.fleet.jobs.size(), 2u);
    EXPECT_EQ(app.fleet.jobs[0].label, "Sim Phone 8 · 读剪贴板");
    for (const auto& job : app.fleet.jobs) EXPECT_EQ(job.state.type, fleet::State::Type::Done) << job.state.text;
    EXPECT_EQ(app.fleet.jobs[0].state.text, "剪贴板是空的");
    EXPECT_TRUE(std::filesystem::exists(app.fleet.jobs[1].state.text)) << app.fleet.jobs[1].state.text;
    EXPECT_EQ(app.fleet.summary(), "2 件 · 2 完成");

    // An APK that does not exist fails with the phone's own words.
    app.fleet_apk = "  /nowhere/missing.apk ";
    apptest::send(app, msg::FleetEnqueue{"apk"}, not_tick);
    ASSERT_EQ(app.fleet.jobs.size(), 3u);
    EXPECT_EQ(app.fleet.jobs[2].label, "Sim Phone 8 · 装 APK missing.apk");
    EXPECT_EQ(app.fleet.jobs[2].state.type, fleet::State::Type::Failed);
    apptest::send(app, msg::FleetClearFinished{}, not_tick);
    EXPECT_TRUE(app.fleet.jobs.empty());
}

TEST_F(PhoneDesk, AReleaseIsATapOrASwipeByTheTapThreshold) {
    apptest::send(app, msg::LaunchApp{0}, not_tick);
    ASSERT_EQ(app.windows.size(), 1u);
    ASSERT_FALSE(input::ready());  // `input.direct` is off: one command at release
    const std::string d = "-d " + std::to_string(*app.windows[0].display) + " ";
    const auto start = body_centre(0);
    const auto press = *App::body_point(app.windows, 0, start);
    // The smallest pointer step right that moves the phone point by n pixels.
    auto step_for = [&](int n) {
        for (float dx = 0; dx < 200; dx += 0.05f) {
            auto q = App::body_point(app.windows, 0, {start.first + dx, start.second});
            if (q && q->first - press.first == n) return dx;
        }
        return -1.0f;
    };
    struct Case {
        const char* threshold;
        int moved;    // phone pixels between press and release
        int hold_ms;  // time between press and release
        bool tap;
    } cases[] = {
        {"24", 0, 0, true},  {"24", 10, 0, true},   {"24", 30, 0, false},
        {"24", 30, 300, false}, {"0", 1, 0, true}, {"0", 2, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "threshold " << c.threshold << " moved " << c.moved);
        config::change("input.tap_threshold", c.threshold);
        const float dx = step_for(c.moved);
        ASSERT_GE(dx, 0);
        apptest::send(app, msg::PointerMoved{start.first, start.second}, not_tick);
        apptest::send(app, msg::PointerPressed{}, not_tick);
        std::this_thread::sleep_for(std::chrono::milliseconds(c.hold_ms));
        apptest::send(app, msg::PointerMoved{start.first + dx, start.second}, not_tick);
        const auto before = log("input").size();
        apptest::send(app, msg::PointerReleased{}, not_tick);
        ASSERT_TRUE(wait_for([&] { return log("input").size() > before; }));
        const std::string line = log("input").back();
        const int end_x = press.first + c.moved;
        if (c.tap) {
            EXPECT_EQ(line, d + "tap " + std::to_string(end_x) + " " + std::to_string(press.second));
        } else {
            const std::string prefix = d + "swipe " + std::to_string(press.first) + " " + std::to_string(press.second) +
                                       " " + std::to_string(end_x) + " " + std::to_string(press.second) + " ";
            ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
            const int duration = std::stoi(line.substr(prefix.size()));
            if (c.hold_ms == 0) EXPECT_EQ(duration, 120);  // a flick lasts at least 120 ms
            else EXPECT_GE(duration, c.hold_ms);
            EXPECT_LE(duration, 1200);
        }
    }
}

// Two presses on one desktop icon within half a second are a double click:
// one window and one phone display. Another icon pressed at once opens its
// own app, and the same icon pressed again later opens it again.
TEST_F(PhoneDesk, ADoubleClickOnAnIconOpensOneWindow) {
    auto press = [&](size_t index) {
        Message m = msg::LaunchApp{index, true};
        return app.update(m);
    };
    Task first = press(0), second = press(0), other = press(1);
    EXPECT_TRUE(second.empty());
    apptest::drain(app, Task::batch({std::move(first), std::move(second), std::move(other)}), not_tick);
    ASSERT_EQ(app.windows.size(), 2u) << app.status;
    EXPECT_EQ(app.windows[0].component, app.apps[0].component);
    EXPECT_EQ(app.windows[1].component, app.apps[1].component);

    app.last_icon_press->second -= std::chrono::milliseconds(600);
    EXPECT_FALSE(press(1).empty());
}
