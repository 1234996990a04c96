// Automation answers, global options, confirmation tokens, the audit log and
// the daemon's request handling, with no phone involved.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "automation/agent.hpp"
#include "base/storage.hpp"
#include "support/agent_session.hpp"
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

class AgentGuard : public AgentTest {};

TEST_F(AgentGuard, TokensAreKeyedAndBoundToThePhoneAndTheLine) {
    auto token_of = [](std::string_view serial, std::string_view line) {
        return agent::confirm_token(serial, line).value();
    };
    const std::string token = token_of("R58M", "svc wifi enable");
    EXPECT_EQ(token.size(), 16u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    EXPECT_EQ(token_of("R58M", "svc wifi enable"), token);
    // The plain fingerprint of the line, which anyone can compute, is not it.
    EXPECT_NE(token, "99074faf2774b86d");
    struct Other {
        std::string serial, line;
    };
    const Other others[] = {{"R58N", "svc wifi enable"},
                            {"R58M", "svc wifi disable"},
                            {"", "svc wifi enable"},
                            {"R58Msvc", " wifi enable"},
                            {"R58M", "svc wifi enable "}};
    for (const auto& o : others) EXPECT_NE(token_of(o.serial, o.line), token) << o.serial << "|" << o.line;
    for (int i = 0; i < 300; ++i) EXPECT_EQ(token_of("S", std::to_string(i)).size(), 16u);

    // The key is the user's alone; another key (another user's) gives other tokens.
    const fs::path key = storage::data_dir().value() / "confirm.key";
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    fs::remove(key);
    EXPECT_NE(token_of("R58M", "svc wifi enable"), token);
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AgentGuard, DryRunRefusalAndConfirmation) {
    const std::string line = "svc wifi enable";
    const std::string token = agent::confirm_token("R58M", line).value();
    agent::Globals dry{.serial = "R58M", .confirm = token, .dry_run = true};
    EXPECT_EQ(agent::guard(dry, line, "wifi"), 0);
    auto a = agent::take_answer();
    EXPECT_EQ(text(a->value), text(json::object({{"ok", true}, {"dry_run", true}, {"would_run", line}, {"confirm", token}})));
    EXPECT_EQ(a->message, "干跑：将要执行 `svc wifi enable`（没有执行）");

    std::string upper = token;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    for (std::optional<std::string> wrong : {std::optional<std::string>{}, std::optional<std::string>{upper}}) {
        EXPECT_EQ(agent::guard({.serial = "R58M", .confirm = wrong}, line, "wifi"), 2);
        auto r = agent::take_answer();
        EXPECT_EQ(*r->value.get("error")->get("code")->as_string(), "NEED_CONFIRM");
        EXPECT_EQ(r->message, "这是不可逆动作：先加 --dry-run 拿 token，再带 --confirm " + token + " 执行（wifi）");
    }
    // The token of one phone confirms nothing on another.
    EXPECT_EQ(agent::guard({.serial = "OTHER", .confirm = token}, line, "wifi"), 2);
    EXPECT_EQ(agent::take_answer()->message, "这是不可逆动作：先加 --dry-run 拿 token，再带 --confirm " +
                                                 agent::confirm_token("OTHER", line).value() + " 执行（wifi）");
    EXPECT_EQ(agent::guard({.serial = "R58M", .confirm = token}, line, "wifi"), std::nullopt);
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

// The record's line is the record object as the JSON writer writes it,
// line feeds turned into spaces: odd texts and numbers included.
TEST_F(AgentAudit, RecordLineIsTheWrittenRecordObject) {
    struct Case {
        uint64_t at;
        std::string serial, verb;
        agent::Args args;
        bool ok;
        uint64_t elapsed;
    };
    const Case cases[] = {
        {0, "", "--audit-tail", {}, true, 0},
        {1765000000, "192.168.1.5:5555", "--text", {"a\nb", "tab\there", "quote\"back\\"}, false, 12},
        {7, "R58M", "--shell", {"\x01\x1f", "中文 字", "\xff\xfe broken"}, true, 9007199254740993ull},
        {18446744073709551615ull, "S", "--tap", {""}, true, 1},
    };
    for (const auto& c : cases) {
        json::Array list;
        for (const auto& a : c.args) list.emplace_back(a);
        std::string expected = json::to_text(json::object({{"at", c.at},
                                                           {"serial", c.serial},
                                                           {"verb", c.verb},
                                                           {"args", std::move(list)},
                                                           {"ok", c.ok},
                                                           {"elapsed_ms", c.elapsed}})) +
                               "\n";
        std::replace(expected.begin(), expected.end(), '\n', ' ');
        expected += '\n';
        EXPECT_EQ(agent::audit_line(c.at, c.serial, c.verb, c.args, c.ok, c.elapsed), expected) << c.verb;
    }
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
         "这是不可逆动作：先加 --dry-run 拿 token，再带 --confirm " + agent::confirm_token("S", "svc wifi enable").value() +
             " 执行（wifi）"},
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

// Connections at once: every request leaves its one whole record, each
// connection's in the order it sent them, and a tail asked right after an
// answer already holds the record of that request.
TEST_F(AgentDaemon, ConnectionsAtOnceLeaveEveryRecordInOrder) {
    agent::Daemon daemon(net::listen("127.0.0.1", 0).value(), "S");
    constexpr int CONNECTIONS = 8, EACH = 40;
    {
        std::vector<std::jthread> clients;
        for (int c = 0; c < CONNECTIONS; ++c)
            clients.emplace_back([&, c] {
                agent_test::Client client(daemon.port());
                for (int i = 0; i < EACH; ++i) {
                    client.send(fmt::format(R"({{"command": "--tap", "args": ["c{}", "{}"], "dry_run": true}})", c, i) +
                                "\n");
                    EXPECT_FALSE(client.reply().empty());
                }
            });
    }
    agent_test::Client asker(daemon.port());
    asker.send("{\"command\": \"--tap\", \"args\": [\"last\"]}\n");
    (void)asker.answer();
    asker.send("{\"command\": \"--audit-tail\", \"args\": [1]}\n");
    auto tail = asker.answer();
    ASSERT_EQ(tail.get("entries")->as_array()->size(), 1u);
    EXPECT_EQ(text(*tail.get("entries")->as_array()->at(0).get("args")), text(json::Array{"last"}));

    // The tail's own record follows it.
    agent::flush_audit();
    std::ifstream in(log());
    std::map<std::string, int> next;
    std::string line;
    int records = 0;
    while (std::getline(in, line)) {
        auto record = json::parse(line);
        ASSERT_TRUE(record) << line;
        ++records;
        const auto* args = record->get("args")->as_array();
        if (args->size() != 2) continue;
        const std::string who = *args->at(0).as_string();
        EXPECT_EQ(*args->at(1).as_string(), std::to_string(next[who]++)) << who;
    }
    EXPECT_EQ(records, CONNECTIONS * EACH + 2);
    for (int c = 0; c < CONNECTIONS; ++c) EXPECT_EQ(next[fmt::format("c{}", c)], EACH);
}

// Requests that follow one another across connections, each sent once the
// one before was answered on another connection: the log holds their
// records in exactly that order, and a command-line record written in the
// same process comes after them.
TEST_F(AgentDaemon, RecordsFollowTheAnswersAcrossConnections) {
    agent::Daemon daemon(net::listen("127.0.0.1", 0).value(), "S");
    constexpr int CONNECTIONS = 4, REQUESTS = 400;
    std::vector<std::unique_ptr<agent_test::Client>> clients;
    for (int c = 0; c < CONNECTIONS; ++c) clients.push_back(std::make_unique<agent_test::Client>(daemon.port()));
    for (int i = 0; i < REQUESTS; ++i) {
        auto& client = *clients[size_t(i) % CONNECTIONS];
        client.send(fmt::format(R"({{"command": "--tap", "args": ["{}"], "dry_run": true}})", i) + "\n");
        ASSERT_FALSE(client.reply().empty());
    }
    agent::audit("CLI", "--ui-text", {}, true, 1);
    std::ifstream in(log());
    std::string line;
    std::vector<std::string> seen;
    while (std::getline(in, line)) {
        auto record = json::parse(line);
        ASSERT_TRUE(record) << line;
        const auto* args = record->get("args")->as_array();
        seen.push_back(args->empty() ? *record->get("serial")->as_string() : *args->at(0).as_string());
    }
    ASSERT_EQ(seen.size(), size_t(REQUESTS) + 1);
    for (int i = 0; i < REQUESTS; ++i) ASSERT_EQ(seen[size_t(i)], std::to_string(i));
    EXPECT_EQ(seen.back(), "CLI");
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
