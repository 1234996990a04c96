// The simulated phone's shell and its stub tools, reached through the sim's
// adb as the system reaches them.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <thread>

#include "support/sim_world.hpp"

using simtest::Kind;
using simtest::SimWorld;
namespace fs = std::filesystem;

namespace {

class SimShell : public ::testing::Test {
protected:
    SimWorld w;
    simtest::SimPhone phone = w.add_phone("SH1", Kind::Usb, {.apps = 3});

    proc::Output sh(const std::string& command) { return w.adb({"-s", phone.serial, "shell", command}); }
    // Standard output; a pipeline's status (grep finding nothing) does not matter here.
    std::string out(const std::string& command) {
        auto r = sh(command);
        EXPECT_EQ(r.err, "") << command;
        return r.out;
    }
};

uint32_t be32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
           uint8_t(s[at + 3]);
}

}  // namespace

TEST_F(SimShell, SeesThePhoneFoldersAndKeepsStreamsApart) {
    std::ofstream(phone.sdcard() / "Download/note.txt") << "x";
    EXPECT_EQ(out("cd /sdcard && ls"), "Android\nDCIM\nDocuments\nDownload\nMusic\nPictures\n");
    EXPECT_EQ(out("ls /storage/emulated/0/Download"), "note.txt\n");
    EXPECT_EQ(out("echo hi > /data/local/tmp/f && cat /data/local/tmp/f"), "hi\n");
    EXPECT_TRUE(fs::exists(phone.tmp() / "f"));
    // Host tools stay usable; the stubs come first on PATH.
    EXPECT_EQ(out("command -v getprop"), "/system/bin/getprop\n");
    EXPECT_EQ(out("base64 </dev/null; echo ok"), "ok\n");

    auto r = sh("echo out; echo err >&2; exit 7");
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");
    auto raw = w.adb({"-s", phone.serial, "exec-out", "echo out; echo err >&2"});
    EXPECT_EQ(raw.out, "out\nerr\n");
}

TEST_F(SimShell, QuotingReachesARealShell) {
    const std::string name = "a b'c\"d$e`f\\g";
    std::string q = "'" + std::regex_replace(name, std::regex("'"), "'\\''") + "'";
    ASSERT_TRUE(sh("mkdir -p -- '/sdcard/Download/x y' && echo data > '/sdcard/Download/x y/'" + q).success());
    EXPECT_TRUE(fs::exists(phone.sdcard() / "Download/x y" / name));
    auto listing = w.adb({"-s", phone.serial, "exec-out",
                          "find '/sdcard/Download/x y' -mindepth 1 -maxdepth 1 -print0 2>/dev/null"});
    EXPECT_EQ(listing.out, std::string("/sdcard/Download/x y/") + name + '\0');
}

TEST_F(SimShell, PropsSettingsAndIdentity) {
    EXPECT_EQ(out("echo \"b:$(getprop ro.product.brand)\"; echo \"m:$(getprop ro.product.model)\"; "
                  "echo \"s:$(getprop ro.serialno)\""),
              "b:Simbrand\nm:Sim Phone 8\ns:SH1\n");
    struct Case {
        std::string command, expected;
    };
    const Case cases[] = {
        {"settings get system screen_off_timeout", "30000\n"},
        {"settings put system screen_off_timeout 2147483647", ""},
        {"settings get system screen_off_timeout", "2147483647\n"},
        {"settings get global http_proxy", "null\n"},
        {"settings put global http_proxy 127.0.0.1:18888", ""},
        {"settings get global http_proxy", "127.0.0.1:18888\n"},
        {"settings delete global http_proxy", "Deleted 1 rows\n"},
        {"settings get global http_proxy", "null\n"},
        {"locksettings get-disabled", "false\n"},
        {"locksettings set-disabled true >/dev/null; locksettings get-disabled", "true\n"},
        {"svc power stayon true", ""},
        {"cmd notification set_dnd priority; settings get global zen_mode", "1\n"},
        {"ip -4 addr show wlan0 2>/dev/null | grep -m1 'inet '", ""},
    };
    for (auto& c : cases) EXPECT_EQ(out(c.command), c.expected) << c.command;
    EXPECT_EQ(w.state(phone.serial, "stayon"), "true\n");
}

TEST(SimShellWifi, ReportsItsOwnAddressOnWlan0) {
    SimWorld w;
    auto p = w.add_phone("", Kind::Wifi);
    auto r = w.adb({"-s", p.serial, "shell", "ip -4 addr show wlan0 2>/dev/null | grep -m1 'inet '"});
    auto net = p.addr.substr(0, p.addr.rfind('.'));
    EXPECT_EQ(r.out, "    inet " + p.addr + "/24 brd " + net + ".255 scope global wlan0\n");
    EXPECT_NE(p.addr.rfind("127.", 0), std::string::npos);
    EXPECT_NE(p.addr, "127.0.0.1");
}

TEST_F(SimShell, TasksFollowStartsAndMoves) {
    std::ofstream(phone.state("displays.tsv")) << "1\t7\tvorn-1080x2340\t1080\t2340\t480\t-\n";
    auto start = sh("am start --display 7 -n com.example.camera/.MainActivity");
    EXPECT_EQ(start.out, "Starting: Intent { cmp=com.example.camera/.MainActivity }\n");
    auto list = out("am stack list 2>/dev/null");
    EXPECT_NE(list.find("RootTask id=100 bounds=[0,0][1080,2340] displayId=7"), std::string::npos) << list;
    EXPECT_NE(list.find("taskId=100: com.example.camera/.MainActivity"), std::string::npos) << list;

    EXPECT_EQ(out("am display move-stack 100 0"), "");
    EXPECT_NE(out("am stack list").find("displayId=0 userId=0\n  configuration"), std::string::npos);
    auto bad = sh("am display move-stack 100 9");
    EXPECT_NE(bad.err.find("Exception"), std::string::npos);
    auto unknown = sh("am start -n com.nothing/.Main");
    EXPECT_NE(unknown.out.find("Error: Activity class {com.nothing/com.nothing.Main} does not exist."),
              std::string::npos);

    EXPECT_EQ(out("dumpsys window | grep -m1 mCurrentFocus"),
              "  mCurrentFocus=Window{4b1e9d2 u0 com.example.camera/com.example.camera.MainActivity}\n");
    EXPECT_EQ(out("dumpsys activity activities | grep -m1 topResumedActivity"),
              "  topResumedActivity=ActivityRecord{9f3c2a1 u0 com.example.camera/.MainActivity t100}\n");
    EXPECT_EQ(out("am force-stop com.example.camera; am stack list | grep -c camera"), "0\n");
    auto monkey = sh("monkey -p com.example.calendar -c android.intent.category.LAUNCHER 1");
    EXPECT_NE(monkey.out.find("Events injected: 1"), std::string::npos);
    EXPECT_EQ(w.state(phone.serial, "foreground"), "com.example.calendar\n");
}

TEST_F(SimShell, DumpsysDisplayListsTheServiceDisplays) {
    EXPECT_EQ(out("dumpsys display | grep -o 'vorn-[0-9x]*' | head -1"), "");
    std::ofstream(phone.state("displays.tsv")) << "1\t7\tvorn-1080x2340\t1080\t2340\t480\tcom.example.camera\n"
                                                 "2\t8\tvorn-720x1600\t720\t1600\t320\t-\n";
    auto text = out("dumpsys display");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(DisplayViewport\{type=VIRTUAL[^}]*displayId=(\d+)[^}]*vorn-)")));
    EXPECT_EQ(m[1], "7");
    EXPECT_NE(text.find("mDisplayId=8"), std::string::npos);
    EXPECT_EQ(out("dumpsys display | grep -o 'vorn-[0-9x]*' | head -1"), "vorn-1080x2340\n");

    // The service's session display comes before its app displays and takes
    // apps; numbered 0 it is the built-in screen, listed among the viewports only.
    struct Case {
        std::string id, logical;
    };
    for (const Case& c : {Case{"5", "Logical Displays: size=4"}, Case{"0", "Logical Displays: size=3"}}) {
        SCOPED_TRACE(c.id);
        std::ofstream(phone.state("session_display.tsv")) << c.id << "\tvorn-main\t1280\t720\t160\n";
        text = out("dumpsys display");
        ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(DisplayViewport\{type=VIRTUAL[^}]*displayId=(\d+)[^}]*vorn-)")));
        EXPECT_EQ(m[1], c.id);
        EXPECT_NE(text.find(c.logical), std::string::npos) << text;
        EXPECT_EQ(sh("am start --display " + c.id + " -n com.example.camera/.MainActivity").err, "");
    }
    EXPECT_EQ(out("wm size"), "Physical size: 1080x2400\n");
    EXPECT_EQ(out("wm size 720x1600; wm size"), "Physical size: 1080x2400\nOverride size: 720x1600\n");
}

TEST_F(SimShell, ScreencapIsAPngOfTheScreen) {
    auto png = w.adb({"-s", phone.serial, "exec-out", "screencap -p"}).out;
    ASSERT_GT(png.size(), 64u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(png, 16), 1080u);
    EXPECT_EQ(be32(png, 20), 2400u);
    // A scroll moves the picture.
    sh("input swipe 540 1728 540 960 420");
    auto after = w.adb({"-s", phone.serial, "exec-out", "screencap -p"}).out;
    EXPECT_NE(after, png);
    EXPECT_EQ(w.log_lines(phone.serial, "input"), (std::vector<std::string>{"swipe 540 1728 540 960 420"}));
}

TEST_F(SimShell, InputIsLoggedAndTypesIntoTheFocusedField) {
    out("input tap 540 1200; input -d 2 tap 1 2; input text 'it%sworks'; input keyevent 4");
    EXPECT_EQ(w.log_lines(phone.serial, "input"),
              (std::vector<std::string>{"tap 540 1200", "-d 2 tap 1 2", "text it%sworks", "keyevent 4"}));
    EXPECT_EQ(w.state(phone.serial, "focused_text"), "it works");
    auto dump = out("uiautomator dump /data/local/tmp/vorn-ui.xml >/dev/null 2>&1; cat /data/local/tmp/vorn-ui.xml");
    EXPECT_NE(dump.find("text=\"it works\""), std::string::npos) << dump;
    EXPECT_EQ(out("uiautomator dump"), "UI hierchary dumped to: /sdcard/window_dump.xml\n");
    EXPECT_NE(sh("input frobnicate").err.find("Unknown command"), std::string::npos);
}

TEST_F(SimShell, PackagesListedWithTheirFlags) {
    auto third = out("pm list packages -3 -f --show-versioncode 2>/dev/null");
    EXPECT_TRUE(std::regex_search(
        third, std::regex(R"(^package:/data/app/~~[0-9a-f]+==/com\.example\.camera-[0-9a-f]+==/base\.apk=com\.example\.camera versionCode:100$)",
                          std::regex::multiline)))
        << third;
    EXPECT_EQ(third.find("com.android.settings"), std::string::npos);
    EXPECT_NE(out("pm list packages -s").find("package:com.android.settings\n"), std::string::npos);
    EXPECT_EQ(out("pm disable-user --user 0 com.example.calendar"),
              "Package com.example.calendar new state: disabled-user\n");
    EXPECT_EQ(out("pm list packages -d"), "package:com.example.calendar\n");
    EXPECT_EQ(out("cmd package resolve-activity --brief -c android.intent.category.LAUNCHER 'com.example.camera' | tail -1"),
              "com.example.camera/.MainActivity\n");
    EXPECT_EQ(out("appops set com.example.camera CAMERA ignore; appops get com.example.camera CAMERA"),
              "CAMERA: ignore\n");
}

TEST_F(SimShell, SmsAndNotificationsComeFromTheState) {
    std::ofstream(phone.state("sms.tsv")) << "1\t+8610086\t1700000000000\t1\t0\t您的验证码是 123456，5分钟内有效\n"
                                             "2\t+8610010\t1600000000000\t1\t1\told\n";
    auto rows = out("content query --uri content://sms/inbox --projection address:body:date --where \"date>1650000000000\" "
                    "--sort \"date DESC\"");
    EXPECT_EQ(rows, "Row: 0 address=+8610086, body=您的验证码是 123456，5分钟内有效, date=1700000000000\n");
    out("cmd notification post -S bigtext -t '电脑模式' vorn-mode '手机正在作为电脑使用' 2>/dev/null");
    auto n = out("dumpsys notification --noredact");
    EXPECT_NE(n.find("pkg=com.android.shell"), std::string::npos);
    EXPECT_NE(n.find("android.title=String (电脑模式)"), std::string::npos);
    out("cmd notification cancel vorn-mode 2>/dev/null");
    EXPECT_EQ(out("dumpsys notification --noredact").find("电脑模式"), std::string::npos);
}

TEST_F(SimShell, PsAndPkillSeeDetachedPhoneProcesses) {
    // A stand-in for a long-running phone service: registers itself under run/.
    auto launch =
        "nohup sh -c 'setsid sh -c \"echo app_process /system/bin vorn.VornServer --port 1 > $VORN_SIM_PHONE/run/$$.cmdline; "
        "exec sleep 300\" >/dev/null 2>&1 </dev/null' >/dev/null 2>&1 </dev/null &";
    ASSERT_TRUE(sh(launch).success());
    std::string line;
    for (int i = 0; i < 100 && line.empty(); ++i) {
        line = out("ps -A -o PID,ARGS 2>/dev/null | grep '[v]orn.VornServer'");
        if (line.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(\s*\d+ app_process /system/bin vorn\.VornServer --port 1\n)"))) << line;
    EXPECT_EQ(sh("pkill -f 'vorn[.]VornServer' 2>/dev/null").status, 0);
    for (int i = 0; i < 100 && !line.empty(); ++i) {
        line = out("ps -A -o PID,ARGS 2>/dev/null | grep '[v]orn.VornServer'");
        if (!line.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(line, "");
    EXPECT_EQ(sh("pkill -f 'vorn[.]VornServer'").status, 1);
}

TEST_F(SimShell, AppProcessStartsTheServiceOrSaysItIsMissing) {
    auto r = sh("CLASSPATH=/data/local/tmp/vorn-server.dex app_process /system/bin vorn.ClipTool get");
    if (fs::exists(SimWorld::bin() / "vorn-sim-service")) {
        EXPECT_EQ(r.out.find("not built"), std::string::npos);
    } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("vorn-sim-service is not built"), std::string::npos);
    }
    auto other = sh("app_process /system/bin com.nothing.Main");
    EXPECT_NE(other.err.find("ClassNotFoundException"), std::string::npos);
}

TEST_F(SimShell, TheClockIsThePhonesOwnAndNeverTheHosts) {
    const std::time_t host_before = std::time(nullptr);
    auto now = std::stoll(out("date +%s"));
    EXPECT_LE(std::llabs(now - host_before), 5);
    EXPECT_EQ(out("date +%s%3N").size(), 14u);  // milliseconds and the line feed

    struct Case {
        std::string command;
        int status;
        std::string shown;  // what `date +%F` (UTC with -u) says afterwards
    };
    const Case cases[] = {
        {"date -s 20200101", 0, "2020-01-01"},
        {"date -u -s @1000000000", 0, "2001-09-09"},
        {"date -u --set='2031-05-06 07:08:09'", 0, "2031-05-06"},
        {"date -u 010203042015", 0, "2015-01-02"},
        {"date -u -s yesterday", 1, "2015-01-02"},
        {"date -u -s 20201399", 1, "2015-01-02"},
    };
    for (const auto& c : cases) {
        auto r = sh(c.command);
        EXPECT_EQ(r.status, c.status) << c.command << ": " << r.err;
        auto shown = out(c.command.starts_with("date -u") ? "date -u +%F" : "date +%F");
        EXPECT_TRUE(shown.starts_with(c.shown)) << c.command << ": " << shown;
    }
    EXPECT_EQ(out("date -u +'%Y-%m-%d %H:%M'"), "2015-01-02 03:04\n");
    EXPECT_FALSE(w.state(phone.serial, "clock_offset_ms").empty());
    // The host's clock never moved.
    EXPECT_GE(std::time(nullptr), host_before);

    // Nothing in the phone shell holds the power to set the host's clock,
    // even when the tests run as root: not the shell, not what it starts.
    for (const std::string field : {"CapBnd", "CapEff", "CapPrm"}) {
        auto line = out("grep " + field + ": /proc/self/status");
        ASSERT_GT(line.size(), field.size() + 2) << field;
        uint64_t caps = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
        EXPECT_EQ(caps & (uint64_t{1} << 25), 0u) << field << " keeps the clock power: " << line;  // CAP_SYS_TIME
        EXPECT_EQ(caps & (uint64_t{1} << 12), 0u) << field << " keeps the network power: " << line;  // CAP_NET_ADMIN
    }
}

TEST_F(SimShell, PkillAndPsNeverReachAProcessOutsideTheWorld) {
    // A host process whose pid stands in run/ (a phone process that ended and
    // whose pid was reused) is not the phone's: never listed, never signalled.
    auto outsider = proc::spawn({"sleep", "300"});
    ASSERT_TRUE(outsider);
    std::ofstream(phone.dir / "run" / (std::to_string(outsider->pid()) + ".cmdline"))
        << "app_process /system/bin vorn.VornServer --port 1\n";
    EXPECT_EQ(out("ps -A -o PID,ARGS 2>/dev/null | grep '[v]orn.VornServer'"), "");
    EXPECT_EQ(sh("pkill -f 'vorn[.]VornServer'").status, 1);
    EXPECT_EQ(outsider->poll(), std::nullopt) << "the host's process was signalled";
    w.down();
    EXPECT_EQ(outsider->poll(), std::nullopt) << "the world's teardown signalled a host process";
}
