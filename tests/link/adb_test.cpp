// The phone link: the parsers of phone output as pure functions, then the
// whole link against the simulated phone.

#include "link/adb.hpp"
#include "link/display_id.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "link/auth.hpp"
#include "base/config.hpp"
#include "link/netlab.hpp"
#include "support/fixture.hpp"
#include "support/sim_world.hpp"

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

TEST(AdbListing, WifiAddressIsTheAddressAfterInet) {
    struct Case {
        std::string text, ip;
    };
    const Case cases[] = {
        {"    inet 192.168.1.7/24 brd 192.168.1.255 scope global wlan0\n", "192.168.1.7"},
        {"inet 10.0.0.2 brd 10.0.0.255", "10.0.0.2"},
        // The broadcast address is never the phone's.
        {"inet 1.2.3/24 brd 10.1.2.255", ""},
        {"adb: device '127.118.171.3:5555' not found", ""},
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

TEST(AdbBoot, OnlyARunningServiceCountsAsStarted) {
    struct Case {
        std::string said;
        bool started;
    };
    const Case cases[] = {
        {"display 0 · 服务已启动", true},       {"display -1 · 服务已启动", true},
        {"服务已在运行", true},                  {"缺少服务端 dex：/x/vorn-server.dex", false},
        {"服务没有报出 display id", false},      {"启动失败：跑不了 adb：No such file or directory", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(adb::boot_started(c.said), c.started) << c.said;
}

TEST(AdbRunner, EachRunGetsATimeLimitFittingItsJob) {
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    struct Case {
        std::vector<std::string> args;
        milliseconds limit;
    };
    const Case cases[] = {
        {{"shell", "input tap 1 2"}, seconds(8)},
        {{"shell", "input -d 2 keyevent 4"}, seconds(8)},
        {{"shell", "input swipe 1 2 3 4 20000"}, seconds(28)},
        {{"shell", "uiautomator dump /data/local/tmp/x.xml >/dev/null 2>&1 && cat /data/local/tmp/x.xml"}, seconds(20)},
        {{"shell", "dumpsys battery"}, seconds(20)},
        {{"exec-out", "screencap", "-p"}, seconds(20)},
        {{"shell", "screenrecord --time-limit 30 /sdcard/a.mp4"}, seconds(45)},
        {{"shell", "settings get system screen_off_timeout"}, seconds(15)},
        {{"shell", "CLASSPATH=/data/local/tmp/vorn-server.dex app_process /system/bin vorn.ClipTool get"}, seconds(15)},
        {{"shell", "cp -r /sdcard/a /sdcard/b"}, std::chrono::minutes(10)},
        {{"shell", "pm install -r -t /data/local/tmp/a.apk"}, std::chrono::minutes(10)},
        {{"push", "a", "/sdcard/a"}, std::chrono::minutes(10)},
        {{"pull", "/sdcard/a", "a"}, std::chrono::minutes(10)},
        {{"connect", "10.0.0.5:5555"}, seconds(30)},
        {{"devices", "-l"}, seconds(15)},
        {{"forward", "--list"}, seconds(15)},
    };
    for (const auto& c : cases) EXPECT_EQ(adb::time_limit(c.args), c.limit) << c.args[0] << " " << c.args.back();
    EXPECT_EQ(adb::no_answer_text({"shell", "input tap 1 2"}), "adb 没有应答：input 过了 8 秒还没结束");
    EXPECT_EQ(adb::no_answer_text({"devices", "-l"}), "adb 没有应答：adb devices 过了 15 秒还没结束");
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
    EXPECT_EQ(scanner::parse_display_id(dumpsys), 7);
    EXPECT_EQ(scanner::parse_display_id("DisplayViewport{type=VIRTUAL, displayId=4, uniqueId='x'}"), std::nullopt);
    EXPECT_EQ(scanner::parse_display_id(""), std::nullopt);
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

// ---- against a scripted adb ------------------------------------------------------
//
// A small adb stand-in (a shell script put first on PATH) that logs every
// argv, keeps a forward table like adb's server and answers the phone shell
// commands the link uses from state files the tests set up and read back.

namespace {

namespace fs = std::filesystem;

const char* FAKE_ADB = R"SH(#!/bin/sh
F="$VORN_FAKE_ADB"
echo "$*" >> "$F/argv.log"
serial=""
if [ "$1" = "-s" ]; then serial="$2"; shift 2; fi
# One change of a table at a time, as in adb's server: forwards are made at once.
lock() { while ! mkdir "$F/table.lock" 2>/dev/null; do sleep 0.01; done; }
unlock() { rmdir "$F/table.lock"; }
table() {  # $1 file, then: add|remove|list
  f="$F/$1"; touch "$f"
  case "$2" in
    list) cat "$f" ;;
    remove) lock; grep -v "^$serial $3 " "$f" > "$f.new"; mv "$f.new" "$f"; unlock ;;
    add) [ -e "$F/refuse-$1" ] && { echo "error: cannot bind listener: Address already in use"; exit 1; }
         # Ports another program holds ("held", one a line) cannot be had;
         # tcp:0 takes the next free one and says which.
         grep -qx "${3#tcp:}" "$F/held" 2>/dev/null && { echo "error: cannot bind listener: Address already in use"; exit 1; }
         lock; at="$3"
         if [ "$3" = "tcp:0" ]; then n=$(cat "$F/next-port" 2>/dev/null || echo 41000); echo $((n + 1)) > "$F/next-port"; at="tcp:$n"; echo "$n"; fi
         grep -v "^$serial $at " "$f" > "$f.new"; mv "$f.new" "$f"; echo "$serial $at $4" >> "$f"; unlock ;;
  esac
}
case "$1" in
  devices) echo "List of devices attached"; cat "$F/devices" 2>/dev/null ;;
  connect|disconnect|push) ;;
  forward|reverse)
    kind="$1s"; shift
    case "$1" in --list) table $kind list ;; --remove) table $kind remove "$2" ;; *) table $kind add "$1" "$2" ;; esac ;;
  shell)
    cmd="$2"
    case "$cmd" in
      "settings get system screen_off_timeout") cat "$F/$serial.timeout" ;;
      "settings put system screen_off_timeout "*) echo "${cmd##* }" > "$F/$serial.timeout" ;;
      "locksettings get-disabled 2>/dev/null") cat "$F/$serial.lock" 2>/dev/null ;;
      "locksettings set-disabled "*) v="${cmd#locksettings set-disabled }"; echo "${v%% *}" > "$F/$serial.lock" ;;
      "svc power stayon "*) echo "${cmd##* }" > "$F/$serial.stayon" ;;
      "settings get system volume_music") cat "$F/volume_music" 2>/dev/null ;;
      "cat /data/local/tmp/vorn.log 2>/dev/null") cat "$F/vorn.log" 2>/dev/null ;;
      "cat /data/local/tmp/vorn-session.json 2>/dev/null") cat "$F/session.json" 2>/dev/null ;;
      "ps -A -o PID,ARGS"*) cat "$F/ps" 2>/dev/null ;;
      "stat -c %s"*) cat "$F/dex_size" 2>/dev/null || echo 0 ;;
      "am stack list 2>/dev/null") cat "$F/stack" 2>/dev/null ;;
      "am stack list 2>/dev/null | grep"*) cat "$F/stack" 2>/dev/null ;;
      "am display move-stack "*) [ -e "$F/stack.moved" ] && mv "$F/stack.moved" "$F/stack" ;;
      "ip -4 addr show wlan0"*) cat "$F/wlan0" 2>/dev/null ;;
    esac ;;
esac
)SH";

bool has(const std::vector<std::string>& runs, const std::string& line) {
    return std::find(runs.begin(), runs.end(), line) != runs.end();
}

// Fake time: sleeping advances it, and every test starts an hour after the
// last one so no cache carries over.
std::chrono::steady_clock::duration& clock_offset() {
    static std::chrono::steady_clock::duration offset{};
    return offset;
}

class ScriptedPhone : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vorn-fake-adb-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "bin");
        fs::create_directories(dir_ / "home");
        put("bin/adb", FAKE_ADB);
        fs::permissions(dir_ / "bin/adb", fs::perms::owner_all);
        for (const char* name : {"PATH", "HOME", "VORN_FAKE_ADB", "ANDROID_VORN_DEX"})
            if (const char* v = std::getenv(name)) saved_env_.emplace_back(name, v);
            else saved_env_.emplace_back(name, std::nullopt);
        ::setenv("PATH", (dir_.string() + "/bin:" + std::getenv("PATH")).c_str(), 1);
        ::setenv("HOME", (dir_ / "home").c_str(), 1);
        ::setenv("VORN_FAKE_ADB", dir_.c_str(), 1);
        // Tokens this process kept for a phone of another test are not this one's.
        auth::forget();
        clock_offset() += std::chrono::hours(1);
        // Only sleeping moves this clock, so waits count checks, not machine speed.
        static const auto start = std::chrono::steady_clock::now();
        adb::set_timing({.sleep = [](std::chrono::milliseconds ms) { clock_offset() += ms; },
                         .now = [] { return start + clock_offset(); }});
        use_settings(config::Config{});
    }
    void TearDown() override {
        adb::set_timing({});
        adb::set_session_hooks({});
        for (const auto& [name, value] : saved_env_)
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        fs::remove_all(dir_);
    }

    void put(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name, std::ios::binary | std::ios::trunc) << text;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(dir_ / name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    // The adb argument lines since the last call.
    std::vector<std::string> runs() {
        std::vector<std::string> out;
        std::istringstream in(read("argv.log"));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        put("argv.log", "");
        return out;
    }
    // A 10-byte local dex and a boot that leaves the screen settings alone.
    void quiet_boot() {
        put("dex", "0123456789");
        ::setenv("ANDROID_VORN_DEX", (dir_ / "dex").c_str(), 1);
        config::Config c;
        c.phone_keep_awake = false;
        c.phone_standby = false;
        use_settings(c);
    }

    fs::path dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

}  // namespace

TEST_F(ScriptedPhone, ListingPredicatesAndTheUsbCache) {
    put("devices",
        "R58M device usb:1-1 product:x model:Galaxy_S22\n"
        "10.0.0.5:5555 device\n"
        "10.0.0.9:5555 offline\n"
        "U1 unauthorized usb:2-1\n");
    EXPECT_TRUE(adb::is_online("R58M"));
    EXPECT_TRUE(adb::present("10.0.0.5:5555"));
    EXPECT_FALSE(adb::is_online("10.0.0.9:5555"));
    EXPECT_FALSE(adb::present("U1"));
    EXPECT_FALSE(adb::is_online("gone"));
    runs();
    EXPECT_FALSE(adb::is_online(""));
    EXPECT_TRUE(runs().empty());

    // The listings just made are the freshest answer: no run of its own.
    EXPECT_TRUE(adb::is_usb("R58M"));
    EXPECT_FALSE(adb::is_usb("10.0.0.5:5555"));
    EXPECT_TRUE(runs().empty());
    adb::sleep_for(std::chrono::seconds(5));
    EXPECT_TRUE(adb::is_usb("R58M"));
    EXPECT_EQ(runs(), std::vector<std::string>{"devices -l"});
    adb::sleep_for(std::chrono::seconds(4));
    EXPECT_TRUE(adb::is_usb("R58M"));
    EXPECT_TRUE(runs().empty());
    adb::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(adb::is_usb("R58M"));
    EXPECT_EQ(runs().size(), 1u);

    adb::disconnect_others("10.0.0.5:5555");
    EXPECT_EQ(runs(), (std::vector<std::string>{"devices -l", "disconnect 10.0.0.9:5555"}));

    EXPECT_FALSE(adb::connect_and_wait("10.0.0.7:5555", std::chrono::milliseconds(0)));
    EXPECT_EQ(runs(), (std::vector<std::string>{"devices -l", "connect 10.0.0.7:5555", "devices -l"}));
    EXPECT_FALSE(adb::connect_and_wait("10.0.0.7:5555", std::chrono::seconds(2)));
    EXPECT_EQ(runs().size(), 2u + 6u);  // first check, connect, then one check per 400 ms and one at the deadline
}

TEST_F(ScriptedPhone, AdbThatCannotStartIsAFailureNotEmptyOutput) {
    ::setenv("PATH", (dir_ / "nowhere").c_str(), 1);
    auto r = adb::run("R58M", {"shell", "true"});
    EXPECT_FALSE(r.started);
    EXPECT_EQ(adb::adb("R58M", {"devices"}), "");
    EXPECT_FALSE(adb::shell_checked("R58M", "true").ok());

    put("dex", "DEX");
    ::setenv("ANDROID_VORN_DEX", (dir_ / "dex").c_str(), 1);
    auto text = adb::boot_blocking("R58M", adb::BootMode::Normal);
    EXPECT_TRUE(text.starts_with("启动失败：跑不了 adb")) << text;
    EXPECT_EQ(auth::current(), std::nullopt);
    // Reading the settings failed, so nothing is recorded that would later be "restored".
    adb::hold_awake("R58M");
    EXPECT_FALSE(fs::exists(*adb::awake_state_path()));
}

TEST_F(ScriptedPhone, BootFromNothingLaunchesTheServiceDetachedAndReportsItsDisplay) {
    quiet_boot();
    put("dex_size", "0\n");
    put("vorn.log", "starting\nvirtual display id=3 size 1280x720\n");

    const auto t0 = adb::now();
    EXPECT_EQ(adb::boot_blocking("R58M", adb::BootMode::Normal), "display 3 · 服务已启动");
    // Nothing ran, so nothing's end was waited for: only the log's first poll.
    EXPECT_EQ(adb::now() - t0, std::chrono::milliseconds(400));
    auto token = auth::current();
    ASSERT_TRUE(token);
    struct stat st {};
    ASSERT_EQ(::stat(auth::token_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The dex check and its push run beside the look for a running service.
    auto r = runs();
    const std::string stat = "-s R58M shell stat -c %s /data/local/tmp/vorn-server.dex 2>/dev/null || echo 0",
                      push = "-s R58M push " + (dir_ / "dex").string() + " /data/local/tmp/vorn-server.dex",
                      ps = "-s R58M shell ps -A -o PID,ARGS 2>/dev/null | grep '[v]orn.VornServer'";
    ASSERT_GE(r.size(), 3u);
    const std::vector<std::string> first(r.begin(), r.begin() + 3);
    EXPECT_TRUE(first == (std::vector{stat, push, ps}) || first == (std::vector{stat, ps, push}) ||
                first == (std::vector{ps, stat, push}))
        << fmt::format("{}", fmt::join(first, "\n"));
    r.erase(r.begin(), r.begin() + 3);
    // Nothing ran: nothing to kill or wait for; one phone shell clears the
    // log and launches.
    const std::vector<std::string> expected{
        "-s R58M shell rm -f /data/local/tmp/vorn.log; nohup sh -c 'setsid sh -c \"exec env CLASSPATH=/data/local/tmp/vorn-server.dex app_process "
        "/system/bin vorn.VornServer --port 27183 --width 1280 --height 720 --dpi 160 --fps 30 --bitrate 8000000 "
        "--token " + *token + "\" >/data/local/tmp/vorn.log 2>&1 </dev/null' >/dev/null 2>&1 </dev/null &",
        "-s R58M shell cat /data/local/tmp/vorn.log 2>/dev/null",
    };
    EXPECT_EQ(r, expected);
}

TEST_F(ScriptedPhone, BootKeepsOrReplacesWhatRuns) {
    quiet_boot();
    const std::string phone_token = "fedcba9876543210fedcba9876543210";
    put("session.json", "{\"token\":\"" + phone_token + "\",\"pid\":42}");
    put("vorn.log", "display id=5\n");
    auto restarted = [&] {
        auto r = runs();
        return std::any_of(r.begin(), r.end(), [](const std::string& l) { return l.find("nohup") != l.npos; });
    };

    struct Case {
        std::string name, ps, dex_size, log, result;
        bool restart;
    };
    const Case cases[] = {
        {"unchanged serving service is kept", "12 app_process / vorn.VornServer --port 27183 --token x\n", "10",
         "display id=5\n", "服务已在运行", false},
        {"changed dex restarts it", "12 app_process / vorn.VornServer --port 27183 --token x\n", "9",
         "display id=5\n", "display 5 · 服务已启动", true},
        {"listen-only instance is replaced", "12 app_process / vorn.VornServer --port 27183 --listen-only\n", "10",
         "display id=5\n", "display 5 · 服务已启动", true},
        {"another instance holds the port", "", "10", "display id=5\nalready running on port 27183\n",
         "服务已在运行", true},
        {"no display id ever", "", "10", "display id=abc\n", "服务没有报出 display id", true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auth::remember("00000000000000000000000000000000");
        put("ps", k.ps);
        put("dex_size", k.dex_size);
        put("vorn.log", k.log);
        runs();
        const auto t0 = adb::now();
        EXPECT_EQ(adb::boot_blocking("R58M", adb::BootMode::Normal), k.result);
        // An instance that was running is given its time to end.
        if (!k.ps.empty() && k.restart) EXPECT_EQ(adb::now() - t0, std::chrono::milliseconds(800));
        EXPECT_EQ(restarted(), k.restart);
        if (k.result == "服务已在运行") EXPECT_EQ(auth::current(), phone_token);
    }

    put("ps", "");
    put("vorn.log", "");
    runs();
    EXPECT_EQ(adb::boot_blocking("R58M", adb::BootMode::Normal), "服务没有报出 display id");
    auto r = runs();
    EXPECT_EQ(std::count(r.begin(), r.end(), "-s R58M shell cat /data/local/tmp/vorn.log 2>/dev/null"), 30);

    ::setenv("ANDROID_VORN_DEX", (dir_ / "missing.dex").c_str(), 1);
    EXPECT_EQ(adb::boot_blocking("R58M", adb::BootMode::Normal), "缺少服务端 dex：" + (dir_ / "missing.dex").string());
    EXPECT_TRUE(runs().empty());
}

TEST_F(ScriptedPhone, SuccessfulBootKeepsThePhoneAwakeAndShowsStandby) {
    put("dex", "0123456789");
    ::setenv("ANDROID_VORN_DEX", (dir_ / "dex").c_str(), 1);
    put("R58M.timeout", "30000\n");
    put("R58M.lock", "false\n");
    put("vorn.log", "display id=2\n");
    EXPECT_EQ(adb::boot_blocking("R58M", adb::BootMode::Wait), "display 2 · 服务已启动");
    auto r = runs();
    EXPECT_TRUE(has(r, "-s R58M shell svc power stayon true"));
    EXPECT_TRUE(has(r, "-s R58M shell cmd notification post -S bigtext -t '电脑模式' vorn-mode "
                       "'手机正在作为电脑使用 · 应用会在另一块屏幕上打开' 2>/dev/null"));
    auto launch = std::find_if(r.begin(), r.end(), [](const std::string& l) { return l.find("nohup") != l.npos; });
    ASSERT_NE(launch, r.end());
    EXPECT_NE(launch->find("--wait\" >"), std::string::npos);
    adb::release_awake("R58M");
}

// Each service port is forwarded from its own number while that is free;
// one another phone's forward holds (it keeps it) or another program holds
// gets a free port adb picks, which every channel then dials.
TEST_F(ScriptedPhone, UsbForwardsCoverTheServicePortsBesideOtherPhonesAndPrograms) {
    put("devices", "R58M device usb:1-1\nOTHER device usb:1-2\n");
    put("forwards", "OTHER tcp:27180 tcp:27180\nR58M tcp:27183 tcp:27183\nOTHER tcp:5000 tcp:5000\n");
    put("held", "27186\n");
    EXPECT_EQ(adb::service_host("R58M"), "127.0.0.1");
    auto r = runs();
    EXPECT_FALSE(has(r, "-s OTHER forward --remove tcp:27180"));
    EXPECT_FALSE(has(r, "-s R58M forward tcp:27180 tcp:27180")) << "asking would take the other phone's port";
    EXPECT_TRUE(has(r, "-s R58M forward tcp:0 tcp:27180"));
    EXPECT_TRUE(has(r, "-s R58M forward tcp:27186 tcp:27186"));
    EXPECT_TRUE(has(r, "-s R58M forward tcp:0 tcp:27186"));
    EXPECT_TRUE(has(r, "-s R58M forward tcp:27194 tcp:27194"));
    EXPECT_FALSE(has(r, "-s R58M forward tcp:27183 tcp:27183"));

    std::vector<uint16_t> remotes;
    for (const auto& m : netlab::parse_list(read("forwards"))) {
        if (m.serial != "R58M") continue;
        remotes.push_back(m.remote);
        const bool moved = m.remote == 27180 || m.remote == 27186;
        EXPECT_EQ(m.local != m.remote, moved) << m.remote;
        EXPECT_EQ(adb::local_port("R58M", m.remote), m.local);
        EXPECT_EQ(adb::dial_port("127.0.0.1", m.remote), m.local);
        // A Wi-Fi phone's address is dialled as it is.
        EXPECT_EQ(adb::dial_port("127.0.0.2", m.remote), m.remote);
    }
    std::sort(remotes.begin(), remotes.end());
    EXPECT_EQ(remotes, adb::service_ports());
    EXPECT_NE(read("forwards").find("OTHER tcp:27180 tcp:27180\n"), std::string::npos);
    EXPECT_FALSE(adb::forward_trouble("R58M"));

    // A success is trusted for 10 seconds.
    adb::sleep_for(std::chrono::seconds(9));
    EXPECT_TRUE(adb::ensure_forwards("R58M").ok());
    EXPECT_TRUE(runs().empty());
    adb::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(adb::ensure_forwards("R58M").ok());
    // The forwards on ports of adb's choosing are kept, not made again (nor
    // listed a second time).
    EXPECT_EQ(runs(), (std::vector<std::string>{"-s R58M forward --list"}));

    EXPECT_EQ(adb::ensure_forwards("").error(), "没有选中的手机");
}

TEST_F(ScriptedPhone, FailedForwardsFallBackToTheWifiAddress) {
    put("devices", "R58M device usb:1-1\n");
    put("refuse-forwards", "");
    put("wlan0", "    inet 192.168.31.3/24 brd 192.168.31.255 scope global wlan0\n");
    auto forwards = adb::ensure_forwards("R58M");
    EXPECT_EQ(forwards.error(),
              "USB 端口转发失败：27180, 27183, 27186, 27194, 27195, 27196, 27197, 27198, 27199, 27200, 27201, 27203"
              "（本机端口被别的程序占着，adb 也没能另找一个空闲端口）");
    EXPECT_EQ(adb::forward_trouble("R58M"), forwards.error());
    adb::sleep_for(std::chrono::seconds(5));
    EXPECT_EQ(adb::service_host("R58M"), "192.168.31.3");
    fs::remove(dir_ / "wlan0");
    adb::sleep_for(std::chrono::seconds(5));
    EXPECT_EQ(adb::service_host("R58M"), "");

    put("devices", "192.168.31.2:5555 device\n");
    put("wlan0", "inet 192.168.31.2/24 scope global wlan0\n");
    EXPECT_EQ(adb::service_host("192.168.31.2:5555"), "192.168.31.2");
    EXPECT_EQ(adb::service_host(""), "");
}

TEST_F(ScriptedPhone, MappingsAreCheckedInTheirOwnList) {
    EXPECT_TRUE(netlab::forward("R58M", 27180, 27181).ok());
    EXPECT_EQ(netlab::forwards("R58M"), (std::vector<netlab::Mapping>{{"R58M", 27180, 27181}}));
    EXPECT_TRUE(netlab::reverse("R58M", 4000, 4001).ok());
    EXPECT_EQ(netlab::reverses("R58M"), (std::vector<netlab::Mapping>{{"R58M", 4000, 4001}}));
    (void)netlab::forward_remove("R58M", 27180);
    EXPECT_TRUE(netlab::forwards("R58M").empty());

    put("refuse-reverses", "");
    EXPECT_EQ(netlab::reverse("R58M", 4002, 4002).error(), "error: cannot bind listener: Address already in use");
    // Something that says nothing and maps nothing is still a failure.
    ::setenv("PATH", (dir_ / "nowhere").c_str(), 1);
    EXPECT_EQ(netlab::forward("R58M", 1, 1).error(), "adb 没有列出这条映射");

    EXPECT_EQ(phone_dial_host("", 27300), std::nullopt);
}

TEST_F(ScriptedPhone, KeepAwakeGivesEachPhoneItsOwnSettingsBack) {
    put("A.timeout", "30000\n");
    put("A.lock", "false\n");
    put("B.timeout", "600000\n");
    put("B.lock", "true\n");
    adb::hold_awake("A");
    adb::hold_awake("B");
    EXPECT_EQ(read("A.timeout"), "2147483647\n");
    EXPECT_EQ(read("A.lock"), "true\n");
    EXPECT_EQ(read("A.stayon"), "true\n");
    EXPECT_EQ(read("B.timeout"), "2147483647\n");
    const std::string file = *adb::awake_state_path();
    {
        std::ifstream in(file);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(text, "A\t30000\tfalse\nB\t600000\ttrue\n");
    }
    adb::release_awake("A");
    EXPECT_EQ(read("A.timeout"), "30000\n");
    EXPECT_EQ(read("A.lock"), "false\n");
    EXPECT_EQ(read("A.stayon"), "false\n");
    adb::release_awake("B");
    EXPECT_EQ(read("B.timeout"), "600000\n");
    EXPECT_EQ(read("B.lock"), "true\n");
    std::ifstream in(file);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "\n");

    // A second release only turns stay-on off.
    runs();
    adb::release_awake("A");
    EXPECT_EQ(runs(), std::vector<std::string>{"-s A shell svc power stayon false"});
}

TEST_F(ScriptedPhone, KeepAwakeSurvivesAProcessThatDiedHoldingIt) {
    put("R58M.timeout", "30000\n");
    put("R58M.lock", "false\n");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        adb::hold_awake("R58M");
        ::_exit(0);  // dies without releasing
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(read("R58M.timeout"), "2147483647\n");

    // A new hold reuses the first values, not the changed ones.
    runs();
    adb::hold_awake("R58M");
    EXPECT_FALSE(has(runs(), "-s R58M shell settings get system screen_off_timeout"));

    // And a release in a process that never held restores from the file.
    pid_t second = ::fork();
    ASSERT_GE(second, 0);
    if (second == 0) {
        adb::release_awake("R58M");
        ::_exit(0);
    }
    ::waitpid(second, &status, 0);
    EXPECT_EQ(read("R58M.timeout"), "30000\n");
    EXPECT_EQ(read("R58M.lock"), "false\n");
    EXPECT_EQ(read("R58M.stayon"), "false\n");
    adb::release_awake("R58M");  // this process's copy: same values, nothing left to undo
    EXPECT_EQ(read("R58M.timeout"), "30000\n");
}

TEST_F(ScriptedPhone, SavedValuesThatAreNotSettingsAreNeverSentBack) {
    fs::create_directories(fs::path(*adb::awake_state_path()).parent_path());
    std::ofstream(*adb::awake_state_path()) << "R58M\t30000; reboot\tfalse; reboot\nX\t1\n";
    adb::release_awake("R58M");
    EXPECT_EQ(runs(), std::vector<std::string>{"-s R58M shell svc power stayon false"});
    std::ifstream in(*adb::awake_state_path());
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "X\t1\n");

    // A line with two fields is no saved state: the phone is asked.
    put("X.timeout", "15000\n");
    put("X.lock", "false\n");
    adb::hold_awake("X");
    std::ifstream again(*adb::awake_state_path());
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), "X\t15000\tfalse\n");

    // Whatever a phone prints, its saved values stay one line of the file.
    put("Y.timeout", "15000\tY\t1\t2\nZ\t0\n");
    put("Y.lock", "false\n");
    adb::hold_awake("Y");
    std::ifstream third(*adb::awake_state_path());
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(third)), {}),
              "X\t15000\tfalse\nY\t15000 Y 1 2 Z 0\tfalse\n");
}

TEST_F(ScriptedPhone, TasksMoveAndLaunchOnDisplays) {
    const std::string on_main =
        "RootTask id=57 displayId=0\n  taskId=57: com.example/.Main visible=true\n";
    const std::string on_three =
        "RootTask id=57 displayId=3\n  taskId=57: com.example/.Main visible=true\n";
    put("stack", on_three);
    EXPECT_TRUE(adb::move_task_to_display("R58M", "com.example", 3));
    EXPECT_EQ(runs(), std::vector<std::string>{"-s R58M shell am stack list 2>/dev/null"});

    put("stack", on_main);
    put("stack.moved", on_three);
    EXPECT_TRUE(adb::launch("R58M", "com.example/.Main", 3).ok());
    auto r = runs();
    EXPECT_TRUE(has(r, "-s R58M shell am display move-stack 57 3"));
    EXPECT_FALSE(has(r, "-s R58M shell am force-stop 'com.example'"));
    EXPECT_EQ(r.back(), "-s R58M shell am start --display 3 -n 'com.example/.Main'");

    put("stack", on_main);
    EXPECT_TRUE(adb::launch("R58M", "com.example/.Main", 3).ok());
    r = runs();
    EXPECT_EQ(std::count(r.begin(), r.end(), "-s R58M shell am stack list 2>/dev/null"), 11);
    ASSERT_GE(r.size(), 2u);
    EXPECT_EQ(r[r.size() - 2], "-s R58M shell am force-stop 'com.example'");
    EXPECT_EQ(r.back(), "-s R58M shell am start --display 3 -n 'com.example/.Main'");

    EXPECT_TRUE(adb::launch("R58M", "com.example/.Main", std::nullopt).ok());
    EXPECT_EQ(runs(), std::vector<std::string>{"-s R58M shell monkey -p 'com.example' 1"});

    EXPECT_FALSE(adb::launch("R58M", "com.example/.Main;reboot", 3).ok());
    EXPECT_FALSE(adb::launch("R58M", "x'; reboot; '", std::nullopt).ok());
    EXPECT_TRUE(runs().empty());
}

TEST_F(ScriptedPhone, ClosingADisplayRemovesItsTaskOrGoesHome) {
    put("stack", "RootTask id=57 displayId=3\n  taskId=57: com.example/.Main visible=true\n");
    adb::clear_display("R58M", 3, "com.example/.Main");
    EXPECT_EQ(runs(), (std::vector<std::string>{"-s R58M shell am stack list 2>/dev/null | grep -A3 'displayId=3'",
                                                "-s R58M shell am stack remove 57"}));
    adb::clear_display("R58M", 3, "org.other/.A");
    EXPECT_EQ(runs().back(), "-s R58M shell input -d 3 keyevent 3");
    adb::close_display_task("R58M", std::nullopt, "com.example/.Main");
    EXPECT_TRUE(runs().empty());
}

namespace {
// Session hooks that note their calls in the argv log, so their order
// against the adb runs shows.
adb::SessionHooks noting_hooks(const fs::path& dir, std::function<std::optional<std::string>(const std::string&, const std::string&)> reply) {
    auto note = [log = dir / "argv.log"](const std::string& what) { std::ofstream(log, std::ios::app) << what << '\n'; };
    return {.restore_ime = [note](const std::string& serial) { note("hook ime " + serial); },
            .line_at = [note, reply](const std::string& host, uint16_t port, const std::string& token,
                                     const std::string& line) {
                note(fmt::format("hook line {}:{} {} {}", host, port, token, line));
                return reply(token, line);
            },
            .overlay_standby = {}};
}
}  // namespace

TEST_F(ScriptedPhone, ShutdownRunsItsStepsInOrderOnlyForAListedPhone) {
    put("devices", "R58M device usb:1-1\nU1 unauthorized usb:1-2\n");
    put("R58M.timeout", "30000\n");
    put("R58M.lock", "false\n");
    auth::remember_for("R58M", "0123456789abcdef0123456789abcdef");
    adb::set_session_hooks(noting_hooks(dir_, [](auto&, auto&) { return std::optional<std::string>("ok"); }));
    adb::hold_awake("R58M");
    runs();

    adb::shutdown("U1");
    EXPECT_EQ(runs(), std::vector<std::string>{"devices -l"});

    adb::shutdown("R58M");
    std::vector<std::string> steps;
    for (const auto& l : runs())
        if (!l.starts_with("devices") && l.find("forward") == l.npos) steps.push_back(l);
    EXPECT_EQ(steps, (std::vector<std::string>{
                         "hook ime R58M",
                         "-s R58M shell cmd notification cancel vorn-mode 2>/dev/null",
                         "hook line 127.0.0.1:27180 0123456789abcdef0123456789abcdef standby-off",
                         "-s R58M shell svc power stayon false",
                         "-s R58M shell settings put system screen_off_timeout 30000",
                         "-s R58M shell locksettings set-disabled false",
                         "-s R58M shell pkill -f 'vorn[.]VornServer'",
                     }));
}

TEST_F(ScriptedPhone, VolumeTriesTheStoredTokenThenThePhonesThenTheSetting) {
    put("devices", "R58M device usb:1-1\n");
    const std::string stale = "00000000000000000000000000000000", fresh = "11111111111111111111111111111111";
    put("session.json", "{\"token\":\"" + fresh + "\"}");
    auth::remember(stale);
    bool service_up = true;
    adb::set_session_hooks(noting_hooks(dir_, [&](const std::string& token, const std::string& line) {
        if (!service_up) return std::optional<std::string>();
        if (token != fresh) return std::optional<std::string>("err auth");
        return std::optional<std::string>(line == "volume" ? "ok 7 0" : "ok " + line.substr(11));
    }));
    EXPECT_EQ(adb::phone_volume("R58M"), (std::pair{7, 1}));
    EXPECT_EQ(adb::set_phone_volume("R58M", 42), 42);
    EXPECT_EQ(adb::set_phone_volume("R58M", 256), std::nullopt);

    service_up = false;
    put("volume_music", "9\n");
    EXPECT_EQ(adb::phone_volume("R58M"), (std::pair{9, 15}));
    EXPECT_EQ(adb::set_phone_volume("R58M", 3), std::nullopt);
    put("volume_music", "null\n");
    EXPECT_EQ(adb::phone_volume("R58M"), std::nullopt);

    // No host, no volume, no fallback.
    put("devices", "10.0.0.5:5555 device\n");
    EXPECT_EQ(adb::phone_volume("10.0.0.5:5555"), std::nullopt);
}

TEST_F(ScriptedPhone, StoredTokenGoesOnlyToThePhonesOwnService) {
    put("devices", "R58M device usb:1-1\n");
    const std::string token = "0123456789abcdef0123456789abcdef";
    auth::remember_for("R58M", token);
    // The last booted phone's token in the file is not this phone's.
    auth::remember("99999999999999999999999999999999");
    struct Case {
        std::vector<std::string> args;
        std::string host;
        uint16_t port;
        std::optional<std::string> token;
    };
    const Case cases[] = {
        {{"rpc"}, "127.0.0.1", 27186, token},
        {{"rpc", "", "", ""}, "127.0.0.1", 27186, token},
        {{"rpc", "127.0.0.1", "+9000"}, "127.0.0.1", 9000, token},
        {{"rpc", "10.1.2.3", "abc"}, "10.1.2.3", 27186, std::nullopt},
        {{"rpc", "10.1.2.3", "70000", "given"}, "10.1.2.3", 27186, "given"},
    };
    for (const auto& c : cases) {
        auto t = rpc_target("R58M", c.args, 1);
        EXPECT_EQ(t.host, c.host);
        EXPECT_EQ(t.port, c.port);
        EXPECT_EQ(t.token, c.token);
    }
}

TEST_F(ScriptedPhone, TokenIsReadBackFromThePhoneWhenTheFileHasNone) {
    put("session.json", "{\"token\":\"abcdefabcdefabcdefabcdefabcdefab\",\"port\":27183}");
    EXPECT_EQ(auth::resolve("R58M"), "abcdefabcdefabcdefabcdefabcdefab");
    EXPECT_EQ(auth::current(), "abcdefabcdefabcdefabcdefabcdefab");
    struct stat st {};
    ASSERT_EQ(::stat(auth::token_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auth::forget();
    fs::remove_all(dir_ / "home" / ".android-vorn");
    put("session.json", "{\"token\": \"abc\"}");
    // A look-up finds nothing and says nothing; the boot is what says it.
    testing::internal::CaptureStderr();
    EXPECT_EQ(auth::resolve("R58M"), std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// ---- against the simulated phone ----------------------------------------------

namespace {

// One control line to the phone-side service, the way the session client
// sends it: AUTH, the command, one reply line.
std::optional<std::string> control_line(const std::string& host, uint16_t port, const std::string& token,
                                        const std::string& line) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &to.sin_addr);
    std::optional<std::string> reply;
    const std::string request = "AUTH " + token + "\n" + line + "\n";
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        std::string got;
        char c;
        while (::recv(fd, &c, 1, 0) == 1 && c != '\n') got += c;
        if (!got.empty()) reply = got;
    }
    ::close(fd);
    return reply;
}

class SimLink : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* h = std::getenv("HOME")) old_home_ = h;
        fs::create_directories(world_.home() / "user");
        ::setenv("HOME", (world_.home() / "user").c_str(), 1);
        dex_ = world_.home() / "vorn-server.dex";
        std::ofstream(dex_) << "dex\n";
        ::setenv("ANDROID_VORN_DEX", dex_.c_str(), 1);
        // Ports of our own, so parallel tests never share a forward.
        const uint16_t base = simtest::SimWorld::free_port_block(24);
        settings_.net_control_port = base;
        settings_.net_video_port = base + 3;
        settings_.phone_keep_awake = false;
        settings_.phone_standby = false;
        use_settings(settings_);
        // Real waits, but a clock an hour on from the last test, so no cache carries over.
        clock_offset() += std::chrono::hours(1);
        adb::set_timing({.sleep = {}, .now = [] { return std::chrono::steady_clock::now() + clock_offset(); }});
    }
    void TearDown() override {
        adb::set_session_hooks({});
        ::unsetenv("ANDROID_VORN_DEX");
        if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
    }

    // The adb runs routed to a phone since the last look, as "-s SERIAL ..." lines.
    std::vector<std::string> calls(const std::string& serial) {
        std::vector<std::string> out;
        auto all = world_.adb_calls(serial);
        size_t& seen = seen_[serial];
        for (size_t k = seen; k < all.size(); ++k) {
            const auto& argv = all[k];
            std::string line;
            for (size_t i = 1; i < argv.size(); ++i) line += (i > 1 ? " " : "") + argv[i];
            out.push_back(line);
        }
        seen = all.size();
        return out;
    }
    std::vector<std::string> running(const simtest::SimPhone& phone) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(phone.dir / "run")) {
            std::ifstream in(e.path());
            out.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
        return out;
    }

    simtest::SimWorld world_;
    fs::path dex_;
    config::Config settings_;
    std::optional<std::string> old_home_;
    std::map<std::string, size_t> seen_;
};

bool mentions(const std::vector<std::string>& lines, std::string_view what) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(what) != l.npos; });
}

}  // namespace

TEST_F(SimLink, BootStartsTheServiceKeepsItAndReplacesAListenOnlyOne) {
    auto phone = world_.add_phone("R58M");

    EXPECT_EQ(adb::boot_listen("R58M"), "display 0 · 服务已启动");
    auto first = running(phone);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NE(first[0].find("--listen-only"), std::string::npos) << first[0];

    calls("R58M");
    EXPECT_EQ(adb::boot("R58M"), "display 0 · 服务已启动");
    auto token = auth::current();
    ASSERT_TRUE(token);
    auto log = calls("R58M");
    EXPECT_TRUE(mentions(log, "pkill -f 'vorn[.]VornServer'"));
    const std::string launch = fmt::format(
        "-s R58M shell rm -f /data/local/tmp/vorn.log; nohup sh -c 'setsid sh -c \"exec env "
        "CLASSPATH=/data/local/tmp/vorn-server.dex app_process /system/bin vorn.VornServer --port {} --width 1280 --height 720 --dpi 160 --fps 30 --bitrate 8000000 "
        "--token {}\" >/data/local/tmp/vorn.log 2>&1 </dev/null' >/dev/null 2>&1 </dev/null &",
        settings_.net_video_port, *token);
    EXPECT_TRUE(has(log, launch)) << launch;
    auto serving = running(phone);
    ASSERT_EQ(serving.size(), 1u);
    EXPECT_EQ(serving[0].find("--listen-only"), std::string::npos);
    EXPECT_NE(serving[0].find("--token " + *token), std::string::npos);

    // The token reaches the service: a control line with it is answered.
    EXPECT_EQ(adb::service_host("R58M"), "127.0.0.1");
    EXPECT_EQ(control_line("127.0.0.1", settings_.net_control_port, *token, "ping"), "ok");

    // A second boot keeps the running service and its token.
    auth::forget();
    calls("R58M");
    EXPECT_EQ(adb::boot("R58M"), "服务已在运行");
    EXPECT_FALSE(mentions(calls("R58M"), "pkill"));
    EXPECT_EQ(auth::current(), token);
    EXPECT_EQ(running(phone), serving);
}

TEST_F(SimLink, UsbForwardsLeaveAnotherPhonesPortAndWifiPhonesUseTheirAddress) {
    world_.add_phone("R58M");
    world_.add_phone("OTHER");
    const uint16_t control = settings_.net_control_port;
    const std::string taken = fmt::format("tcp:{}", control);
    ASSERT_TRUE(world_.adb({"-s", "OTHER", "forward", taken, taken}).success());

    EXPECT_TRUE(adb::ensure_forwards("R58M").ok());
    EXPECT_FALSE(has(calls("OTHER"), "-s OTHER forward --remove " + taken));
    const auto all = netlab::forwards("OTHER");
    EXPECT_TRUE(std::find(all.begin(), all.end(), netlab::Mapping{"OTHER", control, control}) != all.end())
        << "the other phone keeps its forward";
    std::vector<uint16_t> mine;
    for (const auto& m : netlab::forwards("R58M")) {
        if (m.serial != "R58M") continue;
        EXPECT_EQ(m.local == m.remote, m.remote != control) << m.remote;
        EXPECT_EQ(adb::local_port("R58M", m.remote), m.local);
        mine.push_back(m.remote);
    }
    std::sort(mine.begin(), mine.end());
    EXPECT_EQ(mine, adb::service_ports());

    auto wifi = world_.add_phone("", simtest::Kind::Wifi);
    EXPECT_EQ(adb::service_host(wifi.serial), wifi.addr);
    EXPECT_FALSE(adb::is_usb(wifi.serial));
}

// A phone unplugged and plugged back is a USB phone with its forwards again
// at the first listing that shows it, whatever was asked while it was away.
TEST_F(SimLink, APhonePluggedBackIsReachedThroughNewForwardsAtOnce) {
    world_.add_phone("R58M");
    ASSERT_EQ(adb::service_host("R58M"), "127.0.0.1");

    world_.remove_phone("R58M");
    EXPECT_FALSE(adb::is_online("R58M"));
    EXPECT_FALSE(adb::is_usb("R58M"));
    EXPECT_FALSE(adb::ensure_forwards("R58M").ok());
    EXPECT_TRUE(netlab::forwards("R58M").empty());

    world_.add_phone("R58M");
    calls("R58M");
    EXPECT_TRUE(adb::is_online("R58M"));
    EXPECT_TRUE(adb::is_usb("R58M"));
    EXPECT_TRUE(adb::ensure_forwards("R58M").ok());
    EXPECT_EQ(adb::service_host("R58M"), "127.0.0.1");
    std::vector<uint16_t> remotes;
    for (const auto& m : netlab::forwards("R58M"))
        if (m.serial == "R58M") remotes.push_back(m.remote);
    std::sort(remotes.begin(), remotes.end());
    EXPECT_EQ(remotes, adb::service_ports());
    // Looking for the phone again while it stays put asks adb nothing more.
    calls("R58M");
    EXPECT_TRUE(adb::is_online("R58M"));
    EXPECT_TRUE(adb::ensure_forwards("R58M").ok());
    EXPECT_TRUE(calls("R58M").empty());
}

TEST_F(SimLink, KeepAwakeLeavesThePhoneAsItWasEvenAfterACrash) {
    auto phone = world_.add_phone("R58M");
    world_.set("R58M", "settings:system:screen_off_timeout", "30000");
    world_.set("R58M", "lock_disabled", "false");
    world_.set("R58M", "stayon", "false");

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        adb::hold_awake("R58M");
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(adb::trim(world_.state("R58M", "stayon")), "true");
    EXPECT_EQ(adb::trim(world_.state("R58M", "lock_disabled")), "true");
    EXPECT_EQ(adb::trim(adb::shell("R58M", "settings get system screen_off_timeout")), "2147483647");

    adb::hold_awake("R58M");  // after the crash: the first values stay the saved ones
    adb::release_awake("R58M");
    EXPECT_EQ(adb::trim(adb::shell("R58M", "settings get system screen_off_timeout")), "30000");
    EXPECT_EQ(adb::trim(world_.state("R58M", "lock_disabled")), "false");
    EXPECT_EQ(adb::trim(world_.state("R58M", "stayon")), "false");
}

// A value the phone cannot give is never saved to be put back: the hold
// leaves that setting as it is, and the release does not touch it.
TEST_F(SimLink, KeepAwakeLeavesASettingItCannotReadAlone) {
    world_.add_phone("R58M");
    world_.set("R58M", "settings:system:screen_off_timeout", "30000");
    world_.set("R58M", "lock_disabled", "false");
    struct Case {
        const char* knob;
        std::string value;
        std::string saved;     // the line of the keep-awake file while held
        std::string timeout;   // while held
        std::string lock;      // while held
        const char* untouched; // a command never sent
    };
    const Case cases[] = {
        {"knob:unreadable_settings", "system screen_off_timeout", "R58M\t\tfalse\n", "30000", "true",
         "settings put system screen_off_timeout"},
        {"knob:shell.tsv", "^locksettings get-disabled\t127\t\t/system/bin/sh: locksettings: inaccessible or not found\n",
         "R58M\t30000\t\n", "2147483647", "false", "locksettings set-disabled"},
    };
    for (const auto& c : cases) {
        world_.set("R58M", c.knob, c.value);
        calls("R58M");
        adb::hold_awake("R58M");
        EXPECT_EQ(simtest::slurp(*adb::awake_state_path()), c.saved) << c.knob;
        world_.clear("R58M", c.knob);
        EXPECT_EQ(adb::trim(adb::shell("R58M", "settings get system screen_off_timeout")), c.timeout) << c.knob;
        EXPECT_EQ(adb::trim(world_.state("R58M", "lock_disabled")), c.lock) << c.knob;
        EXPECT_EQ(adb::trim(world_.state("R58M", "stayon")), "true") << c.knob;
        adb::release_awake("R58M");
        EXPECT_EQ(adb::trim(adb::shell("R58M", "settings get system screen_off_timeout")), "30000") << c.knob;
        EXPECT_EQ(adb::trim(world_.state("R58M", "lock_disabled")), "false") << c.knob;
        EXPECT_EQ(adb::trim(world_.state("R58M", "stayon")), "false") << c.knob;
        for (const auto& call : calls("R58M")) EXPECT_EQ(call.find(c.untouched), std::string::npos) << call;
    }
}

TEST_F(SimLink, ShutdownEndsTheSessionInOrderAndLeavesOtherPhonesAlone) {
    world_.add_phone("R58M");
    world_.add_phone("U1", simtest::Kind::Usb, {.state = "unauthorized"});
    world_.set("R58M", "settings:system:screen_off_timeout", "30000");
    world_.set("R58M", "lock_disabled", "false");
    settings_.phone_keep_awake = true;
    use_settings(settings_);
    adb::set_session_hooks({.restore_ime = {}, .line_at = control_line, .overlay_standby = {}});
    ASSERT_EQ(adb::boot("R58M"), "display 0 · 服务已启动");

    calls("U1");
    adb::shutdown("U1");
    EXPECT_TRUE(calls("U1").empty());

    calls("R58M");
    adb::shutdown("R58M");
    std::vector<std::string> steps;
    for (const auto& l : calls("R58M"))
        if (l.find(" shell ") != l.npos) steps.push_back(l);
    EXPECT_EQ(steps, (std::vector<std::string>{
                         "-s R58M shell cmd notification cancel vorn-mode 2>/dev/null",
                         "-s R58M shell svc power stayon false",
                         "-s R58M shell settings put system screen_off_timeout 30000",
                         "-s R58M shell locksettings set-disabled false",
                         "-s R58M shell pkill -f 'vorn[.]VornServer'",
                     }));
    EXPECT_TRUE(has(world_.log_lines("R58M", "control"), "standby-off"));
    EXPECT_EQ(adb::trim(adb::shell("R58M", "settings get system screen_off_timeout")), "30000");
}

TEST_F(SimLink, VolumeThroughTheServiceAndTheSettingWithout) {
    world_.add_phone("R58M");
    adb::set_session_hooks({.restore_ime = {}, .line_at = control_line, .overlay_standby = {}});
    ASSERT_EQ(adb::boot("R58M"), "display 0 · 服务已启动");
    auto v = adb::phone_volume("R58M");
    ASSERT_TRUE(v);
    EXPECT_EQ(adb::set_phone_volume("R58M", 4), 4);
    EXPECT_EQ(adb::phone_volume("R58M"), (std::pair{4, v->second}));

    // A stale stored token: the phone's own is tried next.
    auth::remember("00000000000000000000000000000000");
    EXPECT_EQ(adb::phone_volume("R58M"), (std::pair{4, v->second}));

    // No service: the system setting with a maximum of 15.
    adb::shell("R58M", "pkill -f 'vorn[.]VornServer'");
    world_.set("R58M", "settings:system:volume_music", "9");
    EXPECT_EQ(adb::phone_volume("R58M"), (std::pair{9, 15}));
    EXPECT_EQ(adb::set_phone_volume("R58M", 3), std::nullopt);
}

TEST_F(SimLink, RawBytesStayRawAndTextIsMadeValid) {
    world_.add_phone("R58M");
    using namespace std::string_literals;
    EXPECT_EQ(adb::exec_out("R58M", {"exec-out", "printf '\\377\\000a'"}), "\xff\0a"s);
    EXPECT_EQ(adb::shell("R58M", "printf '\\377a'"), "\xEF\xBF\xBD" "a");
    EXPECT_EQ(adb::shell("R58M", "echo out; echo err >&2"), "out\nerr\n");
    EXPECT_EQ(adb::shell_checked("R58M", "echo nope; exit 3").error(), "nope");

    world_.break_adb();
    EXPECT_EQ(adb::exec_out("R58M", {"exec-out", "echo hi"}), "");
    EXPECT_FALSE(adb::run("R58M", {"shell", "true"}).started);
    world_.restore_adb();
}

TEST_F(SimLink, TasksAreFoundInThePhonesOwnStackList) {
    world_.add_phone("R58M", simtest::Kind::Usb, {.apps = 2});
    world_.set("R58M", "tasks.tsv", "57\t0\tcom.example/.Main\t1\n58\t0\tcom.example.two/.Main\t0\n");
    EXPECT_EQ(adb::task_of("R58M", "com.example"), (std::pair{57, 0}));
    EXPECT_EQ(adb::task_of("R58M", "com.example.two"), (std::pair{58, 0}));
    EXPECT_EQ(adb::task_of("R58M", "com.exam"), std::nullopt);
    EXPECT_TRUE(adb::move_task_to_display("R58M", "com.example", 0));
    auto size = adb::physical_size("R58M");
    ASSERT_TRUE(size);
    EXPECT_GT(size->first, 0u);
}
