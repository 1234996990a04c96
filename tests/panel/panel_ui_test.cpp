// The phone panel and the monitor window in the application without a phone:
// the handlers' rules (refresh guard, bounded histories, the two-click
// confirmation, the monitor's samples, drag and corner file, the launcher
// list's change check, the evidence export) and the views drawn headless.

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "app/handlers.hpp"
#include "app/view.hpp"
#include "gui/testing.hpp"
#include "panel/ui/panel_pages.hpp"
#include "support/app_drive.hpp"
#include "support/app_tasks.hpp"
#include "support/view_probe.hpp"
#include "support/fixture.hpp"
#include "support/session_env.hpp"

namespace fs = std::filesystem;
using app_drive::jobs_in;
using app_drive::messages_in;
using app_drive::shows;

namespace {

class PanelApp : public ::testing::Test {
protected:
    session_test::SettingsScope settings;
    App app = App::make_default(StartSwitches{}, Clock::now());

    Task send(Message m) { return app.update(m); }
    fs::path home() const { return settings.home(); }
};

template <class M>
const M* first(const std::vector<Message>& messages) {
    for (const auto& m : messages)
        if (auto* found = msg::get_if<M>(&m)) return found;
    return nullptr;
}

proto::Sys sample(uint32_t cpu) {
    proto::Sys s;
    s.cpu = cpu;
    return s;
}

gfxinfo::FrameStats frames(float jank, float p99) {
    gfxinfo::FrameStats s;
    s.total = 10;
    s.jank_pct = jank;
    s.p50 = 4;
    s.p99 = p99;
    return s;
}

}  // namespace

TEST_F(PanelApp, RefreshNeedsAPhoneAndNeverOverlaps) {
    EXPECT_TRUE(app.refresh_panel().empty());
    EXPECT_EQ(app.notice, "还没有连接的手机");
    EXPECT_FALSE(app.panel_busy);

    app.serial = "R58M";
    app.notice.clear();
    Task first_refresh = app.refresh_panel();
    EXPECT_EQ(jobs_in(first_refresh), 1u);
    EXPECT_TRUE(app.panel_busy);
    EXPECT_TRUE(app.refresh_panel().empty());

    // A result clears the flag and stamps the refresh; an empty one keeps what was shown.
    app.health = health::Health{};
    app.health->level = 50;
    const auto before = Clock::now();
    send(msg::PanelLoaded{});
    EXPECT_FALSE(app.panel_busy);
    EXPECT_GE(app.notice_at, before);
    ASSERT_TRUE(app.health);
    EXPECT_EQ(app.health->level, 50u);
    EXPECT_EQ(jobs_in(app.refresh_panel()), 1u);
}

TEST_F(PanelApp, OpeningATabRefreshesAtOnceAndSamplesTheGuardOncePerFiveMinutes) {
    app.serial = "R58M";
    Task opened = send(msg::RefreshPanel{6});
    EXPECT_EQ(app.panel_tab, 6);
    EXPECT_FALSE(app.panel_flag);
    EXPECT_LE(app.notice_at, Clock::now() - Seconds(29));
    EXPECT_EQ(jobs_in(opened), 2u);  // the refresh and the guard sample

    app.panel_busy = false;
    app.guard_sampled_at = Clock::now() - Seconds(299);
    EXPECT_EQ(jobs_in(send(msg::RefreshPanel{6})), 1u);
    app.panel_busy = false;
    app.guard_sampled_at = Clock::now() - Seconds(301);
    EXPECT_EQ(jobs_in(send(msg::RefreshPanel{6})), 2u);

    // The tasks tab reads the phone's tasks only the first time.
    app.panel_busy = false;
    EXPECT_EQ(jobs_in(send(msg::RefreshPanel{7})), 2u);
    app.panel_busy = false;
    app.tasks_loaded_at = Clock::now();
    EXPECT_EQ(jobs_in(send(msg::RefreshPanel{7})), 1u);
    // The peripherals tab checks the microphone device and reads the phone's
    // volume; without a now-playing state it asks for one.
    app.panel_busy = false;
    Task devices = send(msg::RefreshPanel{5});
    EXPECT_EQ(jobs_in(devices), 3u);
    EXPECT_TRUE(first<msg::RefreshMedia>(messages_in(devices)));
    app.panel_busy = false;
    app.now_playing_text = "歌";
    EXPECT_FALSE(first<msg::RefreshMedia>(messages_in(send(msg::RefreshPanel{5}))));
    // The clipboard tab polls at once.
    app.panel_busy = false;
    Task clip = send(msg::RefreshPanel{3});
    EXPECT_TRUE(first<msg::PollClipboards>(messages_in(clip)));
}

TEST_F(PanelApp, PolledNoticesReplaceOnlyWhatChanged) {
    std::vector<notify::Notice> polled;
    for (int i = 0; i < 50; ++i)
        polled.push_back({"com.example.mail", fmt::format("k{}", i), fmt::format("一条放不进对象本身的长标题 {}", i),
                          "正文", "", uint64_t(i)});
    send(msg::PanelLoaded{polled, std::nullopt, std::nullopt});
    ASSERT_EQ(app.notices, polled);
    std::vector<const char*> titles;
    for (const auto& n : app.notices) titles.push_back(n.title.data());

    // The same list again replaces nothing: every text stays where it was.
    send(msg::PanelLoaded{polled, std::nullopt, std::nullopt});
    ASSERT_EQ(app.notices, polled);
    for (size_t i = 0; i < titles.size(); ++i) EXPECT_EQ(app.notices[i].title.data(), titles[i]) << i;

    // One changed, the last gone, one new in its place: the list follows,
    // the unchanged ones stay put.
    polled[7].text = "改过的正文";
    polled.pop_back();
    polled.push_back({"com.example.chat", "new", "新来的", "", "", 99});
    send(msg::PanelLoaded{polled, std::nullopt, std::nullopt});
    EXPECT_EQ(app.notices, polled);
    EXPECT_EQ(app.notices[3].title.data(), titles[3]);
    EXPECT_EQ(app.notices[7].title.data(), titles[7]);

    // A refresh that did not read the list keeps it; a poll that read an
    // empty one empties it.
    send(msg::PanelLoaded{});
    EXPECT_EQ(app.notices, polled);
    send(msg::PanelLoaded{std::vector<notify::Notice>{}, std::nullopt, std::nullopt});
    EXPECT_TRUE(app.notices.empty());
}

TEST_F(PanelApp, HistoriesAreBounded) {
    for (int i = 0; i < 31; ++i) {
        health::Health h;
        h.temps = {{"battery", 30}, {"cpu-0", static_cast<float>(i)}, {"CPU-1", static_cast<float>(i) + 0.5f}};
        send(msg::PanelLoaded{{}, h, std::nullopt});
    }
    ASSERT_EQ(app.cpu_temps.size(), 30u);
    EXPECT_EQ(app.cpu_temps.front(), 1.5f);
    EXPECT_EQ(app.cpu_temps.back(), 30.5f);
    health::Health no_cpu;
    send(msg::PanelLoaded{{}, no_cpu, std::nullopt});
    EXPECT_EQ(app.cpu_temps.size(), 30u);

    for (int i = 0; i < 41; ++i) send(msg::PerfGot{frames(static_cast<float>(i), 20)});
    ASSERT_EQ(app.perf_samples.size(), 40u);
    EXPECT_EQ(app.perf_samples.front(), 1);
    send(msg::PerfGot{frames(99, 0)});
    EXPECT_EQ(app.perf_samples.size(), 40u);
    EXPECT_EQ(app.perf_samples.back(), 40);
    ASSERT_TRUE(app.perf_stats);
    EXPECT_EQ(app.perf_stats->jank_pct, 99);
    send(msg::PerfGot{std::nullopt});
    EXPECT_EQ(app.perf_stats->jank_pct, 99);

    EXPECT_TRUE(send(msg::PerfSample{}).empty());
    send(msg::PerfPackageChanged{"com.example.app"});
    EXPECT_EQ(app.perf_package, "com.example.app");
}

TEST_F(PanelApp, NotificationOpensItsApp) {
    apps::AppEntry mail, mailer;
    mailer.component = "com.example.mailer/.Main";
    mail.component = "com.example.mail/.Inbox";
    app.apps = {mailer, mail};
    auto opened = messages_in(send(msg::OpenNoticeApp{"com.example.mail"}));
    ASSERT_TRUE(first<msg::LaunchApp>(opened));
    EXPECT_EQ(first<msg::LaunchApp>(opened)->index, 1u);
    EXPECT_TRUE(send(msg::OpenNoticeApp{"com.example"}).empty());
    EXPECT_EQ(app.notice, "com.example 不在桌面列表里，先刷新应用列表");
}

TEST_F(PanelApp, MonitorOpensSamplesAndKeepsSixty) {
    auto opened = messages_in(send(msg::ToggleMonitor{}));
    ASSERT_TRUE(app.monitor);
    EXPECT_TRUE(first<msg::MonitorSample>(opened));
    const auto stamped = app.monitor->last_sample;
    EXPECT_LT(stamped, Clock::now() - Seconds(4));
    // Without a phone nothing is asked for.
    EXPECT_TRUE(send(msg::MonitorSample{}).empty());
    EXPECT_EQ(app.monitor->last_sample, stamped);
    app.serial = "R58M";
    EXPECT_EQ(jobs_in(send(msg::MonitorSample{})), 1u);
    EXPECT_GT(app.monitor->last_sample, stamped);

    for (uint32_t i = 0; i < 61; ++i) send(msg::MonitorGot{sample(i)});
    ASSERT_EQ(app.monitor->samples.size(), 60u);
    EXPECT_EQ(app.monitor->samples.front().cpu, 1u);
    send(msg::MonitorGot{std::nullopt});
    EXPECT_EQ(app.monitor->samples.size(), 60u);

    send(msg::ToggleMonitor{});
    EXPECT_FALSE(app.monitor);
    send(msg::MonitorGot{sample(5)});  // an answer after closing
    EXPECT_FALSE(app.monitor);
    send(msg::ToggleMonitor{});
    EXPECT_TRUE(app.monitor->samples.empty());
}

TEST_F(PanelApp, MonitorDragSnapsAndRemembersTheCorner) {
    const fs::path state = home() / ".android-vorn" / "ui-state";
    fs::create_directories(state.parent_path());
    std::ofstream(state, std::ios::binary) << "other=1\r\nmonitor_dock=bottom-left\nlast=2";
    App fresh = App::make_default(StartSwitches{}, Clock::now());
    EXPECT_EQ(fresh.monitor_corner, 2u);
    EXPECT_EQ(fresh.monitor_rect(), (RectF{14, 316, 320, 470}));

    // The pointer as the window reports it: move there, then press or release.
    auto pointer = [&](float x, float y, std::optional<Message> button) {
        apptest::send(fresh, msg::PointerMoved{x, y});
        if (button) apptest::drain(fresh, fresh.update(*button));
    };
    const Message press = msg::PointerPressed{}, release = msg::PointerReleased{};

    // A closed monitor takes no press; an open one only in its top 34 px.
    pointer(20, 320, press);
    EXPECT_FALSE(fresh.monitor_drag);
    fresh.monitor = Monitor{};
    pointer(20, 351, press);
    EXPECT_FALSE(fresh.monitor_drag);
    pointer(20, 350, press);
    ASSERT_TRUE(fresh.monitor_drag);
    EXPECT_EQ(*fresh.monitor_drag, (std::pair<float, float>{6, 34}));
    // Let go where it is: the reference point (174, 466) lies in the upper
    // left part of the window, so it snaps to the top left.
    pointer(20, 350, release);
    EXPECT_EQ(fresh.monitor_corner, 0u);
    EXPECT_EQ(simtest::slurp(state), "other=1\nlast=2\nmonitor_dock=top-left\n");

    // Dragged to the right: free while moving, top right once dropped.
    pointer(20, 60, press);
    pointer(1100, 30, std::nullopt);
    EXPECT_EQ(fresh.monitor_corner, 4u);
    EXPECT_EQ(fresh.monitor_rect(), (RectF{1094, 28, 320, 470}));
    pointer(1100, 30, release);
    EXPECT_FALSE(fresh.monitor_drag);
    EXPECT_EQ(fresh.monitor_corner, 1u);
    EXPECT_EQ(fresh.monitor_rect(), (RectF{946, 58, 320, 470}));
    EXPECT_EQ(simtest::slurp(state), "other=1\nlast=2\nmonitor_dock=top-right\n");

    // Dropped in the middle it stays where it was let go.
    pointer(950, 60, press);
    pointer(500, 200, release);
    EXPECT_EQ(fresh.monitor_corner, 4u);
    EXPECT_EQ(fresh.monitor_rect(), (RectF{496, 198, 320, 470}));
    EXPECT_EQ(simtest::slurp(state), "other=1\nlast=2\nmonitor_dock=free\n");

    // The dock button puts it back top right.
    Message dock = msg::ResetMonitorDock{};
    apptest::drain(fresh, fresh.update(dock));
    EXPECT_EQ(fresh.monitor_corner, 1u);
    EXPECT_EQ(simtest::slurp(state), "other=1\nlast=2\nmonitor_dock=top-right\n");
}

TEST_F(PanelApp, OnlyTheMonitorsTopStripStartsADrag) {
    // Top right in a 1280 × 800 window: x 946..1266, the strip y 58..92.
    app.monitor = Monitor{};
    ASSERT_EQ(app.monitor_rect(), (RectF{946, 58, 320, 470}));
    struct Case {
        float x, y;
        bool grabs;
    };
    const Case cases[] = {{946, 58, true},  {1266, 92, true},  {1000, 93, false}, {945.9f, 60, false},
                          {1267, 60, false}, {1000, 57, false}, {1100, 300, false}};
    for (const auto& c : cases) {
        app.monitor_drag.reset();
        apptest::send(app, msg::PointerMoved{c.x, c.y});
        apptest::send(app, msg::PointerPressed{});
        EXPECT_EQ(app.monitor_drag.has_value(), c.grabs) << c.x << "," << c.y;
    }
    // Dragged past the left and top edges it stops at 0.
    app.monitor_drag = std::pair{30.0f, 40.0f};
    apptest::send(app, msg::PointerMoved{10, 20});
    EXPECT_EQ(app.monitor_rect(), (RectF{0, 0, 320, 470}));
}

TEST_F(PanelApp, LauncherListReloadsOnlyWhenItsSignatureChanges) {
    app.serial = "R58M";
    EXPECT_TRUE(send(msg::AppsSignature{std::nullopt}).empty());
    EXPECT_FALSE(app.apps_signature);
    EXPECT_EQ(jobs_in(send(msg::AppsSignature{"abc"})), 1u);
    EXPECT_TRUE(send(msg::AppsSignature{"abc"}).empty());
    EXPECT_EQ(jobs_in(send(msg::AppsSignature{"abd"})), 1u);
    app.serial.clear();
    EXPECT_TRUE(send(msg::AppsSignature{"xyz"}).empty());
    EXPECT_EQ(app.apps_signature, "xyz");

    // A reload runs even without a phone and delivers an empty list for it.
    Task reload = send(msg::ReloadApps{});
    EXPECT_EQ(app.status, "正在读取应用列表…");
    EXPECT_LT(app.apps_signature_at, Clock::now() - Seconds(3599));
    ASSERT_EQ(jobs_in(reload), 1u);
}

TEST_F(PanelApp, DestructiveActionsTakeTwoClicksWithinSixSeconds) {
    app.serial = "R58M";
    app.installed = {{"com.example.notes", "/data/app/notes/base.apk", 3}};
    struct Case {
        const char* first_action;
        std::chrono::milliseconds age;
        const char* second_action;
        bool runs;
    };
    const Case cases[] = {
        {"uninstall", std::chrono::milliseconds(5900), "uninstall", true},
        {"uninstall", std::chrono::milliseconds(6000), "uninstall", false},
        {"disable", std::chrono::milliseconds(100), "uninstall", false},
        {"clear", std::chrono::milliseconds(0), "clear", true},
    };
    for (const auto& c : cases) {
        app.admin_confirm.reset();
        EXPECT_EQ(jobs_in(send(msg::AdminAction{c.first_action, "com.example.notes"})), 0u);
        EXPECT_EQ(app.admin_note, fmt::format("再点一次确认：{} com.example.notes", c.first_action));
        std::get<2>(*app.admin_confirm) -= c.age;
        Task second = send(msg::AdminAction{c.second_action, "com.example.notes"});
        EXPECT_EQ(jobs_in(second), c.runs ? 1u : 0u) << c.first_action << " " << c.age.count();
        EXPECT_EQ(app.admin_confirm.has_value(), !c.runs);
        if (!c.runs) {
            EXPECT_EQ(app.admin_note, fmt::format("再点一次确认：{} com.example.notes", c.second_action));
            EXPECT_EQ(std::get<0>(*app.admin_confirm), c.second_action);
        }
    }
    // Another package re-arms.
    send(msg::AdminAction{"uninstall", "com.example.notes"});
    EXPECT_EQ(jobs_in(send(msg::AdminAction{"uninstall", "com.example.other"})), 0u);

    // A key no button sends reaches the job and is named in its answer.
    app.admin_confirm.reset();
    send(msg::AdminAction{"wipe", "com.example.notes"});
    auto results = app_drive::job_results(send(msg::AdminAction{"wipe", "com.example.notes"}));
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(first<msg::AdminResult>(results));
    EXPECT_EQ(first<msg::AdminResult>(results)->text, "未知操作 wipe");

    // The result is shortened, disarms and refreshes the panel.
    app.admin_confirm = std::tuple{std::string("clear"), std::string("x"), Clock::now()};
    Task refreshed = send(msg::AdminResult{std::string(80, 'e') + "\n"});
    EXPECT_EQ(app.admin_note, std::string(60, 'e') + "…");
    EXPECT_FALSE(app.admin_confirm);
    EXPECT_EQ(jobs_in(refreshed), 1u);

    send(msg::AdminLoaded{});
    EXPECT_EQ(app.notice, "读到 0 个第三方应用");
    EXPECT_TRUE(app.installed.empty());
    app.serial.clear();
    app.notice = "kept";
    EXPECT_TRUE(send(msg::LoadInstalled{}).empty());
    EXPECT_EQ(app.notice, "kept");
}

TEST_F(PanelApp, NothingRunsOnAPhoneNobodyChose) {
    // adb without a serial would act on whichever device it finds.
    const Message asks[] = {msg::GuardSample{}, msg::GuardApply{"night"}, msg::GuardRestore{}};
    for (const auto& ask : asks) {
        app.guard_note.clear();
        EXPECT_TRUE(send(ask).empty());
        EXPECT_EQ(app.guard_note, "还没有连接的手机");
    }
    EXPECT_EQ(jobs_in(send(msg::RefreshPanel{6})), 0u);
    send(msg::AdminAction{"uninstall", "com.example.notes"});
    EXPECT_EQ(jobs_in(send(msg::AdminAction{"uninstall", "com.example.notes"})), 0u);
    EXPECT_EQ(app.admin_note, "还没有连接的手机");
}

TEST_F(PanelApp, EvidenceExportWritesTheNewest400Rows) {
    for (int i = 0; i < 450; ++i)
        app.ledger.entries.push_back({"com.app" + std::to_string(i), "CAMERA", 1000u + i, 2000 + i, -5});
    Task exporting = send(msg::GuardExport{});
    ASSERT_EQ(jobs_in(exporting), 1u);
    apptest::drain(app, std::move(exporting));
    ASSERT_TRUE(app.guard_note.starts_with("已导出 ")) << app.guard_note;
    const fs::path file = app.guard_note.substr(std::string("已导出 ").size());
    EXPECT_EQ(file.parent_path(), home() / "Downloads" / "android-vorn-files");
    EXPECT_TRUE(file.filename().string().starts_with("vorn-guard-"));
    const std::string text = simtest::slurp(file);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 401);
    EXPECT_TRUE(text.starts_with("seen,package,operation,last_use_ms,duration_ms\n1000,com.app0,CAMERA,2000,-5\n"));
    EXPECT_TRUE(text.ends_with("1399,com.app399,CAMERA,2399,-5\n"));

    // An export that cannot be written says so.
    fs::remove_all(home() / "Downloads");
    std::ofstream(home() / "Downloads") << "a file where the folder goes";
    apptest::drain(app, send(msg::GuardExport{}));
    EXPECT_TRUE(app.guard_note.starts_with("导出失败：")) << app.guard_note;
}

TEST_F(PanelApp, PanelFrameTabsAndModes) {
    app.panel_tab = 255;
    auto panel = view_phone_panel(app);
    EXPECT_TRUE(shows(panel, "还没有连接的手机"));
    EXPECT_TRUE(shows(panel, "手机"));
    for (const char* tab : {"通知", "健康", "性能", "剪贴板", "工具", "外设", "管控", "任务"}) EXPECT_TRUE(shows(panel, tab)) << tab;

    app.panel_flag = true;
    app.panel_tab = 6;
    auto centre = view_phone_panel(app);
    EXPECT_TRUE(shows(centre, "消息中心"));
    EXPECT_FALSE(shows(centre, "管控"));
    EXPECT_TRUE(shows(centre, "还没有连接的手机"));

    app.panel_tab.reset();
    EXPECT_TRUE(app_drive::texts(view_phone_panel(app)).empty());

    struct Width {
        float window, panel;
    };
    for (const auto& w : {Width{1919, 408}, Width{1920, 440}}) {
        App sized = App::make_default(StartSwitches{}, Clock::now());
        sized.panel_tab = 0;
        sized.viewport = {w.window, 900};
        gui::Element root;
        gui::testing::Headless ui([&] { return root = view_phone_panel(sized); }, {w.window, 900});
        ui.frame();
        auto* frame = app_drive::find_key(root, "phone-panel");
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->rect.width, w.panel);
        EXPECT_EQ(frame->screen.x + frame->screen.width, w.window);
        EXPECT_EQ(frame->screen.y, 44);
    }
}

TEST_F(PanelApp, TabButtonsSendTheirIndex) {
    app.panel_tab = 0;
    app.viewport = {1280, 800};
    view_probe::Probe probe([&] { return view_phone_panel(app); }, {1280, 800});
    for (uint8_t i : {1, 6, 7}) {
        auto r = view_probe::rect_of(probe.tree(), view_probe::sends<msg::RefreshPanel>([i](auto& m) { return m.tab == i; }));
        ASSERT_TRUE(r) << int(i);
        auto sent = probe.click(view_probe::centre(*r));
        ASSERT_TRUE(first<msg::RefreshPanel>(sent)) << int(i);
        EXPECT_EQ(first<msg::RefreshPanel>(sent)->tab, i);
    }
    // The header's "×" closes the panel.
    EXPECT_TRUE(first<msg::ToggleNoticeCentre>(probe.click_on(view_probe::sends<msg::ToggleNoticeCentre>())));
}

TEST_F(PanelApp, NotificationsShowFortyRows) {
    app.serial = "R58M";
    app.panel_tab = 0;
    for (int i = 0; i < 41; ++i) app.notices.push_back({"com.example.mail", "k", "", "", "", 0});
    auto panel = view_phone_panel(app);
    auto all = app_drive::texts(panel);
    EXPECT_EQ(std::count(all.begin(), all.end(), "mail · （无正文）"), 40);
    EXPECT_EQ(std::count(all.begin(), all.end(), "mail"), 40);
    app.notices.clear();
    EXPECT_TRUE(shows(view_phone_panel(app), "没有通知"));
}

TEST_F(PanelApp, PerformanceTabShowsDialsTrendAndVerdict) {
    app.panel_tab = 2;
    auto empty = view_phone_panel(app);
    EXPECT_TRUE(shows(empty, "前台应用"));
    EXPECT_TRUE(shows(empty, "还没有采样：点「立即采样」，或让应用动起来"));
    app.perf_package = "com.x";
    app.perf_stats = frames(8, 12);
    app.perf_stats->p90 = 10;
    app.notice = "还没有连接的手机";
    auto page = view_phone_panel(app);
    for (const char* t : {"指定应用", "掉帧 %", "P90 ms", "P99 ms", "掉帧率走势", "帧时间分布正常（P99/P50 = 3.0）", "还没有连接的手机"})
        EXPECT_TRUE(shows(page, t)) << t;
}

TEST_F(PanelApp, HealthTabWithoutAndWithFacts) {
    app.panel_tab = 1;
    auto bare = health_page(app);
    auto texts = app_drive::texts(bare);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "—"), 2);
    EXPECT_TRUE(shows(bare, "连上手机后显示设备信息"));
    EXPECT_TRUE(shows(bare, "还没有读数"));
    EXPECT_FALSE(shows(bare, "CPU 温度走势"));
    app.serial = "R58M";
    EXPECT_TRUE(shows(health_page(app), "正在读取设备信息…"));

    health::Device d;
    d.market = "Vorn 测试机";
    d.model = "VX-1";
    d.storage_used = 5'000'000'000;
    d.storage_total = 256'000'000'000;
    app.device_facts = d;
    health::Health h;
    h.level = 64;
    h.battery_temp = 31.2f;
    for (int i = 0; i < 12; ++i) h.temps.emplace_back("zone" + std::to_string(i), 40.0f + i);
    app.health = h;
    auto page = health_page(app);
    for (const char* t : {"Vorn 测试机", "5 GB / 256 GB", "VX-1", "型号", "电池", "64% · 31.2℃", "实时读数", "zone7",
                          "47.0℃", "CPU 温度走势"})
        EXPECT_TRUE(shows(page, t)) << t;
    EXPECT_FALSE(shows(page, "zone8"));
}

TEST_F(PanelApp, GuardTabCards) {
    app.panel_tab = 6;
    auto empty = guard_page(app);
    for (const char* t : {"权限账本", "还没采样：点右边收一次", "屏幕时间", "管控档", "三个可还原的档位，点一下就应用",
                          "工作", "儿童", "夜间", "证据", "导出"})
        EXPECT_TRUE(shows(empty, t)) << t;
    auto used = app_drive::texts(empty);
    EXPECT_EQ(std::count(used.begin(), used.end(), "应用"), 3);

    app.guard_profile = "night";
    app.guard_sampled_at = Clock::now() - Seconds(61);
    app.ledger.entries.push_back({"com.example.cam", "CAMERA", 1, -1, 4200});
    app.app_versions["com.example.cam"] = "2.1";
    app.usage.apps = {{"com.example.cam", 4000}};
    app.usage.total_secs = 4000;
    app.guard_note = "已应用「夜间」，4 项改动已记账";
    auto page = guard_page(app);
    for (const char* t : {"1:01 前采样 · 共 1 条", "cam", "2.1", "CAMERA", "— · 4s", "今日前台 1 h 6 m · 前 1 个应用", "1 h 6 m",
                          "当前：夜间 · 还原可回到应用前", "已用", "已应用「夜间」，4 项改动已记账"})
        EXPECT_TRUE(shows(page, t)) << t;
}

TEST_F(PanelApp, MonitorWindowTexts) {
    EXPECT_TRUE(app_drive::texts(view_monitor_window(app)).empty());
    app.monitor = Monitor{};
    auto idle = view_monitor_window(app);
    for (const char* t : {"手机状态", "0 个采样", "还没有连接手机", "CPU", "内存", "磁盘", "0 核", "GPU 不可用", "已运行 0 小时"})
        EXPECT_TRUE(shows(idle, t)) << t;
    app.serial = "R58M";
    EXPECT_TRUE(shows(view_monitor_window(app), "正在等待第一个采样…"));
    proto::Sys s;
    s.cores = std::vector<uint32_t>(12, 50);
    s.temp_centi = 4150;
    s.gpu = 0;
    s.gpu_name = "Mali";
    s.uptime = 7199;
    app.monitor->push(s);
    auto shown = view_monitor_window(app);
    for (const char* t : {"1 个采样", "12 核", "41.5℃", "GPU 0%", "已运行 1 小时"}) EXPECT_TRUE(shows(shown, t)) << t;
    EXPECT_FALSE(shows(shown, "正在等待第一个采样…"));
}
