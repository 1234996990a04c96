// The clipboard words and the SMS code word of the real binary against the
// simulated phone: what a shell user sees, what reaches the phone, and the
// failures.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/cli_sim.hpp"
#include "support/fixture.hpp"

using cli_sim::Ran;

namespace {

class CliClip : public cli_sim::PhoneCli {
protected:
    std::string clipboard() { return simtest::slurp(phone.state("clipboard.txt")); }
    void knob(const std::string& lines) { world.set(phone.serial, "knob:clip", lines); }
};

struct Case {
    std::vector<std::string> args;
    Ran expect;
    std::string clipboard;  // the phone's clipboard afterwards
};

TEST_F(CliClip, WordsReadWriteAndClearThePhoneClipboard) {
    const Case cases[] = {
        {{"--clip-get"}, {"手机剪贴板是空的\n", "", 0}, ""},
        // Operands joined by single spaces; characters counted, not bytes.
        {{"--clip-set", "你好", "world"}, {"已写入手机剪贴板（8 字）\n", "", 0}, "你好 world"},
        {{"--clip-get"}, {"你好 world\n", "", 0}, "你好 world"},
        // Global options are no part of the text, wherever they stand.
        {{"--clip-set", "--json", "a", "--serial", "", "b"}, {"已写入手机剪贴板（3 字）\n", "", 0}, "a b"},
        // The text reaches the phone as it is, never as shell words.
        {{"--clip-set", "it's $(touch /data/local/tmp/owned) `id`"},
         {"已写入手机剪贴板（40 字）\n", "", 0}, "it's $(touch /data/local/tmp/owned) `id`"},
        {{"--clip-get"}, {"it's $(touch /data/local/tmp/owned) `id`\n", "", 0}, "it's $(touch /data/local/tmp/owned) `id`"},
        {{"--clip-set"}, {"", "用法：--clip-set <文本>\n", 1}, "it's $(touch /data/local/tmp/owned) `id`"},
        {{"--clip-set", ""}, {"", "用法：--clip-set <文本>\n", 1}, "it's $(touch /data/local/tmp/owned) `id`"},
        {{"--clip-clear"}, {"已清空手机剪贴板\n", "", 0}, ""},
        {{"--clip-get"}, {"手机剪贴板是空的\n", "", 0}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.args), c.expect) << cli_sim::joined(c.args);
        EXPECT_EQ(clipboard(), c.clipboard) << cli_sim::joined(c.args);
    }
    EXPECT_FALSE(std::filesystem::exists(phone.tmp() / "owned"));
}

TEST_F(CliClip, FailuresAreReportedAndChangeNothing) {
    ASSERT_EQ(run({"--clip-set", "kept"}).status, 0);
    struct Failure {
        std::string knob;
        std::vector<std::string> args;
        Ran expect;
    };
    const Failure cases[] = {
        {"set exception", {"--clip-set", "new"}, {"", "写入手机剪贴板失败\n", 1}},
        // Written but never read back as written: not confirmed, so not reported as written.
        {"get unavailable", {"--clip-set", "new"}, {"", "写入手机剪贴板失败\n", 1}},
        {"clear exception", {"--clip-clear"}, {"", "清空失败\n", 1}},
        // An unreadable clipboard is not an empty one.
        {"all unavailable", {"--clip-get"}, {"", "读不到手机剪贴板\n", 1}},
        {"get exception", {"--clip-get"}, {"", "读不到手机剪贴板\n", 1}},
    };
    for (const auto& c : cases) {
        knob(c.knob + "\n");
        EXPECT_EQ(run(c.args), c.expect) << c.knob;
        world.clear(phone.serial, "knob:clip");
        // The read-back case did write; put the text back for the next case.
        ASSERT_EQ(run({"--clip-set", "kept"}).status, 0);
    }
    EXPECT_EQ(clipboard(), "kept");
}

// A clipboard of tens of megabytes is refused with the reason, never read
// whole into memory over and over; one just under the bound prints exactly.
TEST_F(CliClip, AHugeClipboardIsRefusedWithItsSize) {
    const std::string big(40u << 20, 'x');
    std::ofstream(phone.state("clipboard.txt"), std::ios::binary) << big;
    EXPECT_EQ(run({"--clip-get"}), (Ran{"", "手机剪贴板超过 32 MB，太大了，没有读出来\n", 1}));
    const std::string fits = std::string(3u << 20, 'y') + "\x1b[2J尾";
    std::ofstream(phone.state("clipboard.txt"), std::ios::binary) << fits;
    EXPECT_EQ(run({"--clip-get"}), (Ran{fits + "\n", "", 0}));
}

class CliSms : public CliClip {
protected:
    uint64_t now_ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    static constexpr uint64_t MINUTE = 60'000;

    // Rows of (sender, minutes ago, body), all in the inbox.
    void inbox(const std::vector<std::tuple<std::string, uint64_t, std::string>>& rows) {
        std::ofstream out(phone.state("sms.tsv"));
        int id = 1;
        for (const auto& [sender, ago, body] : rows)
            out << id++ << '\t' << sender << '\t' << now_ms - ago * MINUTE << "\t1\t0\t" << body << '\n';
    }
    std::vector<std::string> typed() { return world.log_lines(phone.serial, "input"); }
};

TEST_F(CliSms, FillCodeTypesTheBestRecentCode) {
    EXPECT_EQ(run({"--fill-code"}), (Ran{"没有找到验证码\n", "", 0}));

    // Older than five minutes: not a candidate, and nothing is typed.
    inbox({{"old", 9, "验证码 777777"}});
    const size_t before = typed().size();
    EXPECT_EQ(run({"--fill-code"}), (Ran{"没有找到验证码\n", "", 0}));
    EXPECT_EQ(typed().size(), before);

    inbox({{"10086", 1, "您的话费余额 12.5 元"}, {"95588", 2, "【银行】验证码 482913，5 分钟内有效"}, {"old", 9, "验证码 777777"}});
    EXPECT_EQ(run({"--fill-code"}), (Ran{"已输入验证码 482913\n", "", 0}));
    ASSERT_EQ(typed().size(), before + 1);
    EXPECT_EQ(typed().back(), "text 482913");
}

}  // namespace
