// Installed-package administration: the listing parsers on phone texts, then
// the package commands, sizes and APK copies against the simulated phone.

#include "panel/apps_admin.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/fixture.hpp"
#include "support/session_env.hpp"
#include "support/sim_world.hpp"

namespace {

std::string fixture(const std::string& name) { return simtest::fixture("panel/" + name); }

bool disabled(const simtest::SimWorld& world, const std::string& serial, const std::string& package) {
    auto out = world.adb({"-s", serial, "shell", "pm list packages -d"}).out;
    return out.find("package:" + package + "\n") != std::string::npos;
}

}  // namespace

TEST(AppsAdmin, ListingIsParsedAndSorted) {
    using apps_admin::Installed;
    const std::vector<Installed> want = {
        {"com.bad", "/data/app/x/base.apk", 0},
        {"com.bare", "", 0},
        {"com.ex", "/data/app/~~Ab==/com.ex-Cd==/base.apk", 42},
        {"com.ex.more", "/data/app/y/base.apk", 9},
        {"com.zeta", "/data/app/~~Zz==/com.zeta-Q==/base.apk", 7},
    };
    EXPECT_EQ(apps_admin::parse_installed(fixture("pm_list.txt")), want);
}

TEST(AppsAdmin, SystemPackagesAndLaunchCounts) {
    EXPECT_EQ(apps_admin::parse_system_packages(""), std::nullopt);
    EXPECT_EQ(apps_admin::parse_system_packages("package:\nnoise"), std::nullopt);
    EXPECT_EQ(apps_admin::parse_system_packages(" package: com.a \r\npackage:com.b\n"),
              (std::set<std::string>{"com.a", "com.b"}));

    EXPECT_EQ(apps_admin::parse_launch_counts(fixture("usagestats.txt")),
              (std::map<std::string, uint32_t>{{"com.example.notes", 12}}));
}

TEST(AppsAdmin, CopyNames) {
    EXPECT_EQ(apps_admin::extract_name({"com.ex", "/p", 42}), "com.ex-42.apk");
    EXPECT_EQ(apps_admin::extract_name({"com.ex", "/p", 0}), "com.ex-apk.apk");
}

class AppsAdminPhone : public ::testing::Test {
protected:
    session_test::SettingsScope settings;
    simtest::SimWorld world;
    simtest::SimPhone phone = world.add_phone("", simtest::Kind::Usb, {.apps = 3});
};

TEST_F(AppsAdminPhone, ListsUserAndAllPackages) {
    auto user = apps_admin::list(phone.serial, true);
    ASSERT_EQ(user.size(), 3u);
    EXPECT_EQ(user[0].package, "com.example.calculator");
    EXPECT_FALSE(user[0].apk_path.empty());
    EXPECT_GT(user[0].version_code, 0u);
    auto all = apps_admin::list(phone.serial, false);
    EXPECT_GT(all.size(), user.size());

    auto system = apps_admin::system_packages(phone.serial);
    ASSERT_TRUE(system);
    EXPECT_TRUE(system->count("com.android.settings"));
    EXPECT_FALSE(system->count("com.example.camera"));
    EXPECT_TRUE(apps_admin::launch_counts(phone.serial).count("com.example.camera"));
}

TEST_F(AppsAdminPhone, DisableThenEnableAPackage) {
    const std::string package = "com.example.camera";
    ASSERT_FALSE(disabled(world, phone.serial, package));
    auto said = apps_admin::action_job(phone.serial, "disable", package, std::nullopt);
    EXPECT_NE(said.find("disabled"), std::string::npos) << said;
    EXPECT_TRUE(disabled(world, phone.serial, package));
    apps_admin::action_job(phone.serial, "enable", package, std::nullopt);
    EXPECT_FALSE(disabled(world, phone.serial, package));

    // The phone's own refusal comes back as the text.
    EXPECT_NE(apps_admin::uninstall(phone.serial, "com.example.gone").find("Failure"), std::string::npos);
}

TEST_F(AppsAdminPhone, TextsThatAreNoPackageNeverReachThePhone) {
    const size_t before = world.adb_calls(phone.serial).size();
    for (const char* bad : {"com.x; reboot", "", "com.x'y", "-k"}) {
        EXPECT_NE(apps_admin::disable(phone.serial, bad).find("不是包名"), std::string::npos) << bad;
        EXPECT_NE(apps_admin::clear_data(phone.serial, bad).find("不是包名"), std::string::npos) << bad;
    }
    EXPECT_EQ(world.adb_calls(phone.serial).size(), before);
    EXPECT_EQ(apps_admin::action_job(phone.serial, "stop", "com.example.camera", std::nullopt), "未知操作 stop");
    EXPECT_EQ(world.adb_calls(phone.serial).size(), before);
}

// The sim keeps no files at the listed APK paths: the copies here are files
// placed on the phone's /data/local/tmp.
TEST_F(AppsAdminPhone, SizesComeBackInRequestOrder) {
    std::ofstream(phone.tmp() / "a.apk") << "1";
    std::ofstream(phone.tmp() / "it's.apk") << "12345";
    std::ofstream(phone.tmp() / "b c.apk") << "123";
    const std::vector<std::string> paths = {"/data/local/tmp/a.apk", "", "/data/local/tmp/it's.apk", "/nowhere.apk",
                                            "/data/local/tmp/b c.apk"};
    auto sizes = apps_admin::sizes(phone.serial, paths);
    EXPECT_EQ(sizes, (std::vector<std::optional<uint64_t>>{1, std::nullopt, 5, std::nullopt, 3}));

    const size_t before = world.adb_calls(phone.serial).size();
    EXPECT_EQ(apps_admin::sizes(phone.serial, {""}), (std::vector<std::optional<uint64_t>>{std::nullopt}));
    EXPECT_EQ(world.adb_calls(phone.serial).size(), before);
}

TEST_F(AppsAdminPhone, ExportCopiesTheApk) {
    std::ofstream(phone.tmp() / "base.apk") << "apk bytes";
    const apps_admin::Installed app{"com.example.camera", "/data/local/tmp/base.apk", 0};
    auto said = apps_admin::action_job(phone.serial, "export", app.package, app);
    auto path = apps_admin::extract_dir() / "com.example.camera-apk.apk";
    EXPECT_EQ(said, "已导出 " + path.string());
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_TRUE(path.string().starts_with(settings.home().string()));

    EXPECT_EQ(apps_admin::action_job(phone.serial, "export", "com.bare", apps_admin::Installed{"com.bare", "", 0}),
              "导出失败");
    EXPECT_EQ(apps_admin::action_job(phone.serial, "export", "com.x", std::nullopt), "导出失败");
    EXPECT_EQ(apps_admin::action_job(phone.serial, "export", "com.x",
                                     apps_admin::Installed{"com.x", "/data/local/tmp/none.apk", 1}),
              "导出失败");
    // A listed name that would climb out of the folder is not copied.
    EXPECT_FALSE(apps_admin::extract(phone.serial, {"../../evil", app.apk_path, 1}));
}
