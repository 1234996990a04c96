// The real binary and its daemon against a simulated phone whose service
// records and shell answers are hostile: a record that trickles in, a record
// of nothing but empty entries, an answer without end, millions of small
// records. Each word ends within its time with the cause and status 1, in
// bounded memory, and never reports a count it did not read.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <tuple>
#include <vector>

#include "support/cli_sim.hpp"
#include "support/peak_run.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class HostileRecords : public cli_sim::PhoneCli {
protected:
    struct Measured {
        peak_test::Ran ran;
        std::chrono::steady_clock::duration took;
    };
    Measured measured(std::vector<std::string> args) const {
        args.insert(args.begin(), VORN_CLIENT_BIN);
        const auto start = std::chrono::steady_clock::now();
        auto r = peak_test::run(args, env(), 120s);
        EXPECT_TRUE(r.started && !r.timed_out) << cli_sim::joined(args);
        return {std::move(r), std::chrono::steady_clock::now() - start};
    }
    void knob(const std::string& name, const std::string& rows) const { world.set(phone.serial, "knob:" + name, rows); }
    void no_knob(const std::string& name) const { world.clear(phone.serial, "knob:" + name); }
    // The phone's tool answers with the bytes, whatever it is asked: its
    // stand-in cats a file of the phone's own storage (uiautomator writes
    // it where it was told to), so nothing on the phone's side of the link
    // holds the answer in memory and the peak measured is the word's own.
    void answer(const std::string& tool, std::string_view bytes) const {
        std::ofstream(phone.tmp() / "answer", std::ios::binary) << bytes;
        const fs::path stand_in = phone.dir / "fs/system/bin" / tool;
        fs::remove(stand_in);  // a link to the simulated tools: never written through
        std::ofstream(stand_in) << (tool == "uiautomator" ? "#!/bin/sh\ncp /data/local/tmp/answer \"$2\"\n"
                                                            : "#!/bin/sh\ncat /data/local/tmp/answer\n");
        fs::permissions(stand_in, fs::perms::owner_all);
    }
    // The text again and again, up to about the size.
    static std::string repeated(std::string_view text, size_t size) {
        std::string out;
        out.reserve(size + text.size());
        while (out.size() < size) out += text;
        return out;
    }
};

const char* const RPC_WORDS[] = {"--caps", "--appops", "--sms-recent"};
constexpr uint8_t RPC_TYPES[] = {28, 29, 33};

}  // namespace

// The reply's header announces 16 MiB, then a byte comes every 4 s: each
// read is alive, the record never whole. Each word gives up at the record's
// deadline (5 s + 32 s) with the cause.
TEST_F(HostileRecords, ADrippingRecordEndsEachWordAtItsDeadline) {
    knob("drip", "rpc:28 4000\nrpc:29 4000\nrpc:33 4000\n");
    std::vector<std::future<Measured>> runs;
    for (const char* word : RPC_WORDS)
        runs.push_back(std::async(std::launch::async, [this, word] { return measured({word}); }));
    for (size_t i = 0; i < std::size(RPC_WORDS); ++i) {
        SCOPED_TRACE(RPC_WORDS[i]);
        const auto m = runs[i].get();
        EXPECT_EQ(m.ran.status, 1) << m.ran.out << m.ran.err;
        EXPECT_EQ(m.ran.out, "");
        EXPECT_NE(m.ran.err.find("手机的回答太慢："), std::string::npos) << m.ran.err;
        EXPECT_LT(m.took, 60s);
        EXPECT_LT(m.ran.peak_mib, 300);
        RecordProperty(std::string(RPC_WORDS[i]) + "_seconds",
                       std::to_string(std::chrono::duration_cast<std::chrono::seconds>(m.took).count()));
    }
}

// A whole record of 16 MiB that holds 8,388,607 empty entries is no list of
// them: nothing of it is printed, in little memory.
TEST_F(HostileRecords, ARecordOfEmptyEntriesIsRefusedWithItsCause) {
    const std::string causes[] = {"手机的回答太长：能力说明超过 1000 行，没有读下去\n",
                                  "手机的回答太长：权限使用记录超过 20000 个包或 200000 条 op，没有读下去\n",
                                  "手机的回答太长：要 5 条短信，回了超过 5 条，没有读下去\n"};
    for (size_t i = 0; i < std::size(RPC_WORDS); ++i) {
        SCOPED_TRACE(RPC_WORDS[i]);
        knob("flood", "rpc:" + std::to_string(RPC_TYPES[i]) + "\n");
        const auto m = measured({RPC_WORDS[i]});
        no_knob("flood");
        EXPECT_EQ(m.ran.status, 1);
        EXPECT_EQ(m.ran.out, "");
        EXPECT_EQ(m.ran.err, causes[i]);
        EXPECT_LT(m.ran.peak_mib, 300);
        RecordProperty(std::string(RPC_WORDS[i]) + "_mib", std::to_string(m.ran.peak_mib));
    }
    // Without the knob the same words answer.
    EXPECT_EQ(run({"--sms-recent"}).status, 0);
}

// An answer without end is cut at its bound, and the cut answer is the
// cause, never "0 controls" or "no such text on screen".
TEST_F(HostileRecords, AnAnswerCutAtItsBoundIsAFailureEverywhere) {
    const std::string ui_cause = "手机的回答太长：uiautomator 说了超过 64 MB 还没完，没有读下去";
    const std::string notice_cause = "手机的回答太长：dumpsys 说了超过 64 MB 还没完，没有读下去";
    struct Case {
        std::string endless;  // the knob's row
        std::vector<std::string> args;
        std::string cause;
    };
    const std::string ui = "^uiautomator dump\t<node text=\"x\" bounds=\"[0,0][1,1]\"/>\\n";
    const std::string notices = "^dumpsys notification\tNotificationRecord(0x1: pkg=a.b user=0)\\n";
    const Case cases[] = {
        {ui, {"--ui-dump"}, ui_cause},
        {ui, {"--ui-find", "OK"}, ui_cause},
        {ui, {"--json", "--ui-dump"}, ui_cause},
        {ui, {"--json", "--ui-find", "text=OK"}, ui_cause},
        {notices, {"--notifications"}, notice_cause},
        {notices, {"--json", "--notifications"}, notice_cause},
        // The largest bound: read where it lands, never into a copy twice its size.
        {"^screencap\tnot a picture, again and again ", {"--shot"}, "手机的回答太长：screencap 说了超过 256 MB 还没完，没有读下去"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(cli_sim::joined(c.args));
        knob("endless.tsv", c.endless + "\n");
        const auto m = measured(c.args);
        EXPECT_EQ(m.ran.status, 1) << m.ran.out << m.ran.err;
        if (c.args.front() == "--json") {
            EXPECT_NE(m.ran.out.find("\"ok\": false"), std::string::npos) << m.ran.out;
            EXPECT_NE(m.ran.out.find("\"message\": \"" + c.cause + "\""), std::string::npos) << m.ran.out;
        } else {
            EXPECT_EQ(m.ran.out, "");
            EXPECT_EQ(m.ran.err, c.cause + "\n");
        }
        EXPECT_LT(m.ran.peak_mib, 300);
        RecordProperty(cli_sim::joined(c.args), std::to_string(m.ran.peak_mib));
    }

    // The daemon answers the same.
    cli_sim::ServedDaemon daemon(env());
    ASSERT_GE(daemon.fd, 0) << daemon.why;
    for (const auto& [endless, command, cause] : {std::tuple{ui, "--ui-dump", ui_cause},
                                                  std::tuple{notices, "--notifications", notice_cause}}) {
        SCOPED_TRACE(command);
        knob("endless.tsv", endless + "\n");
        const std::string reply = daemon.ask(std::string(R"({"command": ")") + command + "\"}");
        EXPECT_NE(reply.find("\"ok\": false"), std::string::npos) << reply;
        EXPECT_NE(reply.find("\"code\": \"NO_ANSWER\""), std::string::npos) << reply;
        EXPECT_NE(reply.find(cause), std::string::npos) << reply;
    }
}

// Millions of small records just under the answer's bound are more than a
// screen, an inbox, a phone's notifications or its packages hold: refused
// once past that, in memory bounded by what the word shows.
TEST_F(HostileRecords, MillionsOfSmallRecordsAreRefusedInBoundedMemory) {
    struct Case {
        std::string tool;     // the phone tool that answers
        std::string record;   // repeated up to 60 MB
        std::vector<std::string> args;
        std::string cause;
    };
    const Case cases[] = {
        {"uiautomator", "<node text=\"a\" bounds=\"[0,0][1,1]\"/>\n", {"--ui-dump"},
         "手机的回答太长：uiautomator 说了超过 50000 个控件，没有读下去"},
        {"content", "Row: 0 address=1, body=b, date=1\n", {"--sms-codes"},
         "手机的回答太长：短信超过 10000 条，没有读下去"},
        {"content", "Row: 0 address=1, body=b, date=1\n", {"--json", "--sms-codes"},
         "手机的回答太长：短信超过 10000 条，没有读下去"},
        {"dumpsys", "NotificationRecord(0x1: pkg=a.b user=0)\n", {"--notifications"},
         "手机的回答太长：通知超过 20000 条，没有读下去"},
        {"pm", "package:/data/app/a.apk=com.a versionCode:1\n", {"--apps"},
         "手机的回答太长：pm 列出了超过 20000 个应用，没有读下去"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(cli_sim::joined(c.args));
        answer(c.tool, repeated(c.record, 60u << 20));
        const auto m = measured(c.args);
        EXPECT_EQ(m.ran.status, 1) << m.ran.out.substr(0, 500) << m.ran.err;
        if (c.args.front() == "--json") {
            EXPECT_NE(m.ran.out.find("\"message\": \"" + c.cause + "\""), std::string::npos) << m.ran.out.substr(0, 500);
        } else {
            EXPECT_EQ(m.ran.out, "");
            EXPECT_EQ(m.ran.err, c.cause + "\n");
        }
        EXPECT_LT(m.ran.peak_mib, 300);
        EXPECT_LT(m.took, 60s);
        RecordProperty(cli_sim::joined(c.args), std::to_string(m.ran.peak_mib));
    }
}

// The daemon meets an inbox answer of 16 MB of empty rows, and one that
// never comes: each request is answered with the cause, in bounded memory.
TEST_F(HostileRecords, TheDaemonRefusesARecordOfEmptyRowsAndOneThatNeverEnds) {
    cli_sim::ServedDaemon daemon(env());
    ASSERT_GE(daemon.fd, 0) << daemon.why;
    answer("content", repeated("Row: 0 address=, body=, date=0\n", 16u << 20));
    std::string reply = daemon.ask(R"({"command": "--sms-codes"})");
    EXPECT_NE(reply.find("\"ok\": false"), std::string::npos) << reply.substr(0, 500);
    EXPECT_NE(reply.find("手机的回答太长：短信超过 10000 条，没有读下去"), std::string::npos) << reply.substr(0, 500);

    knob("hang", "^shell content query");
    const auto start = std::chrono::steady_clock::now();
    reply = daemon.ask(R"({"command": "--sms-codes"})");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 40s);
    EXPECT_NE(reply.find("\"code\": \"NO_ANSWER\""), std::string::npos) << reply;
    no_knob("hang");

    // Its largest resident size over both.
    std::ifstream status("/proc/" + std::to_string(daemon.child->pid()) + "/status");
    double peak_mib = 0;
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) peak_mib = std::stod(line.substr(6)) / 1024.0;
    EXPECT_GT(peak_mib, 0);
    EXPECT_LT(peak_mib, 300);
    RecordProperty("daemon_mib", std::to_string(peak_mib));
}

// A phone's names and texts that would reorder or hide what a terminal shows
// come out as what they are, in every plain report: a file named
// "photo<U+202E>gpj.exe" never reads as "photoexe.jpg".
TEST_F(HostileRecords, DirectionAndZeroWidthCharactersAreShownEscaped) {
    const std::string rlo = "\u202E", isolate = "\u2066", zero_width = "\u200B", bom = "\uFEFF";
    fs::create_directories(phone.sdcard() / "Download");
    std::ofstream(phone.sdcard() / ("Download/photo" + rlo + "gpj.exe")) << "x";
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    std::ofstream(phone.state("sms.tsv")) << "1\t" << isolate << "10086\t" << now_ms - 60'000 << "\t1\t0\t验证码 4829"
                                          << zero_width << "13\n";
    std::ofstream(phone.state("notifications.tsv"))
        << "com.chat\ttag\t" << now_ms << "\t" << bom << "老板\t" << rlo << "txt.exe\t\n";
    std::ofstream(phone.state("ui.xml")) << "<hierarchy><node text=\"pay" << zero_width
                                         << "pal\" resource-id=\"a:id/b\" bounds=\"[0,0][10,10]\"/></hierarchy>";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {{"--files", "/sdcard/Download"}, {"photo\\u202egpj.exe"}},
        {{"--sms-recent"}, {"\\u206610086", "验证码 4829\\u200b13"}},
        {{"--sms-codes"}, {"\\u206610086"}},
        {{"--notifications"}, {"\\ufeff老板 · \\u202etxt.exe"}},
        {{"--ui-dump"}, {"pay\\u200bpal"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(cli_sim::joined(c.args));
        const auto r = run(c.args);
        EXPECT_EQ(r.status, 0) << r;
        for (const auto& s : c.shown) EXPECT_NE(r.out.find(s), std::string::npos) << r;
        for (const auto& raw : {rlo, isolate, zero_width, bom}) EXPECT_EQ(r.out.find(raw), std::string::npos) << r;
    }
}
