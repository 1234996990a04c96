// Automation commands through the real code path against the simulated phone,
// in process and through the daemon over a real loopback socket.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "automation/agent.hpp"
#include "support/agent_session.hpp"

namespace fs = std::filesystem;
using agent_test::Client;
using agent_test::code_of;

class AgentPhone : public agent_test::Phone {};

TEST_F(AgentPhone, TapsPointsOnDisplaysAndSelectors) {
    auto v = call("--tap", {"540", "1200"});
    EXPECT_EQ(json::to_text(v), json::to_text(json::object({{"ok", true}, {"x", 540}, {"y", 1200}, {"display", 0}})));
    call("--tap", {"540,1200"}, {.display = 2});
    call("--tap", {"-5", "10"});

    fs::copy_file(fs::path(VORN_SOURCE_DIR) / "tests/fixtures/ui/dialog.xml", phone.state("ui.xml"));
    EXPECT_EQ(json::to_text(call("--tap", {"text=确定"})),
              json::to_text(json::object({{"ok", true}, {"x", 800}, {"y", 1460}, {"display", 0}})));
    EXPECT_EQ(input_log(),
              (std::vector<std::string>{"tap 540 1200", "-d 2 tap 540 1200", "tap -5 10", "tap 800 1460"}));

    // Each dump reads a file of its own and leaves nothing behind.
    for (auto& e : fs::directory_iterator(phone.tmp()))
        EXPECT_FALSE(e.path().filename().string().starts_with("vorn-ui")) << e.path();

    EXPECT_EQ(code_of(call("--tap", {" 100", "200"})), "BAD_ARGS");
    EXPECT_EQ(code_of(call("--tap", {"text="})), "BAD_ARGS");
    auto find = call("--ui-find", {"id=com.demo.pay:id/cancel", "0"});
    EXPECT_EQ(*find.get("x")->as_number(), 280);
    EXPECT_EQ(code_of(call("--ui-find", {"text=没有", "0"})), "NOT_FOUND");
    auto texts = call("--ui-text", {});
    EXPECT_EQ(json::to_text(*texts.get("texts")),
              json::to_text(json::Array{"确认付款？", "取消", "确定", "Tom & Jerry"}));
    auto dump = call("--ui-dump", {"2"});
    EXPECT_EQ(*dump.get("count")->as_number(), 5);
    EXPECT_EQ(*dump.get("useful")->as_number(), 4);
    EXPECT_EQ(dump.get("nodes")->as_array()->size(), 2u);
    EXPECT_EQ(*dump.get("source")->as_string(), "tree");
    EXPECT_EQ(input_log().size(), 4u);  // nothing of that tapped
}

TEST_F(AgentPhone, GesturesAndText) {
    auto s = call("--swipe", {"1", "a", "2", "3", "4"});
    EXPECT_EQ(*s.get("duration_ms")->as_number(), 300);
    call("--swipe", {"1", "2", "3", "4", "99999"}, {.display = 1});
    call("--long-press", {"5", "6"});

    const std::string typed = "it's a test; ls $HOME `id` \\ \"q\"";
    auto t = call("--text", {"it's", "a", "test;", "ls", "$HOME", "`id`", "\\", "\"q\""});
    EXPECT_EQ(*t.get("text")->as_string(), typed);
    EXPECT_EQ(*t.get("via")->as_string(), "input text");
    EXPECT_EQ(w.state(phone.serial, "focused_text"), typed);

    auto c = call("--text", {"你好"}, {.display = 3});
    EXPECT_EQ(*c.get("via")->as_string(), "clipboard+paste");
    EXPECT_EQ(json::to_text(*c.get("side_effects")), json::to_text(json::Array{"clipboard_mutated"}));
    EXPECT_EQ(w.state(phone.serial, "clipboard.txt"), "你好");

    auto log = input_log();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0], "swipe 1 2 3 4 300");
    EXPECT_EQ(log[1], "-d 1 swipe 1 2 3 4 20000");
    EXPECT_EQ(log[2], "swipe 5 6 5 6 700");
    EXPECT_EQ(log[4], "-d 3 keyevent 279");

    w.set(phone.serial, "knob:clip", "set unavailable");
    EXPECT_EQ(code_of(call("--text", {"再见"})), "CLIP_FAILED");
    EXPECT_EQ(input_log().size(), 5u);
}

TEST_F(AgentPhone, AdbThatCannotStartIsAFailure) {
    w.break_adb();
    struct Case {
        std::string command;
        agent::Args args;
        std::string code;
    };
    const Case cases[] = {{"--tap", {"1", "2"}, "TAP_FAILED"},
                          {"--swipe", {"1", "2", "3", "4"}, "SWIPE_FAILED"},
                          {"--text", {"hi"}, "TEXT_FAILED"},
                          {"--text", {"你好"}, "CLIP_FAILED"}};
    for (const auto& c : cases) EXPECT_EQ(code_of(call(c.command, c.args)), c.code) << c.command;
    auto dump = call("--ui-dump", {});
    EXPECT_EQ(*dump.get("count")->as_number(), 0);
    EXPECT_EQ(*dump.get("source")->as_string(), "vision");
}

TEST_F(AgentPhone, DaemonSession) {
    agent::Daemon daemon(net::listen("127.0.0.1", 0).value(), phone.serial);
    Client c(daemon.port());
    c.send("\n   \r\n{}\r\n");
    EXPECT_EQ(code_of(c.answer()), "BAD_ARGS");
    c.send("{\"command\": \"tap\"}\n");
    EXPECT_EQ(*c.answer().get("error")->get("message")->as_string(), "agent 不处理 tap");
    c.send("{\"command\": \"--tap\", \"args\": [100, 200], \"display\": 1.5}\n");
    EXPECT_EQ(*c.answer().get("display")->as_number(), 0);
    c.send("{\"command\": \"--tap\", \"args\": [\"--display\", 2, 7, 8], \"display\": 4, \"dry_run\": \"true\"}\n");
    EXPECT_EQ(*c.answer().get("display")->as_number(), 2);
    c.send("{\"command\": \"--audit-tail\", \"args\": [\"5\"]}\n");
    auto tail = c.answer();
    const auto& entries = *tail.get("entries")->as_array();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(*entries[0].get("serial")->as_string(), phone.serial);
    EXPECT_EQ(json::to_text(*entries[1].get("args")), json::to_text(json::Array{"7", "8"}));
    EXPECT_EQ(input_log(), (std::vector<std::string>{"tap 100 200", "-d 2 tap 7 8"}));

    // Two connections at once each get their own answers.
    Client d(daemon.port());
    d.send("{\"command\": \"--tap\"}\n");
    c.send("{\"command\": \"--ui-find\"}\n");
    EXPECT_TRUE(d.answer().get("error")->get("message")->as_string()->starts_with("用法：--tap"));
    EXPECT_TRUE(c.answer().get("error")->get("message")->as_string()->starts_with("用法：--ui-find"));

    // Not valid UTF-8: closed without a reply.
    c.send("{\"command\": \"\xff\"}\n");
    EXPECT_EQ(c.reply(), "");
}

TEST(AgentDaemonGuard, RefusesBrowsersAndOversizedLines) {
    session_test::SettingsScope settings;
    agent::Daemon daemon(net::listen("127.0.0.1", 0).value(), "S");
    {
        Client c(daemon.port());
        c.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n{}\n");
        EXPECT_EQ(c.reply(), "");
    }
    {
        Client c(daemon.port());
        c.send(std::string(agent::MAX_LINE + 10, ' '));
        EXPECT_EQ(c.reply(), "");
    }
    Client ok(daemon.port());
    ok.send("[]\n");
    EXPECT_EQ(code_of(ok.answer()), "BAD_ARGS");

    // Another user on the same machine is not served.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    pid_t child = ::fork();
    if (child == 0) {
        if (::setuid(65534) != 0) ::_exit(3);
        auto s = net::connect("127.0.0.1", daemon.port(), net::Ms{2000});
        if (!s) ::_exit(4);
        s->write_all("[]\n");
        char buf[16];
        ::_exit(s->read_some(buf).status == net::Io::ok ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
