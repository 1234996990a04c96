// adb's own complaints are errors, never data: not a battery level for the
// header, not the phone's address for the streams.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/proc.hpp"
#include "link/adb.hpp"
#include "link/keeper.hpp"
#include "streams/stream.hpp"
#include "support/sim_world.hpp"
#include "support/temp_dir.hpp"

TEST(AdbErrors, ComplaintsAreNeitherALevelNorAnAddress) {
    const std::vector<std::string> complaints = {
        "adb: device 'USB01' not found",
        "error: device '127.118.171.3:5555' not found",
        "error: no devices/emulators found",
        "adb: no devices/emulators found",
        "error: device offline",
        "adb: device offline",
        "error: device unauthorized.\nThis adb server's $ADB_VENDOR_KEYS is not set\n",
        "adb: more than one device/emulator",
        "- waiting for device -\nerror: device still authorizing",
        "device '10.0.0.7:5555' not found",
    };
    for (const auto& text : complaints) {
        EXPECT_TRUE(adb::adb_error(text)) << text;
        EXPECT_EQ(keeper::parse_battery(text), "?") << text;
        EXPECT_EQ(adb::parse_wifi_ip(text), "") << text;
    }
    // What the phone itself says is data.
    struct Case {
        std::string text, battery, ip;
    };
    const Case answers[] = {
        {"  level: 85\n", "85", ""},
        {"level: 7: x", "7", ""},
        {"    inet 192.168.1.7/24 brd 192.168.1.255 scope global wlan0\n", "?", "192.168.1.7"},
        {"inet 10.0.0.300/24", "?", ""},
        {"level: full", "?", ""},
        {"", "?", ""},
    };
    for (const auto& c : answers) {
        EXPECT_FALSE(adb::adb_error(c.text)) << c.text;
        EXPECT_EQ(keeper::parse_battery(c.text), c.battery) << c.text;
        EXPECT_EQ(adb::parse_wifi_ip(c.text), c.ip) << c.text;
    }
}

// A setting's value is only what a phone tool printed as one: the shell's
// and the tools' complaints (adb's included) are told apart from values.
TEST(AdbErrors, ThePhonesComplaintsAreNoValues) {
    struct Case {
        std::string text;
        std::optional<std::string> complaint;
    };
    const Case cases[] = {
        {"/system/bin/sh: settings: inaccessible or not found\n", "/system/bin/sh: settings: inaccessible or not found"},
        {"sh: locksettings: not found", "sh: locksettings: not found"},
        {"Error: Unknown package: com.x\n", "Error: Unknown package: com.x"},
        {"\nException occurred while executing 'get':\njava.lang.SecurityException: no\n",
         "Exception occurred while executing 'get':"},
        {"cmd: Can't find service: settings", "cmd: Can't find service: settings"},
        {"/system/bin/sh: /system/bin/settings: Permission denied",
         "/system/bin/sh: /system/bin/settings: Permission denied"},
        {"error: device offline", "error: device offline"},
        {"30000\n", std::nullopt},
        {"null", std::nullopt},
        {"10.0.0.9:3128", std::nullopt},
        {"CAMERA: ignore; time=+1m", std::nullopt},
        {"My Phone's name", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(adb::phone_complaint(c.text), c.complaint) << c.text;
}

// Phones that went away: the header's battery reads "?" instead of adb's
// complaint, and the streams find no address to dial instead of taking the
// quoted serial of "device '…' not found" for one.
TEST(AdbErrors, APhoneThatWentAwayGivesNoLevelAndNoAddress) {
    simtest::SimWorld world;
    world.add_phone("USB01", simtest::Kind::Usb);
    const auto wifi = world.add_phone("", simtest::Kind::Wifi);
    keeper::refresh_phone_status("USB01");
    EXPECT_EQ(keeper::phone_status().battery, "85");
    ASSERT_EQ(adb::wifi_ip(wifi.serial), wifi.addr);

    world.remove_phone("USB01");
    world.remove_phone(wifi.serial);
    keeper::refresh_phone_status("USB01");
    EXPECT_EQ(keeper::phone_status().battery, "?");
    EXPECT_EQ(adb::wifi_ip(wifi.serial), "");

    // A phone still listed whose shell answer is adb's complaint (it went
    // away between the listing and the question): the streams get no host,
    // and the command line says the phone has no address and dials nothing.
    const auto listed = world.add_phone("", simtest::Kind::Wifi);
    std::ofstream(listed.dir / "knobs/shell.tsv")
        << "^ip -4 addr\t1\t\terror: device '" << listed.serial << "' not found\n";
    adb::set_current(listed.serial);
    EXPECT_EQ(stream::connect_target(), "");
    adb::set_current("");
    support::TempDir home;
    auto r = proc::run({VORN_CLIENT_BIN, "--serial", listed.serial, "--screen-shot"},
                       {.timeout = std::chrono::seconds(60),
                        .env = {"HOME=" + home.path.string(), "ANDROID_VORN_CONFIG=" + (home.path / "c.conf").string(),
                                "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "VORN_NO_MDNS=1", "DISPLAY=",
                                "WAYLAND_DISPLAY="}});
    ASSERT_TRUE(r.started && !r.timed_out) << r.start_error;
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "读不到手机的数据地址（USB 端口转发或 Wi-Fi）\n") << r.err;
    EXPECT_EQ(r.err.find("bad address"), std::string::npos) << r.err;
}
