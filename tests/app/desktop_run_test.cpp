// The real vorn-client on an X server against a simulated phone: it finds
// the phone, boots its service with the launch line, loads the app list and
// keeps the link; it ends the session on SIGTERM, also when the phone no
// longer answers; a second instance steps back; a pulled phone shows the
// link down and comes back without a restart; a slow phone never stalls the
// window; and with nothing happening the window sleeps.

#include <gtest/gtest.h>

#include <algorithm>

#include "link/adb.hpp"
#include "support/desktop_run.hpp"

using namespace std::chrono_literals;
using desktop_test::Desktop;

namespace {

constexpr const char* SERIAL = "R58M31";
const std::string BOOTED = "[trace] status display ";

class DesktopRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (x.display().empty()) GTEST_SKIP() << "Xvfb could not start";
        phone = world.add_phone(SERIAL, simtest::Kind::Usb, {.apps = 3});
        world.set(SERIAL, "settings:system:screen_off_timeout", "60000");
        world.set(SERIAL, "lock_disabled", "false");
    }

    // The shell commands the phone received, in order.
    std::vector<std::string> shell_commands() const {
        std::vector<std::string> out;
        for (const auto& argv : world.adb_calls(SERIAL)) {
            auto at = std::find(argv.begin(), argv.end(), "shell");
            if (at != argv.end() && at + 1 != argv.end()) out.push_back(*(at + 1));
        }
        return out;
    }
    size_t launches() const {
        size_t n = 0;
        for (const auto& c : shell_commands()) n += c.find("app_process /system/bin vorn.VornServer") != std::string::npos;
        return n;
    }
    size_t control_lines(const std::string& start) const {
        size_t n = 0;
        for (const auto& l : world.log_lines(SERIAL, "control")) n += l.find(start) != std::string::npos;
        return n;
    }

    desktop_test::Xvfb x;
    simtest::SimWorld world;
    desktop_test::Home home;
    simtest::SimPhone phone;
};

}  // namespace

TEST_F(DesktopRun, AdoptsThePhoneKeepsTheLinkAndEndsTheSessionOnSigterm) {
    Desktop d(home, world, x.display());
    ASSERT_TRUE(d.wait_err(BOOTED, 120s)) << d.err();

    // The service was launched with exactly the launch line of its token.
    auto token = adb::parse_session_token(simtest::slurp(phone.tmp() / "vorn-session.json"));
    ASSERT_TRUE(token);
    const std::string line = adb::launch_command(*token, adb::BootMode::Normal);
    auto commands = shell_commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), line), commands.end()) << line;

    // The launcher list arrived from the phone.
    ASSERT_TRUE(d.wait_err("[trace] apps ", 60s)) << d.err();
    EXPECT_EQ(d.err().find("[trace] apps 0\n"), std::string::npos) << d.err();

    // The heartbeat: the idle settings first, then pings.
    ASSERT_TRUE(Desktop::wait_for([&] { return control_lines("ping") >= 1; }, 30s));
    EXPECT_GE(control_lines("config idle="), 1u);

    const size_t before = world.adb_calls(SERIAL).size();
    d.signal(SIGTERM);
    auto status = d.wait_exit(20s);
    ASSERT_TRUE(status) << "still running after SIGTERM\n" << d.err();
    EXPECT_EQ(*status, 0);

    // The session end, in its order: the notice, the screen settings given
    // back, then the service stopped.
    std::vector<std::string> after;
    auto calls = world.adb_calls(SERIAL);
    for (size_t i = before; i < calls.size(); ++i) {
        auto at = std::find(calls[i].begin(), calls[i].end(), "shell");
        if (at != calls[i].end() && at + 1 != calls[i].end()) after.push_back(*(at + 1));
    }
    const std::vector<std::string> order = {"cmd notification cancel vorn-mode 2>/dev/null", "svc power stayon false",
                                            "settings put system screen_off_timeout 60000",
                                            "locksettings set-disabled false", "pkill -f 'vorn[.]VornServer'"};
    auto at = after.begin();
    for (const auto& want : order) {
        at = std::find(at, after.end(), want);
        ASSERT_NE(at, after.end()) << "missing or out of order: " << want << "\n" << d.err();
    }
    EXPECT_EQ(world.state(SERIAL, "settings/system").find("screen_off_timeout=2147483647"), std::string::npos);
}

TEST_F(DesktopRun, EndsOnSigtermWhenThePhoneStopsAnswering) {
    Desktop d(home, world, x.display());
    ASSERT_TRUE(d.wait_err(BOOTED, 120s)) << d.err();
    world.set(SERIAL, "knob:hang", "");
    d.signal(SIGTERM);
    // The phone hangs every call for good; the way out does not wait for it.
    auto status = d.wait_exit(15s);
    world.clear(SERIAL, "knob:hang");
    ASSERT_TRUE(status) << d.err();
    EXPECT_EQ(*status, 0);
}

TEST_F(DesktopRun, ASecondInstanceStepsBack) {
    Desktop first(home, world, x.display());
    ASSERT_TRUE(first.wait_err("[trace] status ", 60s)) << first.err();
    Desktop second(home, world, x.display());
    auto status = second.wait_exit(30s);
    ASSERT_TRUE(status) << second.err();
    EXPECT_EQ(*status, 0);
    EXPECT_NE(second.err().find("已经有一个客户端在运行；先关掉它再启动（或从任务栏切回那个窗口）。\n"), std::string::npos)
        << second.err();
    EXPECT_FALSE(first.wait_exit(200ms)) << "the first instance is untouched";
}

TEST_F(DesktopRun, APulledPhoneShowsTheLinkDownAndComesBack) {
    Desktop d(home, world, x.display());
    ASSERT_TRUE(d.wait_err(BOOTED, 120s)) << d.err();
    ASSERT_TRUE(Desktop::wait_for([&] { return control_lines("ping") >= 1; }, 30s));

    world.set(SERIAL, "state", "offline");
    ASSERT_TRUE(d.wait_err("[net] adb link down", 40s)) << d.err();
    world.set(SERIAL, "state", "device");
    ASSERT_TRUE(d.wait_err("[net] adb link up", 20s)) << d.err();
    const size_t pings = control_lines("ping");
    EXPECT_TRUE(Desktop::wait_for([&] { return control_lines("ping") > pings; }, 20s)) << "the heartbeat goes on";

    // The service itself gone: the desktop notices and starts it again.
    const size_t started = launches();
    world.adb({"-s", SERIAL, "shell", "pkill -f 'vorn[.]VornServer'"});
    ASSERT_TRUE(d.wait_err("[trace] status 会话已退出，正在重新启动…", 60s)) << d.err();
    ASSERT_TRUE(d.wait_err(BOOTED, 120s, 2)) << d.err();
    EXPECT_GT(launches(), started);
    EXPECT_FALSE(d.wait_exit(10ms)) << "no restart of the program";
}

TEST_F(DesktopRun, ASlowPhoneNeverStallsTheWindow) {
    world.set(SERIAL, "knob:delay_ms", "2000");
    Desktop d(home, world, x.display());
    ASSERT_TRUE(d.wait_err(BOOTED, 300s)) << d.err();
    ASSERT_TRUE(d.wait_err("[trace] apps ", 120s)) << d.err();
    // Every phone call takes 2 s: one made on the GUI thread would show as a
    // turn that long. (The frame-gap target itself is measured in the bench.)
    const double longest = d.longest_turn_ms();
    RecordProperty("longest_gui_turn_ms", std::to_string(longest));
    EXPECT_GT(longest, 0.0) << d.err();
    EXPECT_LT(longest, 1000.0) << d.err();
}

TEST_F(DesktopRun, IdleWithAPhoneTheWindowSleeps) {
    Desktop d(home, world, x.display());
    ASSERT_TRUE(d.wait_err(BOOTED, 120s)) << d.err();
    ASSERT_TRUE(d.wait_err("[trace] apps ", 60s)) << d.err();
    std::this_thread::sleep_for(2s);
    const auto start = desktop_test::cpu_time(d.pid());
    std::this_thread::sleep_for(5s);
    const auto used = desktop_test::cpu_time(d.pid()) - start;
    // A window that drew every tick used more than a whole core here; the
    // 5 % target is measured in the bench.
    EXPECT_LT(used, 1500ms) << used.count() << " ms of CPU in 5 s";
}
