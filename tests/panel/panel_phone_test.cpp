// The phone panel in the application against a simulated phone, through the
// real jobs: the health tab shows what the phone states and follows it, the
// night profile is applied and undone from the guard tab, the guard sample
// fills the tab, a package is uninstalled after the second click, and the
// monitor window samples the phone-side service.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "app/handlers.hpp"
#include "app/view.hpp"
#include "panel/ui/panel_pages.hpp"
#include "support/app_drive.hpp"
#include "support/app_tasks.hpp"
#include "support/fixture.hpp"
#include "support/session_sim.hpp"

namespace fs = std::filesystem;
using app_drive::jobs_in;
using app_drive::shows;

namespace {

bool shows_start(const gui::Element& view, std::string_view start) {
    for (const auto& t : app_drive::texts(view))
        if (t.starts_with(start)) return true;
    ADD_FAILURE() << "no text starts with " << start;
    return false;
}

class PanelPhone : public session_test::SessionSim {
protected:
    App app = App::make_default(StartSwitches{}, Clock::now());

    void SetUp() override {
        SessionSim::SetUp();
        app.serial = phone.serial;
    }

    void send(Message m) { apptest::drain(app, app.update(m)); }

    // The phone's own report of its storage: a df in its /system/bin.
    void phone_storage(uint64_t total_kb, uint64_t used_kb) {
        const fs::path df = phone.dir / "fs/system/bin/df";
        std::ofstream(df) << "#!/bin/sh\necho 'Filesystem 1K-blocks Used Available Use% Mounted on'\n"
                          << "echo '/dev/block/dm-5 " << total_kb << " " << used_kb << " " << total_kb - used_kb
                          << " 50% /data'\n";
        ::chmod(df.c_str(), 0755);
    }
    void battery(int level) {
        world.set(phone.serial, "battery", fmt::format("level={}\nstatus=3\ntemperature=312\nac=false\nusb=false\n", level));
    }
    // Every value of a settings namespace as the phone keeps it.
    std::map<std::string, std::string> settings_of(const std::string& ns) {
        std::map<std::string, std::string> values;
        std::istringstream lines(world.adb({"-s", phone.serial, "shell", "settings list " + ns}).out);
        for (std::string line; std::getline(lines, line);)
            if (auto eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
        return values;
    }
    std::string setting(const std::string& ns, const std::string& key) {
        return world.adb({"-s", phone.serial, "shell", "settings get " + ns + " " + key}).out;
    }
};

}  // namespace

TEST_F(PanelPhone, HealthTabShowsWhatThePhoneStatesAndFollowsIt) {
    world.set(phone.serial, "prop:ro.product.marketname", "Vorn 测试机");
    world.set(phone.serial, "prop:ro.product.model", "VX-2024");
    phone_storage(249'989'120, 124'994'560);
    battery(64);

    send(msg::RefreshPanel{1});
    EXPECT_FALSE(app.panel_busy);
    ASSERT_TRUE(app.device_facts);
    ASSERT_TRUE(app.health);
    auto page = health_page(app);
    for (const char* t : {"Vorn 测试机", "128 GB / 256 GB", "VX-2024", "Android 14 · SIM.240101.001", "SM8550"})
        EXPECT_TRUE(shows(page, t)) << t;
    EXPECT_TRUE(shows_start(page, "电量 64% · 电池 31.2℃"));

    // The next refresh shows the new level; the facts are not read again so soon.
    battery(23);
    auto results = app_drive::job_results(app.refresh_panel());
    ASSERT_EQ(results.size(), 1u);
    auto* loaded = msg::get_if<msg::PanelLoaded>(&results[0]);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->device);
    apptest::drain(app, app.update(results[0]));
    EXPECT_EQ(app.health->level, 23u);
    EXPECT_TRUE(shows_start(health_page(app), "电量 23% · 电池 31.2℃"));

    // Facts older than a minute are read again, on the health tab only.
    app.panel_loaded_at = Clock::now() - Seconds(61);
    auto again = app_drive::job_results(app.refresh_panel());
    EXPECT_TRUE(msg::get<msg::PanelLoaded>(again[0]).device);
    apptest::drain(app, app.update(again[0]));
    app.panel_tab = 2;
    app.panel_loaded_at = Clock::now() - Seconds(600);
    auto other_tab = app_drive::job_results(app.refresh_panel());
    EXPECT_FALSE(msg::get<msg::PanelLoaded>(other_tab[0]).device);

    // The phone's notification list is read only for the tab that lists it.
    EXPECT_FALSE(msg::get<msg::PanelLoaded>(other_tab[0]).notices);
    apptest::drain(app, app.update(other_tab[0]));
    app.panel_tab = 0;
    auto notices_tab = app_drive::job_results(app.refresh_panel());
    ASSERT_EQ(notices_tab.size(), 1u);
    EXPECT_TRUE(msg::get<msg::PanelLoaded>(notices_tab[0]).notices);
}

TEST_F(PanelPhone, TheNotificationsTabTakesInOnlyAChangedList) {
    auto post = [&](int count) {
        std::ofstream out(phone.state("notifications.tsv"));
        for (int i = 0; i < count; ++i) out << fmt::format("com.example.app{}\t\t{}\t标题 {}\t正文 {}\t\n", i, 1700000000000 + i, i, i);
    };
    post(60);
    app.panel_tab = 0;
    auto refresh = [&] {
        auto results = app_drive::job_results(app.refresh_panel());
        EXPECT_EQ(results.size(), 1u);
        const bool carried = !results.empty() && msg::get<msg::PanelLoaded>(results[0]).notices.has_value();
        for (auto& r : results) apptest::drain(app, app.update(r));
        return carried;
    };
    ASSERT_TRUE(refresh());
    ASSERT_EQ(app.notices.size(), 60u);
    EXPECT_EQ(app.notice_polls_kept, 0u);
    std::vector<const char*> titles;
    for (const auto& n : app.notices) titles.push_back(n.title.data());

    // The same dump again: no list comes, the one held stays where it is.
    EXPECT_FALSE(refresh());
    EXPECT_FALSE(refresh());
    EXPECT_EQ(app.notice_polls_kept, 2u);
    ASSERT_EQ(app.notices.size(), 60u);
    for (size_t i = 0; i < titles.size(); ++i) EXPECT_EQ(app.notices[i].title.data(), titles[i]) << i;

    // One more posted: the list comes and the tab shows it.
    post(61);
    EXPECT_TRUE(refresh());
    ASSERT_EQ(app.notices.size(), 61u);
    EXPECT_EQ(app.notices.back().title, "标题 60");
    EXPECT_EQ(app.notice_polls_kept, 2u);
    EXPECT_FALSE(refresh());
    EXPECT_EQ(app.notice_polls_kept, 3u);
}

TEST_F(PanelPhone, NightProfileAppliedAndUndoneFromTheGuardTab) {
    const auto system_before = settings_of("system");
    const auto global_before = settings_of("global");

    send(msg::GuardApply{"night"});
    EXPECT_EQ(app.guard_note, "已应用「夜间」，4 项改动已记账");
    EXPECT_EQ(app.guard_profile, "night");
    EXPECT_EQ(setting("system", "screen_brightness_mode"), "0\n");
    EXPECT_EQ(setting("system", "screen_brightness"), "20\n");
    EXPECT_EQ(setting("system", "screen_off_timeout"), "15000\n");
    EXPECT_EQ(setting("global", "zen_mode"), "1\n");
    auto page = guard_page(app);
    EXPECT_TRUE(shows(page, "当前：夜间 · 还原可回到应用前"));
    EXPECT_TRUE(shows(page, "已用"));

    send(msg::GuardRestore{});
    EXPECT_EQ(app.guard_note, "已还原 4 项（原档：night）");
    EXPECT_FALSE(app.guard_profile);
    EXPECT_EQ(settings_of("system"), system_before);
    EXPECT_EQ(settings_of("global"), global_before);

    send(msg::GuardRestore{});
    EXPECT_EQ(app.guard_note, "没有可还原的改动");
    send(msg::GuardApply{"weekend"});
    EXPECT_EQ(app.guard_note, "没有这个档");
    EXPECT_FALSE(app.guard_profile);
}

// A usage answer cut at its bound is the screen time's failure with its
// cause, in the sample's line and on the card: never a day without use.
TEST_F(PanelPhone, AUsageAnswerCutAtItsBoundIsNoScreenTime) {
    const std::string cause = "手机的回答太长：dumpsys 说了超过 64 MB 还没完，没有读下去";
    world.set(phone.serial, "knob:endless.tsv",
              "^dumpsys usagestats\ttime=\"2026-12-18 09:00:00\" type=ACTIVITY_RESUMED package=a.b\\n\n");
    send(msg::GuardSample{});
    world.clear(phone.serial, "knob:endless.tsv");
    EXPECT_TRUE(app.guard_note.ends_with(" · 今日前台读不到（" + cause + "）")) << app.guard_note;
    EXPECT_EQ(app.guard_note.find("分钟"), std::string::npos) << app.guard_note;
    EXPECT_TRUE(shows(guard_page(app), "今日前台读不到：" + cause));

    // The next sample that reads it shows the figures again.
    send(msg::GuardSample{});
    EXPECT_NE(app.guard_note.find(" · 今日前台 "), std::string::npos) << app.guard_note;
    EXPECT_TRUE(shows_start(guard_page(app), "今日前台 "));
}

TEST_F(PanelPhone, GuardSampleFillsTheTab) {
    Message open = msg::RefreshPanel{6};
    Task opened = app.update(open);
    EXPECT_EQ(jobs_in(opened), 2u);
    apptest::drain(app, std::move(opened));
    ASSERT_TRUE(app.guard_sampled_at);
    EXPECT_TRUE(app.guard_note.starts_with("会话正常 · 新增 ")) << app.guard_note;
    EXPECT_FALSE(app.ledger.entries.empty());
    EXPECT_FALSE(app.app_versions.empty());
    EXPECT_TRUE(shows(guard_page(app), "刚刚采样 · 共 " + std::to_string(app.ledger.entries.size()) + " 条"));

    Message again = msg::RefreshPanel{6};
    EXPECT_EQ(jobs_in(app.update(again)), 1u);  // sampled less than 300 s ago
}

TEST_F(PanelPhone, SecondClickUninstalls) {
    send(msg::LoadInstalled{});
    ASSERT_FALSE(app.installed.empty()) << app.notice;
    EXPECT_EQ(app.notice, fmt::format("读到 {} 个第三方应用", app.installed.size()));
    const std::string package = app.installed.front().package;
    auto listed = [&] {
        return world.adb({"-s", phone.serial, "shell", "pm list packages"}).out.find("package:" + package + "\n") !=
               std::string::npos;
    };
    ASSERT_TRUE(listed());

    send(msg::AdminAction{"uninstall", package});
    EXPECT_EQ(app.admin_note, "再点一次确认：uninstall " + package);
    EXPECT_TRUE(listed());
    std::get<2>(*app.admin_confirm) -= std::chrono::seconds(3);  // a late second click, with room for a slow phone call between
    send(msg::AdminAction{"uninstall", package});
    EXPECT_EQ(app.admin_note, "Success");
    EXPECT_FALSE(app.panel_busy);  // the refresh it started came back
    EXPECT_FALSE(listed());
}

TEST_F(PanelPhone, MonitorSamplesTheService) {
    send(msg::ToggleMonitor{});
    ASSERT_TRUE(app.monitor);
    ASSERT_EQ(app.monitor->samples.size(), 1u);
    EXPECT_TRUE(shows(view_monitor_window(app), "1 个采样"));
    EXPECT_FALSE(shows(view_monitor_window(app), "正在等待第一个采样…"));
}
