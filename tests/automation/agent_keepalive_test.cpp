// The keep-alive asked through the daemon: the client gets one answer at the
// end, with the beats counted, instead of lines on the daemon's own output.
#include <gtest/gtest.h>

#include "automation/agent.hpp"
#include "support/session_sim.hpp"

class KeepAliveServed : public session_test::SessionSim {
protected:
    KeepAliveServed() { agent::set_audit_dir(settings.home() / "data"); }
    ~KeepAliveServed() override { agent::set_audit_dir(std::nullopt); }
};

TEST_F(KeepAliveServed, OneAnswerAfterTheDuration) {
    const size_t lines = log("control").size();  // the boot's own ping
    agent::Globals g;
    g.json = true;
    testing::internal::CaptureStdout();
    auto answer = agent::execute(phone.serial, g, "--session-keepalive", {"5", "1"});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer->get("ok")->as_bool(), true);
    EXPECT_EQ(*answer->get("beats")->as_number(), 2);
    EXPECT_TRUE(answer->get("stats")->as_string()->starts_with("frames=")) << json::to_text(*answer);
    auto control = log("control");
    EXPECT_EQ(std::vector<std::string>(control.begin() + static_cast<std::ptrdiff_t>(lines), control.end()),
              (std::vector<std::string>{"stats", "stats"}));
}
