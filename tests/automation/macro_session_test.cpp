// Macros end to end: a desktop session's input recorded as steps, saved,
// and replayed from the command line onto a fresh phone, which then has
// received the same input; and the command line's script reading.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "automation/macro.hpp"
#include "base/config.hpp"
#include "base/proc.hpp"
#include "session/input.hpp"
#include "support/client_run.hpp"
#include "support/session_sim.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class RecordedSession : public session_test::SessionSim {
protected:
    proc::Output client(std::vector<std::string> args) {
        args.insert(args.begin(), VORN_CLIENT_BIN);
        return proc::run(args, {.timeout = 60s, .env = {"DISPLAY=", "WAYLAND_DISPLAY="}});
    }
};

}  // namespace

TEST_F(RecordedSession, ReplayGivesAFreshPhoneTheSameInput) {
    settings.write("[input]\ndirect = true\n");
    input::set_target(host, config::get().net_input_port);

    // What the desktop does while recording: the event goes to the phone and
    // the matching step is kept.
    struct Gesture {
        std::string sent;
        macro_tool::Step step;
    };
    const Gesture session[] = {
        {"tap 540 1200", macro_tool::tap_step(540, 1200)},
        {"swipe 100 1800 100 600 350", macro_tool::swipe_step(100, 1800, 100, 600, 350)},
        {"keyevent 4", macro_tool::key_step(4)},
        {"swipe 900 500 200 500 1200", macro_tool::swipe_step(900, 500, 200, 500, 1200)},
        {"keyevent 66", macro_tool::key_step(66)},
    };
    // The boot's own wake-up key is already in the log; the session starts after it.
    const size_t before = log("input").size();
    std::vector<macro_tool::Step> recorded;
    for (const auto& g : session) {
        adb::inject_blocking(phone.serial, std::nullopt, g.sent);
        recorded.push_back(g.step);
    }
    ASSERT_TRUE(wait_for([&] { return log("input").size() == before + std::size(session); }))
        << testing::PrintToString(log("input")) << testing::PrintToString(log("udp"));
    EXPECT_TRUE(log("udp").size() >= std::size(session)) << "the session's input went by the shell";

    const std::string saved = macro_tool::save_job("session", recorded);
    const fs::path file = settings.home() / "Tamblin/session.macro";
    ASSERT_EQ(saved, "已保存 5 步到 " + file.string());

    auto fresh = world.add_phone("FRESH", simtest::Kind::Usb);
    auto run = client({"--serial", fresh.serial, "--macro-run", file.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "宏：5 步\n  1. tap 540,1200\n  2. swipe 100 1800 100 600 350\n  3. key 4\n"
              "  4. swipe 900 500 200 500 1200\n  5. key 66\n");
    const auto sent = log("input");
    EXPECT_EQ(world.log_lines(fresh.serial, "input"),
              std::vector<std::string>(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end()));
}

class MacroRun : public client_test::Binary {
protected:
    fs::path script(const std::string& text) {
        const fs::path p = home_ / "m.macro";
        std::ofstream(p) << text;
        return p;
    }
    simtest::SimPhone phone = w.add_phone("MC1", simtest::Kind::Usb, {.apps = 2});
};

TEST_F(MacroRun, ScriptsAreReadStrictlyBeforeAnythingRuns) {
    struct Case {
        std::string text;
        int status;
        std::string out, err;
    };
    const Case cases[] = {
        {"# 录制于桌面端\ntap 1,2\nclick 3\n\nkey back\n", 2, "",
         "第 3 行无法识别（只有 tap / type / swipe / key / wait / launch 六种步骤）：click 3\n"
         "第 5 行无法识别（key 后面跟按键码，例如 key 4）：key back\n"},
        {"# nothing\n\n", 2, "", "宏是空的：一个可执行步骤都没有\n"},
        {"tap 10,20\nwait 1\ntype hi there\n", 0, "宏：3 步\n  1. tap 10,20\n  2. wait 1\n  3. type hi there\n", ""},
        {"key 4\nlaunch no.such/.App\nkey 3\n", 1, "宏：3 步\n  1. key 4\n  2. launch no.such/.App ✗ 启动 no.such/.App 失败\n",
         ""},
    };
    for (const auto& c : cases) {
        const size_t before = w.log_lines(phone.serial, "input").size();
        auto r = client({"--macro-run", script(c.text).string()});
        EXPECT_EQ(r.status, c.status) << c.text;
        EXPECT_EQ(r.out, c.out) << c.text;
        EXPECT_EQ(r.err, c.err) << c.text;
        if (c.status == 2) EXPECT_EQ(w.log_lines(phone.serial, "input").size(), before) << "a refused script ran";
    }
    EXPECT_EQ(w.state(phone.serial, "focused_text"), "hi there");

    auto missing = client({"--macro-run", (home_ / "none.macro").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "读不了 " + (home_ / "none.macro").string() + "\n");
    auto usage = client({"--macro-run"});
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.err, "用法：--macro-run <脚本文件>\n");
}

TEST_F(MacroRun, TargetUnderAPointIsAReadyStep) {
    std::ofstream(phone.state("ui.xml"))
        << R"(<hierarchy><node text="" resource-id="" bounds="[0,0][1080,2400]">)"
           R"(<node text="确定" resource-id="com.x:id/ok" bounds="[100,200][300,400]"/>)"
           R"(<node text="取消" bounds="[400,200][600,400]"/></node></hierarchy>)";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    const Case cases[] = {
        {{"150", "250"}, 0, "tap id=com.x:id/ok\n", ""},
        {{"500", "300"}, 0, "tap text=取消\n", ""},
        {{"900", "2000"}, 1, "", "(900,2000) 上没有可命名的控件\n"},
        {{"-5", "10"}, 1, "", "用法：--ui-target <x> <y>\n"},
        {{"5"}, 1, "", "用法：--ui-target <x> <y>\n"},
    };
    for (const auto& c : cases) {
        auto args = c.args;
        args.insert(args.begin(), "--ui-target");
        auto r = client(args);
        EXPECT_EQ(r.status, c.status) << args[1];
        EXPECT_EQ(r.out, c.out) << args[1];
        EXPECT_EQ(r.err, c.err) << args[1];
    }
}
