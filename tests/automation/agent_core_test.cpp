// Automation answers, global options, confirmation tokens, the audit log and
// the daemon's request handling, with no phone involved.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "automation/agent.hpp"
#include "support/session_env.hpp"

namespace fs = std::filesystem;

namespace {

// Private settings and a private audit log for each test.
class AgentTest : public ::testing::Test {
protected:
    explicit AgentTest(const std::string& settings = "") : settings_(settings) {
        agent::set_audit_dir(settings_.home() / "data");
    }
    ~AgentTest() override { agent::set_audit_dir(std::nullopt); }
    fs::path log() const { return settings_.home() / "data" / "agent.log"; }
    session_test::SettingsScope settings_;
};

std::string text(const json::Value& v) { return json::to_text(v); }

}  // namespace

TEST(AgentAnswers, ShapesAndTheThreadSlot) {
    agent::answer({}, "好");
    auto a = agent::take_answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(text(a->value), text(json::object({{"ok", true}})));
    EXPECT_EQ(a->message, "好");
    EXPECT_FALSE(agent::take_answer());

    std::string odd = "引号\" 反斜杠\\ 换行\n";
    agent::bad("BAD_ARGS", odd);
    auto refused = agent::take_answer();
    agent::broke("BAD_ARGS", odd);
    auto failed = agent::take_answer();
    EXPECT_EQ(text(refused->value), text(failed->value));
    EXPECT_EQ(refused->message, odd);
    EXPECT_EQ(*refused->value.get("error")->get("message")->as_string(), odd);

    // The last answer counts; another thread's slot is its own.
    agent::answer({{"n", 1}}, "first");
    agent::answer({{"n", 2}}, "second");
    std::thread([] { EXPECT_FALSE(agent::take_answer()); }).join();
    EXPECT_EQ(agent::take_answer()->message, "second");
}

TEST(AgentGlobals, ParseAndPositional) {
    struct Case {
        agent::Args args;
        std::optional<std::string> serial, confirm;
        std::optional<int32_t> display;
        bool json, dry_run;
        agent::Args operands;
    };
    const Case cases[] = {
        {{"--serial", "X", "--tap", "1", "2"}, "X", {}, {}, false, false, {"--tap", "1", "2"}},
        {{"--tap", "1", "--json", "2"}, {}, {}, {}, true, false, {"--tap", "1", "2"}},
        {{"--display", "abc"}, {}, {}, {}, false, false, {}},
        {{"--display", "3", "--display", "x"}, {}, {}, {}, false, false, {}},
        {{"--display=-1"}, {}, {}, -1, false, false, {}},
        {{"--display", "+4"}, {}, {}, 4, false, false, {}},
        {{"--display", "2147483648"}, {}, {}, {}, false, false, {}},
        {{"a", "--serial"}, {}, {}, {}, false, false, {"a"}},
        {{"--serial="}, "", {}, {}, false, false, {}},
        {{"--serial", "--json"}, "--json", {}, {}, false, false, {}},
        {{"--confirm", "--json", "--dry-run"}, {}, "--json", {}, false, true, {}},
        {{"", "--confirm=abc", "x"}, {}, "abc", {}, false, false, {"", "x"}},
    };
    for (const auto& c : cases) {
        auto g = agent::parse_globals(c.args);
        std::string name = c.args.empty() ? "" : c.args[0];
        EXPECT_EQ(g.serial, c.serial) << name;
        EXPECT_EQ(g.confirm, c.confirm) << name;
        EXPECT_EQ(g.display, c.display) << name;
        EXPECT_EQ(g.json, c.json) << name;
        EXPECT_EQ(g.dry_run, c.dry_run) << name;
        EXPECT_EQ(agent::positional(c.args), c.operands) << name;
    }
    EXPECT_TRUE(agent::handles("--tap"));
    EXPECT_TRUE(agent::handles("--session-keepalive"));
    EXPECT_FALSE(agent::handles("--TAP"));
    EXPECT_FALSE(agent::handles("--ta"));
    EXPECT_FALSE(agent::handles("--serve"));
}

TEST(AgentConfirm, Tokens) {
    EXPECT_EQ(agent::confirm_token("svc wifi enable"), "99074faf2774b86d");
    EXPECT_EQ(agent::confirm_token(""), "cbf29ce484222325");
    // Every token is 16 digits, leading zeros included.
    for (int i = 0; i < 2000; ++i) EXPECT_EQ(agent::confirm_token(std::to_string(i)).size(), 16u);
}

class AgentGuard : public AgentTest {};

TEST_F(AgentGuard, DryRunRefusalAndConfirmation) {
    const std::string line = "svc wifi enable";
    const std::string token = "99074faf2774b86d";
    agent::Globals dry{.confirm = token, .dry_run = true};
    EXPECT_EQ(agent::guard(dry, line, "wifi"), 0);
    auto a = agent::take_answer();
    EXPECT_EQ(text(a->value), text(json::object({{"ok", true}, {"dry_run", true}, {"would_run", line}, {"confirm", token}})));
    EXPECT_EQ(a->message, "干跑：将要执行 `svc wifi enable`（没有执行）");

    for (std::optional<std::string> wrong : {std::optional<std::string>{}, std::optional<std::string>{"99074FAF2774B86D"}}) {
        EXPECT_EQ(agent::guard({.confirm = wrong}, line, "wifi"), 2);
        auto r = agent::take_answer();
        EXPECT_EQ(*r->value.get("error")->get("code")->as_string(), "NEED_CONFIRM");
        EXPECT_EQ(r->message, "这是不可逆动作：先加 --dry-run 拿 token，再带 --confirm 99074faf2774b86d 执行（wifi）");
    }
    EXPECT_EQ(agent::guard({.confirm = token}, line, "wifi"), std::nullopt);
    EXPECT_FALSE(agent::take_answer());

    settings_.write("[agent]\nconfirm = false\n");
    EXPECT_EQ(agent::guard({}, line, "wifi"), std::nullopt);
    EXPECT_EQ(agent::guard({.dry_run = true}, line, "wifi"), 0);
    EXPECT_TRUE(agent::take_answer()->value.get("dry_run"));
}

class AgentAudit : public AgentTest {};

TEST_F(AgentAudit, RecordsArePrivateOneLineEachAndTailed) {
    EXPECT_EQ(agent::audit_line(7, "S", "--tap", {"1", "2"}, true, 3),
              "{   \"at\": 7,   \"serial\": \"S\",   \"verb\": \"--tap\",   \"args\": [     \"1\",     \"2\"   ],"
              "   \"ok\": true,   \"elapsed_ms\": 3 } \n");

    // A usage error still leaves a record, with ok false.
    EXPECT_EQ(agent::execute("S1", {.json = true}, "--tap", {}).value().get("error")->get("code")->as_string()[0],
              "BAD_ARGS");
    struct stat st{};
    ASSERT_EQ(::stat(log().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::ofstream(log(), std::ios::app) << "\n   \nnot json\r\n";
    for (int i = 0; i < 3; ++i) agent::audit("S2", "--ui-text", {}, true, 1);

    struct Case {
        agent::Args operands;
        size_t lines;
    };
    const Case cases[] = {{{}, 5}, {{"0"}, 1}, {{"+2"}, 2}, {{"abc"}, 5}, {{"9999"}, 5}, {{"-1"}, 5}};
    for (const auto& c : cases) {
        ASSERT_EQ(agent::audit_tail(c.operands), 0);
        auto a = agent::take_answer();
        EXPECT_EQ(*a->value.get("lines")->as_number(), c.lines) << (c.operands.empty() ? "" : c.operands[0]);
    }
    ASSERT_EQ(agent::audit_tail({"5"}), 0);
    auto a = agent::take_answer();
    const auto& entries = *a->value.get("entries")->as_array();
    EXPECT_EQ(*entries[0].get("serial")->as_string(), "S1");
    EXPECT_EQ(*entries[0].get("ok")->as_bool(), false);
    EXPECT_EQ(*entries[1].as_string(), "not json");
    EXPECT_EQ(*entries[4].get("verb")->as_string(), "--ui-text");
    EXPECT_EQ(std::count(a->message.begin(), a->message.end(), '\n'), 4);

    // A log loosened by hand is private again at the next record.
    ::chmod(log().c_str(), 0644);
    agent::audit("S3", "--ui-text", {}, true, 1);
    ASSERT_EQ(::stat(log().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AgentAudit, ALongLogIsTailedFromItsEnd) {
    // Years of records: the tail reads only the end of the file.
    fs::create_directories(log().parent_path());
    {
        std::ofstream out(log());
        const std::string old = agent::audit_line(1, "OLD", "--tap", {}, true, 1);
        for (size_t written = 0; written < (24u << 20); written += old.size()) out << old;
    }
    agent::audit("NEW", "--ui-text", {}, true, 1);
    ASSERT_EQ(agent::audit_tail({"2"}), 0);
    auto a = agent::take_answer();
    const auto& entries = *a->value.get("entries")->as_array();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(*entries[0].get("serial")->as_string(), "OLD");
    EXPECT_EQ(*entries[1].get("serial")->as_string(), "NEW");
}

TEST_F(AgentAudit, EmptyMissingAndSwitchedOff) {
    ASSERT_EQ(agent::audit_tail({}), 0);
    auto missing = agent::take_answer();
    EXPECT_EQ(*missing->value.get("lines")->as_number(), 0);
    EXPECT_EQ(missing->message, "还没有调用记录：" + log().string());

    fs::create_directories(log().parent_path());
    std::ofstream(log()).close();
    ASSERT_EQ(agent::audit_tail({}), 0);
    auto empty = agent::take_answer();
    EXPECT_EQ(text(*empty->value.get("entries")), "[]");
    EXPECT_EQ(empty->message, "");

    settings_.write("[agent]\naudit = false\n");
    agent::execute("S", {.json = true}, "--tap", {});
    EXPECT_EQ(fs::file_size(log()), 0u);
}

class AgentDaemon : public AgentTest {};

TEST_F(AgentDaemon, RequestLines) {
    struct Case {
        std::string line;
        std::string code, message;
    };
    const Case cases[] = {
        {"{}", "BAD_ARGS", "缺 command（例如 \"--tap\"）"},
        {"[]", "BAD_ARGS", "缺 command（例如 \"--tap\"）"},
        {"{\"command\": 5}", "BAD_ARGS", "缺 command（例如 \"--tap\"）"},
        {"{\"command\": \"tap\"}", "UNKNOWN_COMMAND", "agent 不处理 tap"},
        {"{\"command\": \"--tap\"}", "BAD_ARGS", "用法：--tap <x> <y> | <x,y> | text=… | id=… | desc=…"},
        {"{\"command\": \"--tap\", \"args\": \"1 2\"}", "BAD_ARGS",
         "用法：--tap <x> <y> | <x,y> | text=… | id=… | desc=…"},
        // Which of two commands was meant is not guessed.
        {"{\"command\": \"--svc\", \"command\": \"--tap\"}", "BAD_JSON", "请求不是 JSON：第 22 个字符：同一个对象里键重复了"},
        {"{\"command\": \"--svc\", \"args\": [\"wifi\", \"enable\"]}", "NEED_CONFIRM",
         "这是不可逆动作：先加 --dry-run 拿 token，再带 --confirm 99074faf2774b86d 执行（wifi）"},
    };
    for (const auto& c : cases) {
        auto v = agent::serve_one("S", c.line);
        EXPECT_EQ(*v.get("error")->get("code")->as_string(), c.code) << c.line;
        EXPECT_EQ(*v.get("error")->get("message")->as_string(), c.message) << c.line;
    }
    auto bad = agent::serve_one("S", "{\"command\":");
    EXPECT_EQ(*bad.get("error")->get("code")->as_string(), "BAD_JSON");
    EXPECT_TRUE(bad.get("error")->get("message")->as_string()->starts_with("请求不是 JSON：第 "));

    settings_.write("[agent]\nenabled = false\n");
    auto off = agent::serve_one("S", "{\"command\": \"--audit-tail\"}");
    EXPECT_EQ(*off.get("error")->get("message")->as_string(), "agent 不处理 --audit-tail");
}

TEST(AgentDaemonFormat, ArgumentsAndReplyLines) {
    struct Case {
        json::Value element;
        std::string text;
    };
    const Case cases[] = {{100, "100"},  {200.5, "200.5"}, {true, "true"},   {nullptr, ""},
                          {"x y", "x y"}, {1e300, "9223372036854775807"}, {-0.125, "-0.125"},
                          {json::Array{1}, ""}, {0.1, "0.1"}};
    for (const auto& c : cases) EXPECT_EQ(agent::arg_text(c.element), c.text) << c.text;

    auto line = agent::reply_line(json::object({{"ok", true}, {"x", 1}}));
    EXPECT_EQ(line, "{   \"ok\": true,   \"x\": 1 } \n");
}
