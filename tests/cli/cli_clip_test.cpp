// The clipboard words and the SMS code word of the real binary against the
// simulated phone: what a shell user sees, what reaches the phone, and the
// failures.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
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

    // What the binary wrote with its standard output on a terminal (a raw
    // one, so the bytes are the program's own).
    std::string on_terminal(const std::vector<std::string>& args) const {
        int master = -1, slave = -1;
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty: " << std::strerror(errno);
            return {};
        }
        termios raw{};
        ::tcgetattr(slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave, TCSANOW, &raw);
        // Everything the child needs is made before the fork.
        std::vector<std::string> argv_text{VORN_CLIENT_BIN};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<std::string> env_text;
        const auto extra = env();
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('=') + 1);
            bool replaced = false;
            for (const auto& x : extra) replaced = replaced || x.starts_with(name);
            if (!replaced) env_text.push_back(entry);
        }
        env_text.insert(env_text.end(), extra.begin(), extra.end());
        std::vector<char*> argv, envp;
        for (auto& a : argv_text) argv.push_back(a.data());
        for (auto& e : env_text) envp.push_back(e.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(null, 0);
            ::dup2(slave, 1);
            ::dup2(null, 2);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(slave);
        ::close(null);
        std::string got;
        char buf[4096];
        for (;;) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 60'000) <= 0) break;
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;  // EIO once the child's end is closed
            got.append(buf, size_t(n));
        }
        ::close(master);
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        return got;
    }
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

// Texts from the phone never reach the terminal as control sequences: the
// plain words show them escaped. The clipboard goes out as it is into a pipe,
// for the script that reads it, and escaped onto a terminal.
TEST_F(CliSms, PhoneTextsReachTheTerminalEscaped) {
    inbox({{"\x1b[31mBANK\x1b[0m", 1, "a\x1b[2Jb\\nc\xc2\x9b" "1md\x07"}, {"1065\x1b]0;t\x07", 2, "plain"}});
    const auto sms = run({"--sms-recent"});
    EXPECT_EQ(sms.status, 0) << sms;
    for (std::string_view raw : {"\x1b", "\x07", "\xc2\x9b"}) EXPECT_EQ(sms.out.find(raw), std::string::npos) << sms;
    EXPECT_NE(sms.out.find("  \\x1b[31mBANK\\x1b[0m  a\\x1b[2Jb\\nc\\u009b1md\\x07\n"), std::string::npos) << sms;
    EXPECT_NE(sms.out.find("  1065\\x1b]0;t\\x07  plain\n"), std::string::npos) << sms;
    EXPECT_EQ(std::count(sms.out.begin(), sms.out.end(), '\n'), 2) << sms;

    struct Case {
        std::string clipboard;
        std::string on_terminal;
    };
    const Case cases[] = {
        {"\x1b]0;pwned\x07title", "\\x1b]0;pwned\\x07title"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"bad \xff\xfe utf8", "bad \\xff\\xfe utf8"},
        {"\xc2\x9b" "31m c1", "\\u009b31m c1"},
        // Lines stay lines; a carriage return could overwrite one.
        {"one\ntwo\rthree", "one\ntwo\\rthree"},
        {"你好 world", "你好 world"},
    };
    for (const auto& c : cases) {
        std::ofstream(phone.state("clipboard.txt"), std::ios::binary | std::ios::trunc) << c.clipboard;
        EXPECT_EQ(run({"--clip-get"}), (Ran{c.clipboard + "\n", "", 0})) << c.on_terminal;
        EXPECT_EQ(on_terminal({"--clip-get"}), c.on_terminal + "\n") << c.on_terminal;
    }
}

}  // namespace
