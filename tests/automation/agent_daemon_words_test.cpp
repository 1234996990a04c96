// Every word of the automation set answers through the daemon, none with
// UNKNOWN_COMMAND; the app, screen and report words give their answers there.
#include <gtest/gtest.h>

#include "automation/agent.hpp"
#include "support/agent_session.hpp"

using agent_test::Client;
using agent_test::code_of;
using agent_test::message_of;

namespace {

std::filesystem::path fs_parent(const std::string& path) { return std::filesystem::path(path).parent_path(); }

class AgentDaemonWords : public agent_test::Phone {
protected:
    AgentDaemonWords() { w.clear(quiet.serial, "wlan0"); }
    simtest::SimPhone quiet = w.add_phone("", simtest::Kind::Wifi);
};

}  // namespace

TEST_F(AgentDaemonWords, EveryWordIsServed) {
    agent::Daemon daemon(net::listen("127.0.0.1", 0).value(), phone.serial);
    Client c(daemon.port());
    // Quick calls: refusals before the phone, or words that only read it.
    struct Case {
        std::string request;
        std::string code;  // empty: a success
    };
    const std::string q = "\"serial\": \"" + quiet.serial + "\"";
    const Case cases[] = {
        {R"({"command": "--launch"})", "BAD_ARGS"},
        {R"({"command": "--resolve", "args": ["com.android.settings"]})", ""},
        {R"({"command": "--app-kill", "args": ["com.android.settings"]})", ""},
        {R"({"command": "--app-clear", "args": ["com.android.settings"]})", "NEED_CONFIRM"},
        {R"({"command": "--app-uninstall", "args": ["x.y"], "dry_run": true})", ""},
        {R"({"command": "--app-disable", "args": [""]})", "BAD_ARGS"},
        {R"({"command": "--app-enable", "args": ["x.y"]})", "NEED_CONFIRM"},
        {R"({"command": "--app-apk", "args": ["x.y"]})", "NOT_FOUND"},
        {R"({"command": "--screen-new", "args": ["a/b"], )" + q + "}", "NO_NETWORK"},
        {R"({"command": "--screen-info"})", ""},
        {R"({"command": "--screen-list"})", ""},
        {R"({"command": "--screen-shot", "args": [0, "../x.png"]})", "SHOT_FAILED"},
        {R"({"command": "--screen-close", )" + q + "}", "BAD_ARGS"},
        {R"({"command": "--screen-close", "args": [1], )" + q + "}", "NO_NETWORK"},
        {R"({"command": "--screen-record", "args": [1, "d.mp4"]})", ""},
        {R"({"command": "--screen-remove", "args": [3], "dry_run": true})", ""},
        {R"({"command": "--session-keepalive", )" + q + "}", "NO_NETWORK"},
        {R"({"command": "--shot"})", ""},
        {R"({"command": "--files", "args": ["/nope/deeper"]})", "FILES_FAILED"},
        {R"({"command": "--health"})", ""},
        {R"({"command": "--sms-codes", "args": ["abc"]})", ""},
        {R"({"command": "--notifications", "args": [0]})", ""},
    };
    for (const auto& c_ : cases) {
        SCOPED_TRACE(c_.request);
        c.send(c_.request + "\n");
        auto v = c.answer();
        EXPECT_EQ(code_of(v), c_.code) << c_.request << " " << json::to_text(v);
        if (auto recorded = v.get("local_path")) std::filesystem::remove_all(fs_parent(*recorded->as_string()));
    }

    c.send(R"({"command": "--resolve", "args": ["com.android.settings"]})"
           "\n");
    EXPECT_EQ(json::to_text(c.answer()), json::to_text(json::object({{"ok", true},
                                                                      {"package", "com.android.settings"},
                                                                      {"component", "com.android.settings/.Settings"}})));
    c.send(R"({"command": "--screen-remove", "args": [3], "dry_run": true})"
           "\n");
    EXPECT_EQ(json::to_text(c.answer()), json::to_text(json::object({{"ok", true},
                                                                      {"dry_run", true},
                                                                      {"would_run", "am stack remove-display 3"},
                                                                      {"confirm", agent_test::token_for(phone.serial, "am stack remove-display 3")}})));
    c.send(R"({"command": "--sms-codes", "args": ["100000"]})"
           "\n");
    EXPECT_EQ(*c.answer().get("window_seconds")->as_number(), 86400);
    c.send(R"({"command": "--session-keepalive", )" + q + "}\n");
    EXPECT_EQ(message_of(c.answer()), "读不到手机的数据地址（USB 端口转发或 Wi-Fi）");
}

TEST(AgentReaders, PhoneOutputsReadAsTheCommandsNeedThem) {
    EXPECT_EQ(agent::wm_size_of("Physical size: 1080x2400\nOverride size: 720 x 1600\n", false),
              (std::pair<uint32_t, uint32_t>{720, 1600}));
    EXPECT_EQ(agent::wm_size_of("Physical size: 1080X2400\n", false), std::nullopt);
    EXPECT_EQ(agent::wm_size_of("Physical size: 1080x2400: odd\n", true), (std::pair<uint32_t, uint32_t>{1080, 2400}));
    EXPECT_EQ(agent::wm_size_of("", false), std::nullopt);

    EXPECT_EQ(agent::display_ids("mDisplayId=0\nx mDisplayId=0\n  mDisplayId=007 mDisplayId=9\nmDisplayId=2\nmDisplayId=\n"),
              (std::vector<std::string>{"0", "007", "2"}));

    EXPECT_EQ(agent::parse_resolved("priority=0 x\ncom.a/.Main\nNo activity found here\n"), "com.a/.Main");
    EXPECT_EQ(agent::parse_resolved("No activity found\n"), std::nullopt);

    auto fg = agent::parse_foreground(
        "  mResumedActivity: ActivityRecord{1 u0 com.a/.Main t5} boundsRect(0, 0 - 1080, 2400)\n"
        "  topResumedActivity=ActivityRecord{2 u0 com.b/.Other t6}\n");
    EXPECT_EQ(fg.text, "com.b/.Other");
    EXPECT_EQ(fg.edges, (std::pair<uint32_t, uint32_t>{1080, 2400}));
    EXPECT_FALSE(agent::parse_foreground("mResumedActivity: x boundsRect(0, 0 - 1080)\n").edges);

    struct Case {
        std::optional<std::pair<uint32_t, uint32_t>> edges, size;
        bool on_display, placed;
    };
    const Case cases[] = {
        {std::pair{1080u, 2400u}, std::pair{1080u, 2400u}, false, true},
        {std::pair{1000u, 2400u}, std::pair{1080u, 2400u}, false, false},
        {std::pair{1080u, 2400u}, std::pair{1080u, 2400u}, true, false},
        {std::pair{600u, 800u}, std::pair{1080u, 2400u}, true, true},
        {std::nullopt, std::pair{1080u, 2400u}, false, true},
        {std::pair{600u, 800u}, std::nullopt, false, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(agent::placed({"com.a/.Main", c.edges}, "com.a", c.size, c.on_display), c.placed);
    EXPECT_FALSE(agent::placed({"com.b/.Main", std::nullopt}, "com.a", std::nullopt, false));

    EXPECT_EQ(agent::report_display("display 3 · 服务已启动"), 3);
    EXPECT_EQ(agent::report_display("启动失败：display x"), std::nullopt);
    EXPECT_EQ(agent::first_virtual_display("mDisplayId=0\nmDisplayId=abc\nmDisplayId=4\n"), 4);
    EXPECT_EQ(agent::first_virtual_display("mDisplayId=0\n"), std::nullopt);
    EXPECT_EQ(agent::entry_path("/", "/a/b.txt"), "/b.txt");
    EXPECT_EQ(agent::entry_path("/sdcard", "Music"), "/sdcard/Music");
    {
        session_test::SettingsScope defaults;
        EXPECT_EQ(agent::video_port_of(3), 27196);
    }
    session_test::SettingsScope high("[net]\nvideo_port = 65530\n");
    EXPECT_EQ(agent::video_port_of(3), 65535);
}
