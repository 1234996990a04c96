// The tick with an injected clock: its fixed precedence, the periods of the
// phone rules, the service restart, the work while no phone is current, the
// header reveal and the meter.

#include <gtest/gtest.h>

#include "app/handlers.hpp"
#include "app/link_tasks.hpp"
#include "streams/stream.hpp"
#include "support/app_scope.hpp"

using namespace std::chrono_literals;
using app_test::shape;
using app_test::Shape;

namespace {

WindowEntry window(WindowKind kind, bool minimized = false) {
    WindowEntry w;
    w.component = "com.a/.Main";
    w.kind = kind;
    w.minimized = minimized;
    return w;
}

}  // namespace

TEST(Tick, ServiceRestartWaitsForPicturesAndSpacesRestarts) {
    app_test::Scope scope;
    const Instant t0 = Clock::now();
    struct Case {
        const char* name;
        std::vector<WindowEntry> windows;
        bool restarts;
    };
    const Case cases[] = {
        {"a shown phone window", {window(WindowKind::PhoneApp)}, true},
        {"a minimized one first, a shown one after", {window(WindowKind::PhoneApp, true), window(WindowKind::PhoneApp)}, true},
        {"only a minimized phone window", {window(WindowKind::PhoneApp, true)}, false},
        {"file manager and viewer", {window(WindowKind::FileManager), window(WindowKind::Viewer)}, false},
        {"no window", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        App app = scope.make(t0, "R58M");
        app.windows = c.windows;
        app.frames_counted_at = t0;
        app.service_restart_at = t0 - 60s;
        app.display_id_at = t0 + 1h;
        app.tick(t0 + 8s);
        EXPECT_FALSE(app.service_restarting) << "exactly 8 s without a frame is not more than 8 s";
        Task t = app.tick(t0 + 8s + 1ms);
        EXPECT_EQ(app.service_restarting, c.restarts);
        if (!c.restarts) continue;
        EXPECT_EQ(shape(t), (Shape{0, 1, 0}));
        EXPECT_EQ(app.status, "正在重启手机端服务…");
        EXPECT_EQ(app.service_restart_at, t0 + 8s + 1ms);

        // The boot came back; still no pictures: the next restart only 20 s after this one.
        app.service_restarting = false;
        app.tick(t0 + 28s + 1ms);
        EXPECT_FALSE(app.service_restarting);
        app.tick(t0 + 28s + 2ms);
        EXPECT_TRUE(app.service_restarting);
    }
}

// A window opened long after the last picture (or the start) waits its 8 s
// for its own first pictures: the service is not restarted under it at once.
TEST(Tick, ANewWindowGetsItsSecondsBeforeTheServiceIsRestarted) {
    app_test::Scope scope;
    App app = scope.make(Clock::now() - 60s, "R58M");
    app.view = View::Desktop;
    app.display_id_at = Clock::now() + 1h;
    apps::AppEntry notes;
    notes.component = "com.example.notes/.Main";
    notes.label = "便签";
    app.apps = {notes};
    (void)app.open_window(0, compat::Orientation::Portrait, apps::Screen{std::pair<uint32_t, uint32_t>{1080, 2340}, 1, 2});
    ASSERT_EQ(app.windows.size(), 1u);
    const Instant opened = Clock::now();
    app.tick(opened + 1s);
    EXPECT_FALSE(app.service_restarting);
    app.tick(opened + 9s);
    EXPECT_TRUE(app.service_restarting) << "still no picture 9 s later";
    app.windows.clear();
    app.sync_want_frames();
}

TEST(Tick, AppListCheckPeriodIsClampedTo5To3600Seconds) {
    app_test::Scope scope;
    struct Case {
        const char* setting;
        std::chrono::seconds period;
    };
    const Case cases[] = {{"0", 5s}, {"1", 5s}, {"5", 5s}, {"61", 61s}, {"86400", 3600s}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        scope.settings(std::string("[sync]\napps_check_secs = ") + c.setting + "\n");
        const Instant t0 = Clock::now();
        App app = scope.make(t0, "R58M");
        app.display_id_at = t0 + 2h;
        app.apps_signature_at = t0;
        app.tick(t0 + c.period);
        EXPECT_EQ(app.apps_signature_at, t0);
        Task t = app.tick(t0 + c.period + 1ms);
        EXPECT_EQ(app.apps_signature_at, t0 + c.period + 1ms);
        EXPECT_EQ(shape(t), (Shape{0, 1, 0}));
    }
}

TEST(Tick, OneTaskPerTickInAFixedOrder) {
    app_test::Scope scope("[clip]\nsync = true\n");
    const Instant t0 = Clock::now();
    App app = scope.make(t0, "R58M");
    // Everything is due at once.
    app.display_id_at = t0 - 1h;
    app.panel_tab = 2;
    app.perf_sampled_at = t0 - 1h;
    app.monitor = Monitor{{}, t0 - 1h};
    app.apps_signature_at = t0 - 2h;
    app.clip_sync = true;
    app.clip_polled_at = t0 - 1h;
    app.notice_at = t0 - 1h;

    // The arms of the ready messages are not built yet, so their stamps are set here.
    Instant now = t0;
    Task t = app.tick(now);
    EXPECT_EQ(app.display_id_at, now) << "the display id first";
    EXPECT_EQ(shape(t), (Shape{0, 1, 0}));

    stream::CONNECT_FAILS.store(4);
    t = app.tick(now += 10ms);
    EXPECT_TRUE(app.service_restarting) << "then the session that stopped answering";
    EXPECT_EQ(app.status, "会话已退出，正在重新启动…");
    EXPECT_EQ(stream::CONNECT_FAILS.load(), 0u);
    app.service_restarting = false;

    t = app.tick(now += 10ms);
    EXPECT_TRUE(app_test::holds_message<msg::PerfSample>(t));
    app.perf_sampled_at = now;
    t = app.tick(now += 10ms);
    EXPECT_TRUE(app_test::holds_message<msg::MonitorSample>(t));
    app.monitor->last_sample = now;
    t = app.tick(now += 10ms);
    EXPECT_EQ(app.apps_signature_at, now) << "the app list check";
    t = app.tick(now += 10ms);
    EXPECT_TRUE(app_test::holds_message<msg::ClipTick>(t));
    app.clip_polled_at = now;
    // The panel refresh and the file listing are their pages' work; nothing else is due.
    app.panel_tab.reset();
    t = app.tick(now += 10ms);
    EXPECT_TRUE(t.empty());
}

TEST(Tick, StreamFailuresBelowFourDoNotRestart) {
    app_test::Scope scope;
    const Instant t0 = Clock::now();
    App app = scope.make(t0, "R58M");
    app.display_id_at = t0 + 1h;
    stream::CONNECT_FAILS.store(3);
    for (int i = 0; i < 5; ++i) app.tick(t0 + i * 33ms);
    EXPECT_FALSE(app.service_restarting);
    EXPECT_EQ(stream::CONNECT_FAILS.load(), 3u) << "failures add up across ticks";
    app.service_restarting = true;
    stream::CONNECT_FAILS.store(9);
    app.tick(t0 + 1s);
    EXPECT_EQ(stream::CONNECT_FAILS.load(), 9u) << "no second restart while one runs";
    stream::CONNECT_FAILS.store(0);
}

TEST(Tick, WithoutAPhoneScansEveryFiveSecondsAndPairsOnce) {
    app_test::Scope scope;
    const Instant t0 = Clock::now();
    App app = scope.make(t0);
    Task t = app.tick(t0);
    EXPECT_TRUE(app.scan_in_flight);
    EXPECT_EQ(app.scan_at, t0);
    EXPECT_EQ(shape(t), (Shape{0, 1, 0}));

    t = app.tick(t0 + 1s);
    EXPECT_TRUE(app.pairing_started) << "the scan is in flight: the pairing run starts";
    EXPECT_EQ(shape(t), (Shape{0, 1, 0}));
    EXPECT_TRUE(app.tick(t0 + 2s).empty()) << "one pairing run at a time";

    app.scan_in_flight = false;
    EXPECT_TRUE(app.tick(t0 + 5s).empty()) << "exactly 5 s after the last scan";
    app.tick(t0 + 5s + 1ms);
    EXPECT_TRUE(app.scan_in_flight);
    EXPECT_EQ(app.scan_at, t0 + 5s + 1ms);

    // A restart in progress holds both back.
    App busy = scope.make(t0);
    busy.service_restarting = true;
    EXPECT_TRUE(busy.tick(t0).empty());
    EXPECT_FALSE(busy.scan_in_flight);
    EXPECT_FALSE(busy.pairing_started);
}

TEST(Tick, APairingRunThatEndedAtOnceIsNotRestartedAtOnce) {
    app_test::Scope scope;
    const Instant t0 = Clock::now();
    App app = scope.make(t0);
    app.scan_in_flight = true;
    app.tick(t0);
    ASSERT_TRUE(app.pairing_started);
    Message outcome = msg::PairingOutcome{{"", "mDNS 不可用", true}, PAIR_EPOCH.load()};
    app.update(outcome);
    EXPECT_FALSE(app.pairing_started);
    EXPECT_EQ(app.pair_note, "mDNS 不可用");
    app.tick(t0 + 1s);
    EXPECT_FALSE(app.pairing_started);
    app.tick(t0 + 5s + 1ms);
    EXPECT_TRUE(app.pairing_started);
}

TEST(Tick, HeaderShowsAfterThreeSecondsInTheTopBand) {
    app_test::Scope scope;
    const Instant t0 = Clock::now();
    App app = scope.make(t0);
    app.scan_in_flight = true;
    app.pairing_started = true;
    app.fullscreen_window = std::pair{RectF{0, 0, 100, 100}, size_t(0)};
    app.cursor = {200, 3};
    app.tick(t0);
    app.tick(t0 + 2999ms);
    EXPECT_FALSE(app.header_revealed);
    app.tick(t0 + 3000ms);
    EXPECT_TRUE(app.header_revealed);
    app.cursor = {200, 44};
    app.tick(t0 + 4s);
    EXPECT_TRUE(app.header_revealed) << "shown, the band is 44 pixels";
    app.cursor = {200, 45};
    app.tick(t0 + 5s);
    EXPECT_FALSE(app.header_revealed);
    EXPECT_FALSE(app.header_hover_since);
    app.cursor = {200, 3};
    app.tick(t0 + 6s);
    app.tick(t0 + 8s);
    EXPECT_FALSE(app.header_revealed) << "the 3 s start again";
    app.fullscreen_window.reset();
    app.tick(t0 + 20s);
    EXPECT_FALSE(app.header_hover_since);
}

TEST(Tick, OpenAtStartIsTakenOnce) {
    app_test::Scope scope;
    const Instant t0 = Clock::now();
    App app = scope.make(t0);
    app.open_at_start = "/home/u/clip.mp4";
    app.tick(t0);
    EXPECT_FALSE(app.open_at_start);
    EXPECT_FALSE(app.scan_in_flight) << "the tick that opens the file does nothing else";
    app.tick(t0 + 10ms);
    EXPECT_TRUE(app.scan_in_flight);

    // A phone file waits until a phone is current and its service is up;
    // then it is opened.
    App later = scope.make(t0);
    later.open_at_start = "/sdcard/Documents/book.pdf";
    later.tick(t0);
    later.serial = "PHONE1";
    later.service_restarting = true;
    later.tick(t0 + 10ms);
    EXPECT_TRUE(later.open_at_start);
    EXPECT_TRUE(later.windows.empty());
    later.service_restarting = false;
    later.tick(t0 + 20ms);
    EXPECT_FALSE(later.open_at_start);
    ASSERT_EQ(later.windows.size(), 1u);
    EXPECT_EQ(later.windows[0].kind, WindowKind::Viewer);
}

TEST(Tick, SilentMicrophoneMeterFalls) {
    float level = 1.0f, peak = 0.5f;
    step_mic_meter(level, peak, 0);
    EXPECT_FLOAT_EQ(level, 0.82f);
    EXPECT_FLOAT_EQ(peak, 0.82f);
    step_mic_meter(level, peak, 0);
    EXPECT_FLOAT_EQ(level, 0.82f * 0.82f);
    EXPECT_FLOAT_EQ(peak, 0.82f - 0.008f);
    float loud = 0, hold = 0;
    step_mic_meter(loud, hold, 32768);
    EXPECT_FLOAT_EQ(loud, 0.45f) << "up by 45 % of the distance";
}

// A record whose tick starts neither a LAN scan nor a pairing run.
App quiet_app(app_test::Scope& scope, Instant t0) {
    App app = scope.make(t0);
    app.scan_in_flight = true;
    app.pairing_started = true;
    return app;
}

TEST(Tick, PulsesAndTheClipboardFigureMoveOnlyWhileSomethingIsUnderWay) {
    app_test::Scope scope;
    const Instant t0 = Clock::now();
    App app = quiet_app(scope, t0);
    app.clip_phase = 0.5f;
    app.card_phases = {0.2f, 0.3f};
    // At rest: nothing moves, so the pictures stay as they were drawn.
    app.tick(t0);
    EXPECT_EQ(app.clip_phase, 0.5f);
    EXPECT_EQ(app.card_phases, std::pair(0.2f, 0.3f));

    // A transfer shows for 3 s, and the figure moves for as long.
    app.clip_flow_at = clipsync::Flow{t0, clipsync::Direction::ToPhone};
    app.tick(t0 + 1s);
    EXPECT_NEAR(app.clip_phase, 0.518f, 1e-5);
    app.tick(t0 + 3s);
    EXPECT_NEAR(app.clip_phase, 0.518f, 1e-5);

    // The cards pulse while the camera starts or the phone plays.
    app.cam_starting = true;
    app.tick(t0 + 4s);
    EXPECT_NEAR(app.card_phases.first, 0.245f, 1e-5);
    app.cam_starting = false;
    app.now_playing = media::NowPlaying{.playing = false};
    app.tick(t0 + 5s);
    EXPECT_NEAR(app.card_phases.first, 0.245f, 1e-5);
    app.now_playing->playing = true;
    app.tick(t0 + 6s);
    EXPECT_NEAR(app.card_phases.second, 0.324f, 1e-5);
}

TEST(Tick, AnimationPhasesWrap) {
    app_test::Scope scope;
    const Instant t0 = Clock::now();
    App app = quiet_app(scope, t0);
    app.desktop_phase = 0.99f;
    app.view = View::Pairing;
    app.tick(t0);
    EXPECT_NEAR(app.desktop_phase, 0.01f, 1e-5);
    EXPECT_NEAR(app.pairing_phase, 0.015f, 1e-5);
    // Results shown and the last scan long done: the radar rests.
    app.scan_in_flight = false;
    app.scan_results = {devices::Seen{"10.0.0.2:5555", "", false, devices::Reach::Lan}};
    app.scan_at = t0;
    app.tick(t0 + 5s);
    EXPECT_NEAR(app.pairing_phase, 0.015f, 1e-5);
}
