// Reading and writing the phone's settings store and the whitelisted shell,
// against the simulated phone.
#include <gtest/gtest.h>

#include "link/adb.hpp"
#include "automation/agent.hpp"
#include "files/files.hpp"
#include "support/agent_session.hpp"

using agent_test::code_of;
using agent_test::message_of;
using agent_test::text_at;

namespace {

class AgentSettings : public agent_test::Phone {
protected:
    // The phone commands run so far ("shell" and its line).
    size_t phone_calls() { return w.adb_calls(phone.serial).size(); }
    // The stored value as the phone keeps it (kv file, escaped).
    std::string stored(const std::string& ns) { return w.state(phone.serial, "settings/" + ns); }
    // Runs a guarded call through its dry run and then with its token.
    json::Value confirmed(const std::string& command, const agent::Args& args) {
        auto dry = call(command, args, {.dry_run = true});
        EXPECT_EQ(code_of(dry), "") << json::to_text(dry);
        auto token = dry.get("confirm") ? text_at(dry, "confirm") : "";
        return call(command, args, {.confirm = token});
    }
};

}  // namespace

TEST_F(AgentSettings, GetReadsTheStoreTrimmed) {
    w.set(phone.serial, "settings:system:screen_brightness", "128");
    auto v = call("--setting-get", {"system", "screen_brightness"});
    EXPECT_EQ(json::to_text(v), json::to_text(json::object({{"ok", true},
                                                             {"namespace", "system"},
                                                             {"key", "screen_brightness"},
                                                             {"value", "128"}})));
    // An unset key reads as whatever the phone prints for it.
    EXPECT_EQ(text_at(call("--setting-get", {"global", "nothing_here"}), "value"), "null");

    // Operands are single words on the phone: a key holding shell syntax runs nothing.
    call("--setting-get", {"system", "k'; svc wifi enable; '"});
    EXPECT_EQ(flag("wifi_enabled"), "");

    EXPECT_EQ(message_of(call("--setting-get", {"system"})), "用法：--setting-get <namespace> <key>");
    w.break_adb();
    EXPECT_EQ(code_of(call("--setting-get", {"system", "screen_brightness"})), "SHELL_FAILED");
}

TEST_F(AgentSettings, SetIsGuardedOverTheQuotedCommand) {
    const std::string value = "it's \"odd\"; $(id) `x`";
    const agent::Args args = {"secure", "my_key", value};
    const std::string line = "settings put 'secure' 'my_key' " + files::quote(value);

    auto refused = call("--setting-set", args);
    EXPECT_EQ(code_of(refused), "NEED_CONFIRM");
    EXPECT_EQ(message_of(refused), "这是不可逆动作：先加 --dry-run 拿 token，再带 --confirm " +
                                       agent_test::token_for(phone.serial, line) + " 执行（secure/my_key: null → " + value + "）");
    const size_t calls_before_dry_run = phone_calls();
    auto dry = call("--setting-set", args, {.dry_run = true});
    EXPECT_EQ(text_at(dry, "would_run"), line);
    EXPECT_EQ(text_at(dry, "confirm"), agent_test::token_for(phone.serial, line));
    EXPECT_EQ(stored("secure").find("my_key"), std::string::npos);
    // The dry run's answer needs nothing of the phone, so it asks nothing.
    EXPECT_EQ(phone_calls(), calls_before_dry_run);

    auto done = call("--setting-set", args, {.confirm = agent_test::token_for(phone.serial, line)});
    EXPECT_EQ(json::to_text(done), json::to_text(json::object({{"ok", true},
                                                                {"namespace", "secure"},
                                                                {"key", "my_key"},
                                                                {"before", "null"},
                                                                {"after", value}})));
    EXPECT_FALSE(agent::take_answer().has_value());
    EXPECT_EQ(text_at(call("--setting-get", {"secure", "my_key"}), "value"), value);

    agent::Globals g{.confirm = agent_test::token_for(phone.serial, "settings put 'secure' 'my_key' 'v2'"), .json = true};
    ASSERT_EQ(agent::dispatch(phone.serial, g, "--setting-set", {"secure", "my_key", "v2"}), 0);
    EXPECT_EQ(agent::take_answer()->message, "secure/my_key：" + value + " → v2");
}

TEST_F(AgentSettings, SetUsageErrors) {
    EXPECT_EQ(message_of(call("--setting-set", {"system"})), "用法：--setting-set <namespace> <key> <value>");
    EXPECT_EQ(phone_calls(), 0u);
    // With two operands the value is read once before the refusal.
    auto v = call("--setting-set", {"system", "k"}, {.dry_run = true});
    EXPECT_EQ(message_of(v), "要给一个新值：--setting-set <namespace> <key> <value>");
    EXPECT_EQ(phone_calls(), 1u);
}

TEST_F(AgentSettings, ShellFilterAndGuard) {
    const std::string whitelist =
        "[\"pm\", \"am\", \"cmd\", \"svc\", \"settings\", \"dumpsys\", \"getprop\", \"wm\", \"input\", \"id\", "
        "\"date\", \"appops\"]";
    enum Outcome { Runs, Guarded, Refused };
    struct Case {
        agent::Args args;
        Outcome outcome;
        std::string code = "";
        std::string text = "";  // Guarded: the command line that would run; Refused: the message
    };
    const Case cases[] = {
        {{"pm", "list", "packages"}, Runs},
        {{"getprop ro.product.model"}, Runs},
        {{"getprop", "${HOME}"}, Runs},
        {{"settings", "list", "system"}, Runs},
        {{"am", "start", "-n", "com.x/.Main"}, Runs},
        {{"pm", "uninstall", "com.demo"}, Guarded, "", "pm 'uninstall' 'com.demo'"},
        {{"cmd"}, Guarded, "", "cmd"},
        {{"svc", "power", "stayon", "true"}, Guarded, "", "svc 'power' 'stayon' 'true'"},
        {{"settings", "put", "system", "k", "v"}, Guarded, "", "settings 'put' 'system' 'k' 'v'"},
        {{"appops", "set", "com.demo", "CAMERA", "deny"}, Guarded, "", "appops 'set' 'com.demo' 'CAMERA' 'deny'"},
        {{"am", "force-stop", "com.demo"}, Guarded, "", "am 'force-stop' 'com.demo'"},
        // Sub-commands the shell would unquote, expand or find after an option.
        {{"settings", "--user", "0", "put", "system", "k", "v"}, Guarded, "",
         "settings '--user' '0' 'put' 'system' 'k' 'v'"},
        {{"settings 'put' system k v"}, Guarded, "", "settings 'put' 'system' 'k' 'v'"},
        {{"pm", "un\\install", "com.demo"}, Guarded, "", "pm 'uninstall' 'com.demo'"},
        {{"pm", "${X:-uninstall}", "com.demo"}, Guarded, "", "pm '${X:-uninstall}' 'com.demo'"},
        {{"pm list packages; reboot"}, Refused, "BAD_ARGS", "命令里不能有分号：参数要单独传"},
        {{"id & reboot"}, Refused, "BAD_ARGS", "命令里不能有逻辑连接符：参数要单独传"},
        {{"id || reboot"}, Refused, "BAD_ARGS", "命令里不能有逻辑连接符：参数要单独传"},
        {{"getprop | sh"}, Refused, "BAD_ARGS", "命令里不能有管道：参数要单独传"},
        {{"getprop > /sdcard/x"}, Refused, "BAD_ARGS", "命令里不能有重定向：参数要单独传"},
        {{"getprop < /sdcard/x"}, Refused, "BAD_ARGS", "命令里不能有重定向：参数要单独传"},
        {{"id", "'`reboot`'"}, Refused, "BAD_ARGS", "命令里不能有反引号：参数要单独传"},
        {{"id", "$(reboot)"}, Refused, "BAD_ARGS", "命令里不能有命令替换：参数要单独传"},
        {{"id\nreboot"}, Refused, "BAD_ARGS", "命令里不能有换行：参数要单独传"},
        {{"getprop", "'open"}, Refused, "BAD_ARGS", "命令里的引号没有配对：参数要单独传"},
        {{"getprop", "\"open'"}, Refused, "BAD_ARGS", "命令里的引号没有配对：参数要单独传"},
        {{"rm -rf /sdcard; ls"}, Refused, "UNSUPPORTED", "rm 不在白名单里；允许 " + whitelist},
        {{"PM", "list"}, Refused, "UNSUPPORTED", "PM 不在白名单里；允许 " + whitelist},
        {{" ", "\t"}, Refused, "BAD_ARGS", "用法：--shell <命令>（白名单：" + whitelist + "）"},
        {{}, Refused, "BAD_ARGS", "用法：--shell <命令>（白名单：" + whitelist + "）"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += (line.empty() ? "" : " ") + a;
        const size_t before = phone_calls();
        auto v = call("--shell", c.args);
        switch (c.outcome) {
        case Runs:
            EXPECT_EQ(code_of(v), "") << line;
            EXPECT_EQ(phone_calls(), before + 1) << line;
            break;
        case Guarded: {
            EXPECT_EQ(code_of(v), "NEED_CONFIRM") << line;
            auto dry = call("--shell", c.args, {.dry_run = true});
            EXPECT_EQ(text_at(dry, "would_run"), c.text);
            EXPECT_EQ(phone_calls(), before) << line;
            break;
        }
        case Refused:
            EXPECT_EQ(code_of(v), c.code) << line;
            EXPECT_EQ(message_of(v), c.text) << line;
            EXPECT_EQ(phone_calls(), before) << line;
            break;
        }
    }
}

TEST_F(AgentSettings, ShellArgumentsReachTheCommandAsWritten) {
    // Nothing in an argument is expanded by the phone's shell: no variables,
    // no globs, no home folder; quotes are taken away as a shell would.
    struct Case {
        agent::Args args;
        std::string logged;  // the words the phone's input tool received
    };
    const Case cases[] = {
        {{"input", "text", "$HOME"}, "text $HOME"},
        {{"input", "text", "${PATH}"}, "text ${PATH}"},
        {{"input", "text", "*"}, "text *"},
        {{"input", "text", "~"}, "text ~"},
        {{"input text '$HOME' \"x\\$y\""}, "text $HOME x$y"},
    };
    for (const auto& c : cases) {
        auto v = call("--shell", c.args);
        EXPECT_EQ(code_of(v), "") << json::to_text(v);
        ASSERT_FALSE(input_log().empty());
        EXPECT_EQ(input_log().back(), c.logged) << c.args.back();
    }
}

TEST_F(AgentSettings, ShellRunsAndReports) {
    auto id = call("--shell", {"getprop", "ro.product.model"});
    EXPECT_EQ(text_at(id, "command"), "getprop 'ro.product.model'");
    EXPECT_FALSE(text_at(id, "stdout").empty());
    EXPECT_EQ(text_at(id, "stdout"), adb::trim(text_at(id, "stdout")));

    // A confirmed change runs with the caller's words, quotes taken as a shell takes them.
    auto put = confirmed("--shell", {"settings", "--user", "0", "put", "system", "my_key", "'a b'"});
    EXPECT_EQ(text_at(put, "stdout"), "");
    agent::Globals g{.confirm = agent_test::token_for(phone.serial, "settings 'put' 'system' 'other' 'x'"), .json = true};
    ASSERT_EQ(agent::dispatch(phone.serial, g, "--shell", {"settings put system other x"}), 0);
    EXPECT_EQ(agent::take_answer()->message, "(无输出)");
    EXPECT_EQ(text_at(call("--setting-get", {"system", "my_key"}), "value"), "a b");

    struct Case {
        std::string output;  // scripted stderr of the command
        std::string code;
    };
    const Case cases[] = {
        {"java.lang.SecurityException: nope", "SHELL_FAILED"},
        {"/system/bin/sh: dumpsys: Permission denied", "SHELL_FAILED"},
        {"Error: only a warning", ""},
    };
    for (const auto& c : cases) {
        w.set(phone.serial, "knob:shell.tsv", "^dumpsys\t1\t\t" + c.output + "\n");
        auto v = call("--shell", {"dumpsys", "battery"});
        EXPECT_EQ(code_of(v), c.code) << c.output;
        if (!c.code.empty()) {
            EXPECT_EQ(message_of(v), c.output);
        }
    }

    settings_.write("[agent]\nallow_shell = false\n");
    const size_t before = phone_calls();
    auto off = call("--shell", {"id"});
    EXPECT_EQ(code_of(off), "UNSUPPORTED");
    EXPECT_EQ(message_of(off), "白名单命令已在设置里关闭（[agent] allow_shell = false）");
    EXPECT_EQ(phone_calls(), before);
}
