// The phone panel's words of the real binary against the simulated phone:
// the installed apps and an APK copy, the guard's sample, profiles, undo and
// evidence export, as a shell user runs them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "panel/guard.hpp"
#include "support/cli_sim.hpp"
#include "support/fixture.hpp"

namespace fs = std::filesystem;
using cli_sim::Ran;

namespace {

class CliPanel : public cli_sim::PhoneCli {
protected:
    std::string setting(const std::string& ns, const std::string& key) {
        return world.adb({"-s", phone.serial, "shell", "settings get " + ns + " " + key}).out;
    }
    std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    fs::path exports() const { return settings.home() / "Downloads" / "android-vorn-files"; }
};

}  // namespace

TEST_F(CliPanel, AppsListsTheUserInstalledPackages) {
    const Ran ran = run({"--apps"});
    ASSERT_EQ(ran.status, 0) << ran;
    auto shown = lines(ran.out);
    ASSERT_EQ(shown.size(), 4u) << ran;
    EXPECT_EQ(shown[0], "第三方应用 3 个");
    const std::regex row(R"(  [a-z][a-z0-9_.]+ v\d+ \d+(\.\d)? (B|KB|MB|GB)  /\S+\.apk)");
    for (size_t i = 1; i < shown.size(); ++i) EXPECT_TRUE(std::regex_match(shown[i], row)) << shown[i];
    EXPECT_EQ(ran.err, "");
}

TEST_F(CliPanel, ExtractApkCopiesOneExactPackage) {
    EXPECT_EQ(run({"--extract-apk"}), (Ran{"", "用法：--extract-apk <包名>\n", 1}));
    const std::string package = lines(run({"--apps"}).out).at(1).substr(2, lines(run({"--apps"}).out).at(1).find(" v") - 2);
    std::string upper = package;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(run({"--extract-apk", upper}), (Ran{"", "没有安装 " + upper + "\n", 1}));

    const Ran ran = run({"--extract-apk", package});
    ASSERT_EQ(ran.status, 0) << ran;
    const fs::path copy = ran.out.substr(0, ran.out.size() - 1);
    EXPECT_EQ(copy.parent_path(), settings.home() / "Downloads" / "android-vorn-apks");
    EXPECT_TRUE(copy.filename().string().starts_with(package + "-"));
    EXPECT_NE(simtest::slurp(copy).find("package=" + package), std::string::npos);
}

TEST_F(CliPanel, GuardSampleShowsTheNewestLedgerRows) {
    const Ran ran = run({"--guard-sample"});
    ASSERT_EQ(ran.status, 0) << ran;
    auto shown = lines(ran.out);
    ASSERT_GE(shown.size(), 2u) << ran;
    EXPECT_TRUE(shown[0].starts_with("会话正常 · 新增 ")) << shown[0];
    EXPECT_TRUE(shown[0].find(" 条敏感使用 · 今日前台 ") != std::string::npos) << shown[0];
    EXPECT_LE(shown.size(), 11u);
    const std::regex row(R"((\d\d:\d\d|—)  [^ .]+  [A-Z_]+  -?\d+s)");
    for (size_t i = 1; i < shown.size(); ++i) EXPECT_TRUE(std::regex_match(shown[i], row)) << shown[i];
    // A second sample adds nothing new.
    const Ran again = run({"--guard-sample"});
    EXPECT_TRUE(again.out.starts_with("会话正常 · 新增 0 条敏感使用")) << again;
}

TEST_F(CliPanel, GuardProfilesApplyAndRestore) {
    const std::string brightness = setting("system", "screen_brightness");
    const std::string timeout = setting("system", "screen_off_timeout");
    EXPECT_EQ(run({"--guard-apply"}), (Ran{"已应用「夜间」，4 项改动已记账\n", "", 0}));
    EXPECT_EQ(setting("system", "screen_brightness"), "20\n");
    EXPECT_EQ(setting("global", "zen_mode"), "1\n");
    EXPECT_EQ(run({"--guard-apply", "Work"}), (Ran{"", "没有这个档\n", 1}));
    EXPECT_EQ(run({"--guard-apply", ""}), (Ran{"", "没有这个档\n", 1}));
    EXPECT_EQ(run({"--guard-restore"}), (Ran{"已还原 4 项（原档：night）\n", "", 0}));
    EXPECT_EQ(setting("system", "screen_brightness"), brightness);
    EXPECT_EQ(setting("system", "screen_off_timeout"), timeout);
    EXPECT_EQ(setting("global", "zen_mode"), "0\n");
    EXPECT_EQ(run({"--guard-restore"}), (Ran{"", "没有可还原的改动\n", 1}));
}

// A phone value that cannot be read is never one to put back: the profile
// leaves that setting alone, the undo skips it, and an error text in an
// older journal never reaches the phone's settings.
TEST_F(CliPanel, GuardLeavesASettingItCannotReadAlone) {
    const std::string shell_said = "/system/bin/sh: settings: inaccessible or not found";
    world.set(phone.serial, "settings:system:screen_brightness", "87");
    world.set(phone.serial, "knob:unreadable_settings", "system screen_brightness");
    EXPECT_EQ(run({"--guard-apply", "night"}),
              (Ran{"已应用「夜间」，3 项改动已记账；1 项读不到原来的值，没有改（settings put 'system' "
                   "'screen_brightness' '20'：" + shell_said + "）\n",
                   "", 0}));
    EXPECT_EQ(simtest::slurp(phone.state("settings/system")).find("screen_brightness=87\n") != std::string::npos, true);
    EXPECT_EQ(setting("global", "zen_mode"), "1\n");
    EXPECT_EQ(run({"--guard-restore"}),
              (Ran{"已还原 3 项（原档：night）；1 项应用时读不到原来的值、没有改过，跳过（settings:system:screen_brightness）\n",
                   "", 0}));
    EXPECT_EQ(setting("global", "zen_mode"), "0\n");
    world.clear(phone.serial, "knob:unreadable_settings");
    EXPECT_EQ(setting("system", "screen_brightness"), "87\n");
    for (const auto& argv : world.adb_calls(phone.serial))
        EXPECT_FALSE(argv.back().starts_with("settings put 'system' 'screen_brightness'")) << argv.back();

    // A journal an older run wrote with the phone's complaint as the value.
    fs::create_directories(settings.home() / ".android-vorn");
    std::ofstream(settings.home() / ".android-vorn/guard-journal.json")
        << R"({"profile": "night", "undo": [{"key": "settings:system:screen_brightness", "value": ")" << shell_said
        << R"("}, {"key": "settings:system:screen_off_timeout", "value": "30000"}]})";
    EXPECT_EQ(run({"--guard-restore"}),
              (Ran{"已还原 1 项（原档：night）；1 项记下的不是原来的值，没法还原（settings:system:screen_brightness）\n", "",
                   0}));
    EXPECT_EQ(setting("system", "screen_brightness"), "87\n");
    EXPECT_EQ(setting("system", "screen_off_timeout"), "30000\n");

    // Nothing readable: nothing applied, nothing journalled, and it is a failure.
    world.set(phone.serial, "knob:unreadable_settings",
              "system screen_brightness_mode\nsystem screen_brightness\nsystem screen_off_timeout\nglobal zen_mode\n");
    const Ran none = run({"--guard-apply"});
    EXPECT_EQ(none.status, 1) << none;
    EXPECT_EQ(none.out, "");
    EXPECT_TRUE(none.err.starts_with("没有应用「夜间」：4 项读不到原来的值，没有改（")) << none;
    EXPECT_FALSE(fs::exists(settings.home() / ".android-vorn/guard-journal.json"));
    world.clear(phone.serial, "knob:unreadable_settings");
    EXPECT_EQ(setting("system", "screen_brightness"), "87\n");
    EXPECT_EQ(setting("system", "screen_off_timeout"), "30000\n");
}

TEST_F(CliPanel, GuardExportWritesTheLedgerAsCsv) {
    const Ran empty = run({"--guard-export"});
    ASSERT_EQ(empty.status, 0) << empty;
    const fs::path first = empty.out.substr(0, empty.out.size() - 1);
    EXPECT_EQ(first.parent_path(), exports());
    EXPECT_TRUE(std::regex_match(first.filename().string(), std::regex(R"(vorn-guard-\d+\.csv)")));
    EXPECT_EQ(simtest::slurp(first), "seen,package,operation,last_use_ms,duration_ms\n");

    guard::Ledger ledger;
    for (int i = 0; i < 450; ++i)
        ledger.entries.push_back({"com.p" + std::to_string(i), "CAMERA", 5u, 9000 - i, -1});
    ledger.save();
    const Ran full = run({"--guard-export"});
    ASSERT_EQ(full.status, 0) << full;
    const std::string csv = simtest::slurp(full.out.substr(0, full.out.size() - 1));
    auto rows = lines(csv);
    ASSERT_EQ(rows.size(), 401u);
    EXPECT_EQ(rows[1], "5,com.p0,CAMERA,9000,-1");
    EXPECT_EQ(rows[400], "5,com.p399,CAMERA,8601,-1");

    fs::remove_all(settings.home() / "Downloads");
    std::ofstream(settings.home() / "Downloads") << "not a folder";
    const Ran failed = run({"--guard-export"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_TRUE(failed.err.starts_with("导出失败：")) << failed;
}
