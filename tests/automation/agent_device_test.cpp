// Key events, waking the screen and the radio switches against the simulated
// phone, and one daemon session over a real loopback socket that runs a
// guarded switch through its dry run and confirmation.
#include <gtest/gtest.h>

#include "automation/agent.hpp"
#include "support/agent_session.hpp"

using agent_test::Client;
using agent_test::code_of;
using agent_test::message_of;
using agent_test::text_at;

class AgentDevice : public agent_test::Phone {};

TEST_F(AgentDevice, KeysByNameOrCodeOnTheirDisplay) {
    struct Case {
        std::string operand;
        std::optional<int32_t> display;
        std::string sent;  // as input.log shows it
        std::string key;
        int keycode;
    };
    const Case cases[] = {
        {"HOME", std::nullopt, "keyevent 3", "home", 3},
        {"Home", 2, "-d 2 keyevent 3", "home", 3},
        {"4", std::nullopt, "keyevent 4", "4", 4},
        {"recents", std::nullopt, "keyevent 187", "recents", 187},
        {"app_switch", std::nullopt, "keyevent 187", "app_switch", 187},
        {"+66", std::nullopt, "keyevent 66", "+66", 66},
        {"-7", std::nullopt, "keyevent -7", "-7", 0},
    };
    for (const auto& c : cases) {
        auto v = call("--key", {c.operand}, {.display = c.display});
        ASSERT_EQ(code_of(v), "") << c.operand;
        EXPECT_EQ(text_at(v, "key"), c.key) << c.operand;
        EXPECT_EQ(*v.get("keycode")->as_number(), c.keycode) << c.operand;
        EXPECT_EQ(input_log().back(), c.sent) << c.operand;
    }
    // The key reached the phone: home brought the launcher to the front.
    EXPECT_EQ(flag("foreground"), "com.android.launcher3");

    const size_t sent = input_log().size();
    EXPECT_EQ(code_of(call("--key", {})), "BAD_ARGS");
    auto unknown = call("--key", {"Jump"});
    EXPECT_EQ(message_of(unknown),
              "不认识的按键 Jump；可用 [\"home\", \"back\", \"up\", \"down\", \"left\", \"right\", \"center\", "
              "\"volume_up\", \"volume_down\", \"power\", \"camera\", \"tab\", \"space\", \"enter\", \"del\", "
              "\"menu\", \"search\", \"play_pause\", \"pageup\", \"pagedown\", \"move_home\", \"move_end\", "
              "\"app_switch\", \"recents\", \"sleep\", \"wakeup\"]");
    EXPECT_EQ(code_of(call("--key", {"99999999999"})), "BAD_ARGS");
    EXPECT_EQ(input_log().size(), sent);
}

TEST_F(AgentDevice, KeyFailsOnlyOnExceptions) {
    // "Error" lines alone are no failure for a key event, unlike for a tap.
    w.set(phone.serial, "knob:shell.tsv", "^input\t0\t\tError: warning only\n");
    EXPECT_EQ(code_of(call("--key", {"back"})), "");
    EXPECT_EQ(code_of(call("--tap", {"1", "2"})), "TAP_FAILED");
    w.set(phone.serial, "knob:shell.tsv", "^input\t1\t\tjava.lang.SecurityException: injecting denied\n");
    auto v = call("--key", {"back"});
    EXPECT_EQ(code_of(v), "KEY_FAILED");
    EXPECT_EQ(message_of(v), "java.lang.SecurityException: injecting denied");

    w.clear(phone.serial, "knob:shell.tsv");
    w.break_adb();
    EXPECT_EQ(code_of(call("--key", {"back"})), "KEY_FAILED");
}

TEST_F(AgentDevice, WakeReportsWhatItFound) {
    struct Case {
        std::string awake, locked;
        bool was_awake;
        std::string message;
        std::vector<std::string> keys;  // input.log
    };
    const Case cases[] = {
        {"0", "1", false, "已点亮屏幕并解除锁屏", {"keyevent 224"}},
        {"1", "1", true, "屏幕本来就是亮的，已尝试解除锁屏", {}},
    };
    for (const auto& c : cases) {
        w.set(phone.serial, "awake", c.awake);
        w.set(phone.serial, "locked", c.locked);
        auto before = input_log().size();
        auto v = call("--wake", {"ignored"}, {.display = 3});
        EXPECT_EQ(json::to_text(v), json::to_text(json::object({{"ok", true},
                                                                 {"was_awake", c.was_awake},
                                                                 {"awake", true},
                                                                 {"keyguard_locked", false}})))
            << c.awake;
        EXPECT_EQ(flag("locked"), "0");
        auto log = input_log();
        EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<ptrdiff_t>(before), log.end()), c.keys);
    }

    // A phone that cannot be reached still answers, with nothing awake.
    w.break_adb();
    agent::Globals g{.json = true};
    agent::dispatch(phone.serial, g, "--wake", {});
    auto a = agent::take_answer().value();
    EXPECT_EQ(json::to_text(a.value), json::to_text(json::object({{"ok", true},
                                                                   {"was_awake", false},
                                                                   {"awake", false},
                                                                   {"keyguard_locked", false}})));
    EXPECT_EQ(a.message, "已点亮屏幕并解除锁屏");
}

TEST_F(AgentDevice, RadioSwitchesNeedTheirToken) {
    struct Case {
        agent::Args args;
        std::string line;  // the guarded phone command
        std::string file;
        std::string value;
    };
    const Case cases[] = {
        {{"wifi", "on"}, "svc wifi enable", "wifi_enabled", "1"},
        {{"data", "0"}, "svc data disable", "data_enabled", "0"},
        {{"bluetooth", "enable"}, "svc bluetooth enable", "bluetooth_enabled", "1"},
        {{"nfc", "off"}, "svc nfc disable", "nfc_enabled", "0"},
    };
    for (const auto& c : cases) {
        auto refused = call("--svc", c.args);
        EXPECT_EQ(code_of(refused), "NEED_CONFIRM") << c.line;
        const std::string token = agent_test::token_for(phone.serial, c.line);
        EXPECT_EQ(message_of(refused),
                  "这是不可逆动作：先加 --dry-run 拿 token，再带 --confirm " + token + " 执行（" + c.args[0] + "）");
        auto dry = call("--svc", c.args, {.confirm = token, .dry_run = true});
        EXPECT_EQ(text_at(dry, "would_run"), c.line);
        EXPECT_EQ(text_at(dry, "confirm"), token);
        EXPECT_EQ(flag(c.file), "") << "nothing ran before the token: " << c.line;

        auto done = call("--svc", c.args, {.confirm = token});
        EXPECT_EQ(text_at(done, "state"), c.line.substr(c.line.rfind(' ') + 1));
        EXPECT_EQ(flag(c.file), c.value) << c.line;
    }
    // Another operand is another command line: the wifi token does not switch data.
    EXPECT_EQ(code_of(call("--svc", {"data", "enable"}, {.confirm = agent_test::token_for(phone.serial, "svc wifi enable")})),
              "NEED_CONFIRM");

    settings_.write("[agent]\nconfirm = false\n");
    EXPECT_EQ(code_of(call("--svc", {"wifi", "disable"})), "");
    EXPECT_EQ(flag("wifi_enabled"), "0");
}

TEST_F(AgentDevice, RadioSwitchRefusalsComeBeforeTheGuard) {
    const std::string usage = "用法：--svc <wifi|data|bluetooth|nfc> <enable|disable>";
    struct Case {
        agent::Args args;
        std::string message;
    };
    const Case cases[] = {
        {{}, usage},
        {{"wifi"}, usage},
        {{"wifi", "ON"}, "状态要写 enable 或 disable，不是 ON"},
        {{"usb", "maybe"}, "状态要写 enable 或 disable，不是 maybe"},
        {{"usb", "enable"}, usage},
        {{"WIFI", "enable"}, usage},
    };
    for (const auto& c : cases) {
        auto v = call("--svc", c.args, {.dry_run = true});
        EXPECT_EQ(code_of(v), "BAD_ARGS");
        EXPECT_EQ(message_of(v), c.message);
    }
    EXPECT_TRUE(w.adb_calls(phone.serial).empty());

    settings_.write("[agent]\nconfirm = false\n");
    w.set(phone.serial, "knob:shell.tsv", "^svc\t1\tUnknown command\n");
    auto v = call("--svc", {"wifi", "enable"});
    EXPECT_EQ(code_of(v), "SVC_FAILED");
    EXPECT_EQ(message_of(v), "Unknown command");
}

TEST_F(AgentDevice, DaemonSessionWithAConfirmedSwitch) {
    agent::Daemon daemon(net::listen("127.0.0.1", 0).value(), phone.serial);
    Client c(daemon.port());

    // A blank line gets no reply: the first reply is the one for {}.
    c.send("\n{}\n");
    auto empty = c.answer();
    EXPECT_EQ(code_of(empty), "BAD_ARGS");
    EXPECT_EQ(message_of(empty), "缺 command（例如 \"--tap\"）");

    c.send("{\"command\": \"--reboot\"}\n");
    auto unknown = c.answer();
    EXPECT_EQ(code_of(unknown), "UNKNOWN_COMMAND");
    EXPECT_EQ(message_of(unknown), "agent 不处理 --reboot");

    c.send("{\"command\": \"--tap\", \"args\": [540, 1200]}\n");
    EXPECT_EQ(code_of(c.answer()), "");

    c.send("{\"command\": \"--svc\", \"args\": [\"wifi\", \"enable\"], \"dry_run\": true}\n");
    auto dry = c.answer();
    EXPECT_EQ(json::to_text(dry), json::to_text(json::object({{"ok", true},
                                                               {"dry_run", true},
                                                               {"would_run", "svc wifi enable"},
                                                               {"confirm", agent_test::token_for(phone.serial, "svc wifi enable")}})));
    EXPECT_EQ(flag("wifi_enabled"), "");

    c.send("{\"command\": \"--svc\", \"args\": [\"wifi\", \"enable\"], \"confirm\": \"" +
           agent_test::token_for(phone.serial, "svc wifi enable") + "\"}\n");
    EXPECT_EQ(json::to_text(c.answer()),
              json::to_text(json::object({{"ok", true}, {"service", "wifi"}, {"state", "enable"}})));
    EXPECT_EQ(flag("wifi_enabled"), "1");

    c.send("{\"command\": \"--audit-tail\"}\n");
    auto tail = c.answer();
    const auto& entries = *tail.get("entries")->as_array();
    struct Seen {
        std::string verb;
        bool ok;
    };
    const Seen seen[] = {{"--tap", true}, {"--svc", true}, {"--svc", true}};
    ASSERT_EQ(entries.size(), std::size(seen));
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(*entries[i].get("verb")->as_string(), seen[i].verb);
        EXPECT_EQ(*entries[i].get("ok")->as_bool(), seen[i].ok);
        EXPECT_EQ(*entries[i].get("serial")->as_string(), phone.serial);
    }
    EXPECT_EQ(json::to_text(*entries[2].get("args")), json::to_text(json::Array{"wifi", "enable"}));
    EXPECT_EQ(input_log(), std::vector<std::string>{"tap 540 1200"});
}
