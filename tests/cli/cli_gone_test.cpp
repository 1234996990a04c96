// A phone that is gone (offline, unplugged in the middle of a command, a
// serial no phone has), met by the real binary and its daemon: adb's
// complaint is the command's failure, never a battery level of 0 or an
// "ok" answer that carries the complaint as the phone's output. And a
// daemon client that is gone in the middle of an endless request.

#include <gtest/gtest.h>

#include <thread>

#include "support/cli_sim.hpp"

namespace {

std::string gone(const std::string& serial) {
    return "没有这台设备：" + serial + "（`adb devices` 里它不是 device 状态）";
}

class CliGone : public cli_sim::PhoneCli {};

TEST_F(CliGone, TheDaemonTurnsARequestForAPhoneThatIsNotThereIntoAFailure) {
    world.add_phone("GONE1", simtest::Kind::Usb, {.state = "offline"});
    cli_sim::ServedDaemon daemon(env());
    ASSERT_TRUE(daemon.child) << daemon.why;
    ASSERT_GE(daemon.fd, 0);
    auto ask = [&daemon](const std::string& request) { return daemon.ask(request); };
    // Words that read the phone's output as their answer, for an offline
    // phone and for a serial adb has never seen.
    for (const std::string serial : {"GONE1", "NOPE"})
        for (const std::string request : {R"("command": "--health")", R"("command": "--screen-info")",
                                          R"("command": "--shell", "args": ["getprop ro.product.model"])",
                                          R"("command": "--setting-get", "args": ["system", "screen_brightness"])",
                                          R"("command": "--app-kill", "args": ["com.example.music"])",
                                          R"("command": "--wake")"}) {
            const std::string reply = ask("{" + request + R"(, "serial": ")" + serial + "\"}");
            EXPECT_NE(reply.find(R"("ok": false)"), std::string::npos) << serial << " " << request << ": " << reply;
            EXPECT_NE(reply.find(R"("code": "NO_ANSWER")"), std::string::npos) << request << ": " << reply;
            EXPECT_NE(reply.find(gone(serial)), std::string::npos) << request << ": " << reply;
        }
    // The daemon's own phone still answers, and a dry run needs no phone.
    const std::string own = ask(R"({"command": "--health"})");
    EXPECT_NE(own.find(R"("ok": true)"), std::string::npos) << own;
    const std::string dry =
        ask(R"({"command": "--setting-set", "args": ["system", "x", "1"], "serial": "GONE1", "dry_run": true})");
    EXPECT_NE(dry.find(R"("ok": true)"), std::string::npos) << dry;
}

TEST_F(CliGone, APhoneThatDropsInTheMiddleOfACommandFailsIt) {
    // The phone answers the first of the command's adb runs, then goes offline.
    for (const auto& args : std::vector<std::vector<std::string>>{{"--health"}, {"--json", "--health"}}) {
        world.set(phone.serial, "state", "device");
        world.set(phone.serial, "knob:offline_after", "0");
        const auto ran = run(args);
        EXPECT_EQ(ran.status, 1) << cli_sim::joined(args) << "\n" << ran;
        EXPECT_NE((ran.out + ran.err).find(gone(phone.serial)), std::string::npos) << ran;
        EXPECT_EQ(ran.out.find("电量"), std::string::npos) << ran;
    }
}

TEST_F(CliGone, AnEndlessKeepAliveEndsWhenItsClientHangsUp) {
    // Only the request beats: the daemon's own heartbeat is off.
    ASSERT_EQ(run({"--set", "agent.keepalive_secs=0"}).status, 0);
    cli_sim::ServedDaemon daemon(env());
    ASSERT_TRUE(daemon.child) << daemon.why;
    ASSERT_GE(daemon.fd, 0);
    auto beats = [&] {
        const auto control = world.log_lines(phone.serial, "control");
        return std::count(control.begin(), control.end(), "stats");
    };
    const auto before = beats();
    daemon.send(R"({"command": "--session-keepalive", "args": [5, 0]})");
    for (int i = 0; i < 100 && beats() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(beats(), before + 1);
    daemon.hang_up();
    // Past the next beat's time: none came for the client that left.
    std::this_thread::sleep_for(std::chrono::milliseconds(6500));
    EXPECT_EQ(beats(), before + 1);
    EXPECT_FALSE(daemon.child->poll()) << "the daemon ended";
}

}  // namespace
