// The guard: ledger merge and file rules, screen time from usage events,
// profiles and the undo journal; then a sample, and a profile applied and
// undone, on the simulated phone.

#include "panel/guard.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "support/fixture.hpp"
#include "support/session_env.hpp"
#include "support/session_sim.hpp"

namespace {

std::string fixture(const std::string& name) { return simtest::fixture("panel/" + name); }

void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

proto::PackageOps uses(const std::string& package, std::vector<proto::OpUse> ops) { return {package, std::move(ops)}; }
proto::OpUse use(const std::string& name, int64_t time, int64_t duration) {
    return {name, 0, static_cast<uint64_t>(time), static_cast<uint64_t>(duration)};
}

}  // namespace

TEST(GuardLedger, SensitiveNames) {
    struct Case {
        std::string name;
        bool sensitive;
    };
    const Case cases[] = {
        {"android:camera", true}, {"CAMERA", true},        {"  read_sms \t", true}, {"\xe3\x80\x80read_sms", true},
        {"x:y:body_sensors", true}, {"camera:", false},     {"", false},            {"VIBRATE", false},
        {"record_audio_output", true}, {"CAMERA2", false},
    };
    for (const auto& c : cases) EXPECT_EQ(guard::is_sensitive(c.name), c.sensitive) << c.name;
    EXPECT_EQ(guard::normalize_op("android:camera"), "CAMERA");
}

TEST(GuardLedger, MergeAddsEachUseOnce) {
    guard::Ledger ledger;
    const std::vector<proto::PackageOps> sample = {
        uses("com.a", {use("android:camera", 1000, 1200), use("android:vibrate", 1100, 5000),
                       use("CAMERA", 1200, 0), use("CAMERA", 1300, -1)}),
        uses("com.b", {use("read_sms", 2000, 10)}),
    };
    EXPECT_EQ(ledger.observe(sample, 77), 2u);
    ASSERT_EQ(ledger.entries.size(), 2u);
    EXPECT_EQ(ledger.entries[0], (guard::Entry{"com.b", "READ_SMS", 77, 2000, 10}));
    EXPECT_EQ(ledger.entries[1], (guard::Entry{"com.a", "CAMERA", 77, 1000, 1200}));

    EXPECT_EQ(ledger.observe(sample, 78), 0u);
    EXPECT_EQ(ledger.observe({uses("com.a", {use("CAMERA", 3000, 5)})}, 79), 1u);
    EXPECT_EQ(ledger.entries.front().last_ms, 3000);
    EXPECT_EQ(ledger.recent(10).size(), 3u);
    EXPECT_TRUE(guard::Ledger{}.recent(10).empty());
}

TEST(GuardLedger, CapKeepsTheNewestAndCountsEveryAddition) {
    guard::Ledger ledger;
    std::vector<proto::OpUse> many;
    for (int i = 0; i < 400; ++i) many.push_back(use("CAMERA", 10'000 + i, 1));
    EXPECT_EQ(ledger.observe({uses("com.a", many)}, 1), 400u);
    std::vector<proto::OpUse> more;
    for (int i = 0; i < 5; ++i) more.push_back(use("CAMERA", i, 1));  // older than all
    EXPECT_EQ(ledger.observe({uses("com.b", more)}, 2), 5u);
    ASSERT_EQ(ledger.entries.size(), 400u);
    EXPECT_EQ(ledger.entries.front().last_ms, 10'399);
    EXPECT_EQ(ledger.entries.back().last_ms, 10'000);
}

TEST(GuardLedger, FileRulesAndRoundTrip) {
    session_test::SettingsScope scope;
    auto path = guard::ledger_path();
    EXPECT_EQ(path, scope.home() / ".android-vorn/op-ledger.json");

    struct Case {
        std::string text;
        std::vector<guard::Entry> entries;
    };
    const Case cases[] = {
        {"not json", {}},
        {R"({"entries": {"a": 1}})", {}},
        {R"([1, 2])", {}},
        {R"({"entries": [
            {"seen_ms": -5, "package": "p1", "op": "CAMERA", "last_ms": 12.9, "duration_ms": -3},
            {"seen_ms": 1, "package": "p2", "op": 5},
            {}, 7,
            {"seen_ms": 2.5, "package": "p3", "op": "READ_SMS", "last_ms": -1e300},
            {"seen_ms": "9", "package": "p4", "op": "SEND_SMS", "extra": true, "duration_ms": "x"},
            {"seen_ms": 9e15, "package": "p5", "op": "CALL_PHONE", "last_ms": 1e300}
         ]})",
         {{"p1", "CAMERA", 0, 12, -3},
          {"p3", "READ_SMS", 0, INT64_MIN, 0},
          {"p4", "SEND_SMS", 0, 0, 0},
          {"p5", "CALL_PHONE", 9'000'000'000'000'000ull, INT64_MAX, 0}}},
    };
    for (const auto& c : cases) {
        write(path, c.text);
        EXPECT_EQ(guard::Ledger::load().entries, c.entries) << c.text;
    }
    std::filesystem::remove(path);
    EXPECT_TRUE(guard::Ledger::load().entries.empty());

    guard::Ledger ledger;
    ledger.entries = {{"com.a", "CAMERA", 5, 3000, 20}, {"com.b", "READ_SMS", 6, -2, 0}};
    ledger.save();
    EXPECT_EQ(guard::Ledger::load().entries, ledger.entries);
    std::ifstream in(path);
    std::string first_entry((std::istreambuf_iterator<char>(in)), {});
    EXPECT_LT(first_entry.find("\"seen_ms\""), first_entry.find("\"package\""));
    EXPECT_LT(first_entry.find("\"op\""), first_entry.find("\"last_ms\""));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(GuardLedger, EvidenceCsv) {
    EXPECT_EQ(guard::csv_text({}), "seen,package,operation,last_use_ms,duration_ms\n");
    guard::Ledger ledger;
    ledger.entries = {{"com.a", "CAMERA", 5, 3000, 20}};
    EXPECT_EQ(guard::csv_text(ledger.recent(400)),
              "seen,package,operation,last_use_ms,duration_ms\n5,com.a,CAMERA,3000,20\n");
    session_test::SettingsScope scope;
    auto written = guard::export_evidence(ledger, scope.home(), 1700000000);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->filename(), "vorn-guard-1700000000.csv");
    EXPECT_FALSE(guard::export_evidence(ledger, scope.home() / "missing/folder", 1));
}

TEST(GuardUsage, ForegroundSecondsFromEvents) {
    struct Case {
        std::string text;
        std::vector<std::pair<std::string, uint64_t>> apps;
    };
    auto ev = [](const std::string& clock, const std::string& type, const std::string& package) {
        return "time=\"2024-05-01 " + clock + "\" type=" + type + " package=" + package + "\n";
    };
    const Case cases[] = {
        {ev("10:00:00", "ACTIVITY_RESUMED", "a") + ev("10:30:00", "ACTIVITY_STOPPED", "a"), {{"a", 1800}}},
        {ev("23:50:00", "ACTIVITY_RESUMED", "a") + ev("00:10:00", "ACTIVITY_STOPPED", "a"), {}},
        {ev("09:00:00", "ACTIVITY_RESUMED", "a") + ev("09:45:00", "ACTIVITY_RESUMED", "b"),
         {{"a", 2700}, {"b", 0}}},
        {ev("09:00:00", "ACTIVITY_RESUMED", "a") + "time=\"2024-05-01 09:30:00\" type=SCREEN_OFF\n",
         {{"a", 1800}}},
        {ev("09:00:00", "ACTIVITY_RESUMED", "a") + "time=\"10:00:00\" type=X package=z\n", {{"a", 0}}},
        {ev("09:00:00", "ACTIVITY_RESUMED", "a") + ev("09:10:00", "ACTIVITY_RESUMED", "a") +
             ev("09:20:00", "ACTIVITY_PAUSED", "a"),
         {{"a", 600}}},
        {ev("10:00:00", "ACTIVITY_STOPPED", "a"), {}},
        {"time=\"2024-05-01 1:2\" type=ACTIVITY_RESUMED package=a\n", {}},
        {"time=\"2024-05-01 10:00:00 type=ACTIVITY_RESUMED package=a\n", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        auto usage = guard::parse_usage(c.text);
        EXPECT_EQ(usage.apps, c.apps) << c.text;
        uint64_t sum = 0;
        for (auto& [p, s] : c.apps) sum += s;
        EXPECT_EQ(usage.total_secs, sum);
    }
    auto fixture_usage = guard::parse_usage(fixture("usagestats.txt"));
    ASSERT_EQ(fixture_usage.apps.size(), 2u);
    // Only the time of day counts: the open app runs to the latest event, 23:50.
    EXPECT_EQ(fixture_usage.apps[0], (std::pair<std::string, uint64_t>{"com.example.open", 53400}));
    EXPECT_EQ(fixture_usage.apps[1], (std::pair<std::string, uint64_t>{"com.example.notes", 900}));

    EXPECT_EQ(guard::field("a type=X b", "type="), "X");
    EXPECT_EQ(guard::field("subtype=Y", "type="), "Y");
    EXPECT_EQ(guard::field("type= x", "type="), "");
    EXPECT_EQ(guard::field("none", "type="), std::nullopt);
}

TEST(GuardProfiles, TableCommandsAndProbes) {
    EXPECT_FALSE(guard::profile("Work"));
    EXPECT_FALSE(guard::profile(""));
    ASSERT_TRUE(guard::profile("night"));
    EXPECT_EQ(guard::profile("night")->steps.size(), 4u);

    struct Case {
        guard::Step step;
        std::string command, key, probe;
    };
    const Case cases[] = {
        {guard::Setting{"system", "screen_brightness", "20"}, "settings put 'system' 'screen_brightness' '20'",
         "settings:system:screen_brightness", "settings get 'system' 'screen_brightness'"},
        {guard::profile("work")->steps[0], "cmd notification set_dnd priority", "shell:global zen_mode",
         "settings get 'global' 'zen_mode'"},
        {guard::AppOps{"com.a", "CAMERA", "ignore"}, "appops set 'com.a' 'CAMERA' 'ignore'", "appops:com.a:CAMERA",
         "appops get 'com.a' 'CAMERA'"},
        {guard::Pm{"com.a"}, "pm disable-user --user 0 'com.a'", "pm:com.a",
         "pm list packages -d --user 0 2>/dev/null | grep -qx 'package:com.a' && echo 1 || echo 0"},
    };
    for (const auto& c : cases) {
        auto [command, key] = guard::step_command(c.step);
        EXPECT_EQ(command, c.command);
        EXPECT_EQ(key, c.key);
        if (!c.probe.empty()) {
            EXPECT_EQ(guard::probe_command(c.step), c.probe);
        }
    }

    EXPECT_EQ(guard::mode_of("CAMERA: ignore; time=+1m"), "ignore");
    EXPECT_EQ(guard::mode_of("ignore allow"), "allow");
    EXPECT_EQ(guard::mode_of("No operations."), std::nullopt);
}

TEST(GuardProfiles, RestoreCommandsQuoteWhatCameFromThePhone) {
    struct Case {
        std::string key, value;
        std::optional<std::string> command;
    };
    const Case cases[] = {
        {"settings:system:screen_brightness", "128", "settings put 'system' 'screen_brightness' '128'"},
        {"settings:system:x", "null", "settings delete 'system' 'x'"},
        {"settings:system:x", "", "settings delete 'system' 'x'"},
        {"settings:system:x", "a'; reboot", "settings put 'system' 'x' 'a'\\''; reboot'"},
        {"settings:system;reboot:x", "1", std::nullopt},
        {"appops:com.a:CAMERA", "CAMERA: allow", "appops set 'com.a' 'CAMERA' 'allow'"},
        {"appops:com.a:CAMERA", "No operations.", "appops set 'com.a' 'CAMERA' 'default'"},
        {"appops:com.a;x:CAMERA", "allow", std::nullopt},
        {"pm:com.a", "1", "pm disable-user --user 0 'com.a'"},
        {"pm:com.a", "0", "pm enable 'com.a'"},
        {"shell:global zen_mode", "1", "cmd notification set_dnd on"},
        {"shell:global zen_mode", "null", "cmd notification set_dnd off"},
        {"shell:global zen_mode", "0", "cmd notification set_dnd off"},
        {"other:x", "1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(guard::restore_command(c.key, c.value), c.command) << c.key;
}

TEST(GuardJournal, FileRules) {
    session_test::SettingsScope scope;
    auto path = guard::journal_path();
    EXPECT_EQ(path, scope.home() / ".android-vorn/guard-journal.json");
    EXPECT_FALSE(guard::load_journal());

    struct Case {
        std::string text;
        std::optional<guard::Journal> journal;
    };
    const Case cases[] = {
        {R"({"profile": "work", "undo": {"key": "a"}})", guard::Journal{"work", {}}},
        {R"({"profile": "work"})", guard::Journal{"work", {}}},
        {R"({"undo": []})", std::nullopt},
        {R"({"profile": 3, "undo": []})", std::nullopt},
        {R"({"profile": "w", "undo": [{"key": "a", "value": "1"}, {"key": "b"}]})", std::nullopt},
        {R"({"profile": "w", "undo": [{}]})", std::nullopt},
        {R"({"profile": "w", "undo": [{"key": "a", "value": "1"}, {"key": "b", "value": ""}]})",
         guard::Journal{"w", {{"a", "1"}, {"b", ""}}}},
        {R"({"profile": "w", "undo": [], "unread": ["settings:system:x"]})", guard::Journal{"w", {}, {"settings:system:x"}}},
        {R"({"profile": "w", "undo": [], "unread": ["a", 1]})", std::nullopt},
        {"[]", std::nullopt},
    };
    for (const auto& c : cases) {
        write(path, c.text);
        EXPECT_EQ(guard::load_journal(), c.journal) << c.text;
    }
    guard::Journal j{"night", {{"z", "1"}, {"a", "2"}, {"m", "null"}}, {"settings:system:screen_brightness"}};
    guard::save_journal(j);
    EXPECT_EQ(guard::load_journal(), j);
    guard::clear_journal();
    EXPECT_FALSE(std::filesystem::exists(path));
    guard::clear_journal();
}

class GuardPhone : public session_test::SessionSim {
protected:
    std::string setting(const std::string& ns, const std::string& key) {
        return world.adb({"-s", phone.serial, "shell", "settings get " + ns + " " + key}).out;
    }
};

TEST_F(GuardPhone, ProfileAppliedAndUndoneLeavesTheSettingsAsTheyWere) {
    const std::pair<std::string, std::string> watched[] = {
        {"system", "screen_brightness_mode"}, {"system", "screen_brightness"}, {"system", "screen_off_timeout"},
        {"global", "zen_mode"}, {"global", "development_settings_enabled"}};
    std::vector<std::string> before;
    for (auto& [ns, key] : watched) before.push_back(setting(ns, key));

    auto applied = guard_apply(phone.serial, "night");
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(*applied, "已应用「夜间」，4 项改动已记账");
    EXPECT_EQ(setting("system", "screen_brightness"), "20\n");
    EXPECT_EQ(setting("global", "zen_mode"), "1\n");
    ASSERT_TRUE(guard::load_journal());
    EXPECT_EQ(guard::load_journal()->profile, "night");

    // Applying another profile first puts the night one back.
    auto child = guard_apply(phone.serial, "child");
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(setting("system", "screen_brightness"), before[1]);

    auto restored = guard_restore(phone.serial);
    ASSERT_TRUE(restored) << restored.error();
    // The store app is not on this phone: its app-op could not be read, so it was never changed.
    EXPECT_EQ(*restored, "已还原 2 项（原档：child）；1 项应用时读不到原来的值、没有改过，跳过"
                         "（appops:com.android.vending:REQUEST_INSTALL_PACKAGES）");
    for (size_t i = 0; i < std::size(watched); ++i) EXPECT_EQ(setting(watched[i].first, watched[i].second), before[i]);
    EXPECT_FALSE(guard::load_journal());

    EXPECT_EQ(guard_restore(phone.serial).error(), "没有可还原的改动");
    EXPECT_EQ(guard_apply(phone.serial, "Work").error(), "没有这个档");
}

TEST_F(GuardPhone, SampleFillsTheLedgerAndReadsScreenTime) {
    auto said = guard_sample(phone.serial);
    EXPECT_TRUE(said.starts_with("会话正常 · 新增 ")) << said;
    auto ledger = guard::Ledger::load();
    EXPECT_FALSE(ledger.entries.empty());
    for (const auto& e : ledger.entries) {
        EXPECT_TRUE(guard::is_sensitive(e.op));
        EXPECT_GT(e.duration_ms, 0);
    }
    for (size_t i = 1; i < ledger.entries.size(); ++i)
        EXPECT_GE(ledger.entries[i - 1].last_ms, ledger.entries[i].last_ms);
}

TEST(GuardSample, WithoutAServiceOnlyScreenTimeIsRead) {
    session_test::SettingsScope scope;
    simtest::SimWorld world;
    auto phone = world.add_phone("", simtest::Kind::Wifi, {.apps = 2});
    auto said = guard_sample(phone.serial);
    // The sim resumes every user app at one instant, still open: no time yet.
    EXPECT_EQ(said, "会话没在跑（账本跳过，只更新屏幕时间） · 新增 0 条敏感使用 · 今日前台 0 分钟");
    EXPECT_FALSE(std::filesystem::exists(guard::ledger_path()));
}
