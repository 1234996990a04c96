// The daemon driving two USB phones at once, whose forwards share the
// loopback address: each connection reaches the phone it is for, with that
// phone's token.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "support/cli_sim.hpp"

namespace {

class ServePhones : public cli_sim::PhoneCli {};

TEST_F(ServePhones, TheHeartbeatKeepsToItsPhoneAfterARequestForAnother) {
    const auto own = world.add_phone("USBA", simtest::Kind::Usb);
    const auto other = world.add_phone("USBB", simtest::Kind::Usb);
    for (const auto& p : {own, other}) ASSERT_EQ(run({"--serial", p.serial, "--boot"}).status, 0) << p.serial;
    ASSERT_EQ(run({"--set", "agent.keepalive_secs=1"}).status, 0);
    cli_sim::ServedDaemon daemon(env(), {"--serial", own.serial});
    ASSERT_TRUE(daemon.child) << daemon.why;
    ASSERT_GE(daemon.fd, 0);
    // A request that looks the other phone up and sends it a control line.
    const std::string reply =
        daemon.ask(R"({"command": "--screen-new", "args": ["no.such/.App"], "serial": ")" + other.serial + "\"}");
    ASSERT_NE(reply.find("SCREEN_FAILED"), std::string::npos) << reply;
    auto beats = [&] {
        const auto control = world.log_lines(own.serial, "control");
        return std::count(control.begin(), control.end(), "stats");
    };
    const auto before = beats();
    for (int i = 0; i < 50 && beats() < before + 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GE(beats(), before + 2);
    for (const auto& line : world.log_lines(other.serial, "auth"))
        EXPECT_EQ(line.find("refused"), std::string::npos) << "the other phone was handed a token not its own: " << line;
}

}  // namespace
