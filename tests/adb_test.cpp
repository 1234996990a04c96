// The phone link: the parsers of phone output as pure functions, then the
// whole link against the simulated phone.

#include "adb.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "config.hpp"

namespace {

// Makes a settings record current without touching the user's settings file.
void use_settings(const config::Config& c) {
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("vorn-adb-test-" + std::to_string(::getpid()) + ".conf")).string();
    ::setenv("ANDROID_VORN_CONFIG", path.c_str(), 1);
    config::publish(c);
}

}  // namespace

TEST(AdbListing, RowsAreAcceptedOnlyWithAKnownStateAndASafeSerial) {
    struct Case {
        std::string line;
        std::optional<adb::Listed> row;
    };
    const std::string long_serial(129, 'a');
    const Case cases[] = {
        {"emulator-5554 device product:sdk model:Pixel_7_Pro transport_id:1",
         adb::Listed{"emulator-5554", "device", "Pixel 7 Pro", false}},
        {"192.168.1.20:5555\toffline", adb::Listed{"192.168.1.20:5555", "offline", "", false}},
        {"adb-R58M123-AbCd._adb-tls-connect._tcp device",
         adb::Listed{"adb-R58M123-AbCd._adb-tls-connect._tcp", "device", "", false}},
        {"R58M device usb:1-1 model:A_B product:x model:Galaxy_S22",
         adb::Listed{"R58M", "device", "Galaxy S22", true}},
        {"[fe80::1%wlan0]:5555 unauthorized usb:", adb::Listed{"[fe80::1%wlan0]:5555", "unauthorized", "", true}},
        {"R58M device\r", adb::Listed{"R58M", "device", "", false}},
        {std::string(128, 'a') + " recovery", adb::Listed{std::string(128, 'a'), "recovery", "", false}},
        {"List of devices attached", std::nullopt},
        {"192.168.1.20: device", std::nullopt},
        {"error device", std::nullopt},
        {long_serial + " device", std::nullopt},
        {"it's device", std::nullopt},
        {"a/b device", std::nullopt},
        {"R58Mé device", std::nullopt},
        {"R58M no permissions (user in plugdev group); see [http://developer.android.com/tools/device.html]",
         std::nullopt},
        {"R58M Device", std::nullopt},
        {"R58M", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(adb::parse_listed_line(c.line), c.row) << c.line;

    auto rows = adb::parse_devices("List of devices attached\nB device\r\nbad/one device\nA offline\n\n");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].serial, "B");
    EXPECT_EQ(rows[1].serial, "A");
}

TEST(AdbListing, WifiAddressIsTheFirstFieldWithThreeDots) {
    struct Case {
        std::string text, ip;
    };
    const Case cases[] = {
        {"    inet 192.168.1.7/24 brd 192.168.1.255 scope global wlan0\n", "192.168.1.7"},
        {"inet 10.0.0.2 brd 10.0.0.255", "10.0.0.2"},
        {"inet 1.2.3/24 brd 10.1.2.255", "10.1.2.255"},
        {"inet fe80::1/64 scope link", ""},
        {"", ""},
        {"error: device offline", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(adb::parse_wifi_ip(c.text), c.ip) << c.text;
}

TEST(AdbBoot, LogReportsTheDisplayIdOnTheFirstMarkedLine) {
    struct Case {
        std::string log;
        std::optional<int32_t> id;
    };
    const Case cases[] = {
        {"starting\ndisplay id=3\n", 3},
        {"display id=-1 ready", -1},
        {"display id=+7", 7},
        {"x display id=1 display id=4 mode", 4},
        {"display id=abc\ndisplay id=5\n", std::nullopt},  // only the first marked line counts
        {"display id=", std::nullopt},
        {"display id=99999999999", std::nullopt},
        {"display id=+-3", std::nullopt},
        {"display id=3x", std::nullopt},
        {"nothing yet", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(adb::parse_display_id(c.log), c.id) << c.log;
}

TEST(AdbBoot, ListenOnlyInstancesAreNotARunningSession) {
    EXPECT_EQ(adb::running_service_line("123 app_process / vorn.VornServer --port 27183 --listen-only\n"
                                        "456 app_process / vorn.VornServer --port 27183 --token x\n"),
              "456 app_process / vorn.VornServer --port 27183 --token x");
    EXPECT_FALSE(adb::running_service_line("1 app_process vorn.VornServer --listen-only\n"));
    EXPECT_FALSE(adb::running_service_line(""));
}

TEST(AdbBoot, LaunchLineCarriesEverySettingAndTheModeLast) {
    config::Config c;
    c.net_video_port = 27183;
    c.phone_width = 1280;
    c.phone_height = 720;
    c.phone_dpi = 160;
    c.phone_fps = 30;
    c.phone_bitrate = 8000000;
    c.net_framed_video = false;
    use_settings(c);
    EXPECT_EQ(adb::launch_command("0123456789abcdef0123456789abcdef", adb::BootMode::Normal),
              "nohup sh -c 'setsid sh -c \"exec env CLASSPATH=/data/local/tmp/vorn-server.dex app_process "
              "/system/bin vorn.VornServer --port 27183 --width 1280 --height 720 --dpi 160 --fps 30 "
              "--bitrate 8000000 --token 0123456789abcdef0123456789abcdef\" >/data/local/tmp/vorn.log 2>&1 "
              "</dev/null' >/dev/null 2>&1 </dev/null &");

    c.net_framed_video = true;
    use_settings(c);
    auto wait = adb::launch_command("t", adb::BootMode::Wait);
    EXPECT_NE(wait.find("--token t --framed-video --wait\" >"), std::string::npos) << wait;
    c.net_framed_video = false;
    use_settings(c);
    auto listen = adb::launch_command("t", adb::BootMode::ListenOnly);
    EXPECT_NE(listen.find("--token t --listen-only\" >"), std::string::npos) << listen;
}

TEST(AdbPorts, ForwardedSetFollowsTheSettingsAndSaturates) {
    struct Case {
        uint16_t control, video;
        std::vector<uint16_t> ports;
    };
    const Case cases[] = {
        {27180, 27183, {27180, 27183, 27186, 27194, 27195, 27196, 27197, 27198, 27199, 27200, 27201, 27203}},
        {27177, 27183, {27177, 27183, 27194, 27195, 27196, 27197, 27198, 27199, 27200, 27201, 27203}},
        {27180, 65530, {27180, 27186, 65530, 65535}},
        {65533, 1000, {1000, 1011, 1012, 1013, 1014, 1015, 1016, 1017, 1018, 1020, 65533, 65535}},
    };
    for (const auto& c : cases) {
        config::Config s;
        s.net_control_port = c.control;
        s.net_video_port = c.video;
        use_settings(s);
        EXPECT_EQ(adb::service_ports(), c.ports) << c.control << " " << c.video;
    }
}

TEST(AdbPorts, ServiceDisplayIsTheVirtualViewportNamedForTheService) {
    const std::string dumpsys =
        "mViewports=[DisplayViewport{type=INTERNAL, valid=true, displayId=0, uniqueId='local:1'}, "
        "DisplayViewport{type=VIRTUAL, valid=true, displayId=4, uniqueId='virtual:com.other:cast'}, "
        "DisplayViewport{type=VIRTUAL, valid=true, displayId=7, uniqueId='virtual:com.android.shell:vorn-main'}]";
    EXPECT_EQ(adb::parse_service_display(dumpsys), 7);
    EXPECT_EQ(adb::parse_service_display("DisplayViewport{type=VIRTUAL, displayId=4, uniqueId='x'}"), std::nullopt);
    EXPECT_EQ(adb::parse_service_display(""), std::nullopt);
}

TEST(AdbTasks, StackListGivesTheTaskAndItsDisplay) {
    const std::string stack =
        "RootTask id=1 bounds=[0,0][1080,2400] displayId=0 userId=0\n"
        "  taskId=12: com.android.launcher/.Home bounds=[0,0][1080,2400] userId=0 visible=true\n"
        "RootTask id=57 bounds=[0,0][1280,720] displayId=3 userId=0\n"
        "  taskId=57: com.example/.Main bounds=[0,0][1280,720] userId=0 visible=true\n"
        "RootTask id=60 bounds=[0,0][1,1] userId=0\n"
        "  taskId=60: org.nodisplay/.A visible=false\n"
        "  taskId=x1: org.bad/.A visible=false\n";
    struct Case {
        std::string package;
        std::optional<std::pair<int32_t, int32_t>> task;
    };
    const Case cases[] = {
        {"com.example", std::pair{57, 3}},
        {"com.android.launcher", std::pair{12, 0}},
        {"com.exam", std::nullopt},
        {"org.nodisplay", std::pair{60, -1}},
        {"org.bad", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(adb::parse_task(stack, c.package), c.task) << c.package;
}

TEST(AdbTasks, VisibleTaskOfADisplay) {
    const std::string text =
        "RootTask id=57 displayId=3\n"
        "  taskId=56: com.other/.A visible=true\n"
        "  taskId=57: com.example/.Main visible=true\n";
    EXPECT_EQ(adb::visible_task(text, "com.example"), "57");
    EXPECT_EQ(adb::visible_task(text, ""), "56");
    EXPECT_EQ(adb::visible_task(text, "com.gone"), std::nullopt);
    EXPECT_EQ(adb::visible_task("taskId=: com.example/.Main visible=true", "com.example"), std::nullopt);
}

TEST(AdbTasks, PhysicalSizeIsTheFirstSize) {
    struct Case {
        std::string text;
        std::optional<std::pair<uint32_t, uint32_t>> size;
    };
    const Case cases[] = {
        {"Physical size: 1080x2400\nOverride size: 720x1600\n", std::pair{1080u, 2400u}},
        {"Physical size: 1080x2400\n", std::pair{1080u, 2400u}},
        {"Physical size: +1080 x 2400 extra\n", std::pair{1080u, 2400u}},
        {"Physical size: 1080\n", std::nullopt},
        {"Physical size: ax2400\n", std::nullopt},
        {"Physical size: -1x2400\n", std::nullopt},
        {"error: no devices", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(adb::parse_wm_size(c.text), c.size) << c.text;
}

TEST(AdbTasks, OnlyAndroidNamesReachTheShell) {
    struct Case {
        std::string text;
        bool package, component;
    };
    const Case cases[] = {
        {"com.example", true, false},
        {"android", true, false},
        {"com.example_2.app", true, false},
        {"com.example/.Main", false, true},
        {"com.example/com.example.ui.Main$Inner", false, true},
        {"com.example/_Main", false, true},
        {"com.example/", false, false},
        {"com..example", false, false},
        {".com.example", false, false},
        {"com.example.", false, false},
        {"1com.example", false, false},
        {"com.example;reboot", false, false},
        {"com.example/.Main;reboot", false, false},
        {"com.example/.Main 'x'", false, false},
        {"com.ex ample", false, false},
        {"$(id)", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(adb::valid_package(c.text), c.package) << c.text;
        EXPECT_EQ(adb::valid_component(c.text), c.component) << c.text;
    }
}

TEST(AdbVolume, RepliesCountOnlyInTheirWholeShape) {
    struct Case {
        std::string reply;
        std::optional<std::pair<int32_t, int32_t>> volume;
    };
    const Case cases[] = {
        {"ok 7 15", std::pair{7, 15}},
        {"ok 7 0\n", std::pair{7, 1}},
        {"  ok -1 -5 extra", std::pair{-1, 1}},
        {"ok 7", std::nullopt},
        {"OK 7 15", std::nullopt},
        {"err auth", std::nullopt},
        {"ok x 15", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(adb::parse_volume_reply(c.reply), c.volume) << c.reply;

    EXPECT_EQ(adb::parse_volume_set_reply("ok 9"), 9);
    EXPECT_EQ(adb::parse_volume_set_reply("ok"), std::nullopt);
    EXPECT_EQ(adb::parse_volume_set_reply("fail 9"), std::nullopt);
}
