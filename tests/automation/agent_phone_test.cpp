// Automation commands through the real code path against the simulated phone,
// in process and through the daemon over a real loopback socket.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "automation/agent.hpp"
#include "link/adb.hpp"
#include "support/agent_session.hpp"

namespace fs = std::filesystem;
using agent_test::Client;
using agent_test::code_of;

class AgentPhone : public agent_test::Phone {};

namespace {
// A command that must fail, and the code it must fail with.
struct Failing {
    std::string command;
    agent::Args args;
    std::string code;
};
}  // namespace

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
    const Failing cases[] = {{"--tap", {"1", "2"}, "TAP_FAILED"},
                          {"--swipe", {"1", "2", "3", "4"}, "SWIPE_FAILED"},
                          {"--text", {"hi"}, "TEXT_FAILED"},
                          {"--text", {"你好"}, "CLIP_FAILED"}};
    for (const auto& c : cases) EXPECT_EQ(code_of(call(c.command, c.args)), c.code) << c.command;
    // A dump that could not be read is no screen without controls.
    EXPECT_EQ(code_of(call("--ui-dump", {})), "NO_ANSWER");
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

// A phone whose shell stalls: every command ends with its failure answer
// once its time limit has passed, also through the daemon.
TEST_F(AgentPhone, AStalledPhoneEndsEveryCommandWithItsFailure) {
    using namespace std::chrono_literals;
    // The limits of the real runs, shortened: only the stalled calls run here.
    adb::set_timing({.limit = [](std::chrono::milliseconds) { return std::chrono::milliseconds(700); }});
    struct Reset {
        ~Reset() { adb::set_timing({}); }
    } reset;
    w.set(phone.serial, "knob:hang", "^shell (input|uiautomator)");
    const Failing cases[] = {{"--tap", {"1", "2"}, "TAP_FAILED"},
                          {"--swipe", {"1", "2", "3", "4"}, "SWIPE_FAILED"},
                          {"--key", {"back"}, "KEY_FAILED"},
                          {"--text", {"hi"}, "TEXT_FAILED"}};
    for (const auto& c : cases) {
        auto v = call(c.command, c.args);
        EXPECT_EQ(code_of(v), c.code) << c.command;
        EXPECT_TRUE(agent_test::message_of(v).starts_with("adb 没有应答：input 过了")) << agent_test::message_of(v);
    }
    // A dump that never comes is no empty screen: the command fails with the cause.
    auto dump = call("--ui-dump", {});
    EXPECT_EQ(code_of(dump), "NO_ANSWER");
    EXPECT_EQ(agent_test::message_of(dump), "adb 过了 1 秒还没有应答");

    agent::Daemon daemon(net::listen("127.0.0.1", 0).value(), phone.serial);
    Client c(daemon.port());
    c.send("{\"command\": \"--tap\", \"args\": [5, 6]}\n");
    EXPECT_EQ(code_of(c.answer()), "TAP_FAILED");
    c.send("{\"command\": \"--ui-dump\"}\n");
    EXPECT_EQ(code_of(c.answer()), "NO_ANSWER");
}

// The phone's input tool failing is a failure, whatever words it printed.
TEST_F(AgentPhone, AnInputToolThatFailsIsNeverSuccess) {
    w.set(phone.serial, "knob:shell.tsv", "^input\t255\t\t/system/bin/sh: input: not found\n");
    const Failing cases[] = {{"--tap", {"1", "2"}, "TAP_FAILED"},
                          {"--long-press", {"1", "2"}, "SWIPE_FAILED"},
                          {"--key", {"home"}, "KEY_FAILED"},
                          {"--text", {"hello"}, "TEXT_FAILED"}};
    for (const auto& c : cases) {
        auto v = call(c.command, c.args);
        EXPECT_EQ(code_of(v), c.code) << c.command;
        EXPECT_EQ(agent_test::message_of(v), "手机的 input 命令失败（退出码 255）：/system/bin/sh: input: not found")
            << c.command;
    }
    EXPECT_EQ(flag("focused_text"), "");
}

// A NUL cannot reach the phone: it would cut the command short.
TEST_F(AgentPhone, TheDaemonRefusesNulInsteadOfCuttingTheCommand) {
    agent::Daemon daemon(net::listen("127.0.0.1", 0).value(), phone.serial);
    Client c(daemon.port());
    for (const std::string request : {
             R"({"command": "--text", "args": ["a\u0000b"]})",
             R"({"command": "--tap", "args": [1, 2], "serial": "AG1\u0000X"})",
             R"({"command": "--tap", "args": ["--serial", "AG1\u0000X", 1, 2]})",
         }) {
        c.send(request + "\n");
        auto v = c.answer();
        EXPECT_EQ(code_of(v), "BAD_ARGS") << request;
        EXPECT_EQ(agent_test::message_of(v), "参数里不能有空字符（\\u0000）") << request;
    }
    EXPECT_TRUE(input_log().empty());
    EXPECT_EQ(flag("focused_text"), "");
}

// Idle clients cannot lock the daemon: they are let go after the idle limit,
// and with every place held a new client takes the place of the one idle
// longest. Only when every place is in the middle of a request is the next
// client told the daemon is busy.
TEST(AgentDaemonGuard, IdleClientsAreLetGoAndOneOverTheLimitIsToldWhy) {
    using namespace std::chrono_literals;
    session_test::SettingsScope settings;
    agent::Daemon daemon(net::listen("127.0.0.1", 0).value(), "S", 1500ms);

    // A client that keeps asking stays, one that went quiet is let go.
    Client talking(daemon.port());
    Client quiet(daemon.port());
    for (int i = 0; i < 4; ++i) {
        talking.send("[]\n");
        EXPECT_EQ(code_of(talking.answer()), "BAD_ARGS");
        std::this_thread::sleep_for(500ms);
    }
    quiet.socket.set_read_timeout(20s);
    EXPECT_EQ(quiet.reply(), "");  // closed without a word

    // Every place held by an idle client: a new client is still served, in
    // the place of the one that waited longest, again and again.
    {
        agent::Daemon full(net::listen("127.0.0.1", 0).value(), "S");
        std::vector<std::unique_ptr<Client>> held;
        for (size_t i = 0; i < agent::MAX_CONNECTIONS; ++i) {
            held.push_back(std::make_unique<Client>(full.port()));
            held.back()->send("[]\n");
            ASSERT_EQ(code_of(held.back()->answer()), "BAD_ARGS");
        }
        for (size_t round = 0; round < 3; ++round) {
            auto next = std::make_unique<Client>(full.port());
            next->send("[]\n");
            EXPECT_EQ(code_of(next->answer()), "BAD_ARGS") << round;
            EXPECT_EQ(held[round]->reply(), "") << round;  // the longest idle, closed
            held.push_back(std::move(next));
        }
        // The others keep their places.
        held[agent::MAX_CONNECTIONS - 1]->send("[]\n");
        EXPECT_EQ(code_of(held[agent::MAX_CONNECTIONS - 1]->answer()), "BAD_ARGS");
    }

    // Every place in the middle of a request (they wait for the phone to be
    // named): the next client hears why before the close.
    agent::Daemon busy_daemon(net::listen("127.0.0.1", 0).value());
    std::vector<std::unique_ptr<Client>> working;
    for (size_t i = 0; i < agent::MAX_CONNECTIONS; ++i) {
        working.push_back(std::make_unique<Client>(busy_daemon.port()));
        working.back()->send("[]\n");
    }
    for (int i = 0; i < 1000 && busy_daemon.requests_in_progress() < agent::MAX_CONNECTIONS; ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(busy_daemon.requests_in_progress(), agent::MAX_CONNECTIONS);
    Client over(busy_daemon.port());
    over.socket.set_read_timeout(20s);
    auto busy = over.answer();
    EXPECT_EQ(code_of(busy), "BUSY");
    EXPECT_EQ(agent_test::message_of(busy), "daemon 正忙：已经有 64 个连接（上限），先关掉用完的连接再连");
    EXPECT_EQ(over.reply(), "");
    // The requests in progress are all answered once the phone is named.
    busy_daemon.set_serial("S");
    for (auto& c : working) EXPECT_EQ(code_of(c->answer()), "BAD_ARGS");
}
