// The plain reports of the dual words, run through the real binary against
// the simulated phone without --json: their lines, widths and cuts, their
// failures, and that they need no automation switch and leave no audit.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

#include <fmt/format.h>

#include "base/helpers.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "media/shot.hpp"
#include "panel/health.hpp"
#include "support/cli_sim.hpp"

using cli_sim::Ran;
namespace fs = std::filesystem;

namespace {

class PlainReports : public cli_sim::PhoneCli {
protected:
    void set(const std::string& key, const std::string& value) { world.set(phone.serial, key, value); }
    fs::path data_dir() const { return settings.home() / ".local/share/android-vorn"; }

    static std::string pad(const std::string& text, size_t width) {
        size_t chars = 0;
        for (unsigned char c : text)
            if ((c & 0xC0) != 0x80) ++chars;
        return text + std::string(chars < width ? width - chars : 0, ' ');
    }
};

struct Case {
    std::vector<std::string> args;
    Ran expect;
};

void check_all(const std::vector<Case>& cases, const std::function<Ran(const std::vector<std::string>&)>& run) {
    for (const auto& c : cases) EXPECT_EQ(run(c.args), c.expect) << cli_sim::joined(c.args);
}

TEST_F(PlainReports, NeedNoAutomationSwitchAndLeaveNoAudit) {
    settings.write("[agent]\nenabled = false\n");
    const std::string health = health::sample(phone.serial).summary() + "\n";
    const auto run_ = [this](const std::vector<std::string>& a) { return run(a); };
    check_all({
                  {{"--health"}, {health, "", 0}},
                  // A dry run, a token or a display changes nothing here.
                  {{"--dry-run", "--health", "--confirm", "x", "--display=2"}, {health, "", 0}},
                  {{"--sms-codes"}, {"最近 5 分钟短信 0 条\n没有找到验证码\n", "", 0}},
                  {{"--json", "--health"}, {"", "agent 已在设置里关闭（[agent] enabled = false）：手机不接受外部程序驱动\n", 1}},
              },
              run_);
    // The service is up already: one line telling so, status 0.
    const Ran boot = run({"--boot"});
    EXPECT_EQ(boot.status, 0) << boot;
    EXPECT_EQ(std::count(boot.out.begin(), boot.out.end(), '\n'), 1) << boot;
    EXPECT_FALSE(fs::exists(data_dir() / "agent.log"));

    // With automation on, the report still leaves no audit record.
    settings.write("");
    EXPECT_EQ(run({"--health"}), (Ran{health, "", 0}));
    EXPECT_FALSE(fs::exists(data_dir() / "agent.log"));
}

TEST_F(PlainReports, ShotSavesIntoTheScreenshotFolder) {
    set("screen_size", "720x1600");
    const fs::path folder = settings.home() / "Pictures/android-vorn";
    const uint64_t before = stamp();
    const Ran r = run({"--shot"});
    const uint64_t after = stamp();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.out, m, std::regex("(.*/shot-(\\d+)\\.png) \\(720x1600\\)\n"))) << r;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(fs::path(m[1].str()).parent_path(), folder);
    EXPECT_GE(std::stoull(m[2]), before);
    EXPECT_LE(std::stoull(m[2]), after);
    auto saved = shot::load(m[1].str());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->width, 720u);
    EXPECT_EQ(saved->height, 1600u);

    const auto run_ = [this](const std::vector<std::string>& a) { return run(a); };
    check_all({
                  {{"--shot", "mine.png"}, {(folder / "mine.png").string() + " (720x1600)\n", "", 0}},
                  // A name stays in the folder; other kinds of picture cannot be written.
                  {{"--shot", "../out.png"}, {"", "保存失败：../out.png\n", 1}},
                  {{"--shot", (settings.home() / "abs.png").string()},
                   {"", "保存失败：" + (settings.home() / "abs.png").string() + "\n", 1}},
                  {{"--shot", "pic.jpg"}, {"", "保存失败：pic.jpg\n", 1}},
              },
              run_);
    EXPECT_TRUE(fs::exists(folder / "mine.png"));
    EXPECT_FALSE(fs::exists(settings.home() / "Pictures/out.png"));
    EXPECT_FALSE(fs::exists(settings.home() / "abs.png"));

    set("knob:shell.tsv", "screencap\t1\t\tno display\n");
    EXPECT_EQ(run({"--shot", "none.png"}), (Ran{"", "截图失败：手机没给回 PNG\n", 1}));
    EXPECT_FALSE(fs::exists(folder / "none.png"));
}

TEST_F(PlainReports, FilesListsTheFirstSixtyEntries) {
    const fs::path dir = phone.sdcard() / "many";
    fs::create_directories(dir / "sub");
    fs::permissions(dir / "sub", fs::perms(0755));
    for (int i = 0; i < 73; ++i) {
        const fs::path f = dir / fmt::format("f{:02}.txt", i);
        std::ofstream(f) << std::string(size_t(i) * 100, 'x');
        fs::permissions(f, fs::perms(0644));
    }
    fs::create_symlink("f00.txt", dir / "a-link");
    const Ran r = run({"--files", "/sdcard/many/"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    for (size_t at = 0; at < r.out.size();) {
        size_t nl = r.out.find('\n', at);
        lines.push_back(r.out.substr(at, nl - at));
        at = nl + 1;
    }
    ASSERT_EQ(lines.size(), 61u) << r.out;
    EXPECT_EQ(lines[0], "/sdcard/many（75 项）");
    const auto row = [](const std::string& kind, const std::string& size, const std::string& mode,
                        const std::string& path) {
        return "  " + pad(kind, 5) + " " + std::string(9 - size.size(), ' ') + size + "  " + mode + "  " + path;
    };
    // Folders first, then by name.
    EXPECT_EQ(lines[1], row("目录", "-", "755", "/sdcard/many/sub"));
    EXPECT_EQ(lines[2], row("链接", "7 B", "777", "/sdcard/many/a-link"));
    EXPECT_EQ(lines[3], row("文件", "0 B", "644", "/sdcard/many/f00.txt"));
    EXPECT_EQ(lines[13], row("文件", "1000 B", "644", "/sdcard/many/f10.txt"));
    EXPECT_EQ(lines[60], row("文件", "5.6 KB", "644", "/sdcard/many/f57.txt"));

    EXPECT_EQ(run({"--files", "/nope"}), (Ran{"", "找不到目录 /nope\n", 1}));
    const Ran top = run({"--files"});
    EXPECT_TRUE(top.out.starts_with("/sdcard（")) << top;
}

// A folder's name may hold a line feed, at its end too: it is listed, never
// taken for a missing folder, in the plain report (escaped) and in the
// JSON answer (exactly).
TEST_F(PlainReports, FilesListsAFolderWhoseNameHoldsALineFeed) {
    for (const std::string name : {"two\nlines", "ends\n"}) {
        SCOPED_TRACE(name);
        const fs::path dir = phone.sdcard() / name;
        fs::create_directories(dir);
        std::ofstream(dir / "in.txt") << "abc";
        fs::permissions(dir / "in.txt", fs::perms(0644));
        const std::string shown = "/sdcard/" + text::escaped(name);
        EXPECT_EQ(run({"--files", "/sdcard/" + name}),
                  (Ran{shown + "（1 项）\n  " + pad("文件", 5) + "       3 B  644  " + shown + "/in.txt\n", "", 0}));
        const Ran listed = run({"--files", "/sdcard/" + name, "--json"});
        ASSERT_EQ(listed.status, 0) << listed;
        auto v = json::parse(listed.out);
        ASSERT_TRUE(v.ok()) << listed.out;
        const json::Value* path = v->get("path");
        ASSERT_TRUE(path && path->as_string()) << listed.out;
        EXPECT_EQ(*path->as_string(), "/sdcard/" + name);
    }
}

TEST_F(PlainReports, UiDumpAndFindNameTheControls) {
    const std::string long_text = "这是一段很长很长的说明文字，超过了二十六个字符的宽度限制呢";
    std::ofstream(phone.state("ui.xml"))
        << R"(<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><hierarchy rotation="0">)"
        << R"(<node text="" resource-id="" content-desc="" bounds="[0,0][1080,2400]">)"
        << R"(<node text="确认付款？" resource-id="com.demo.pay:id/title" bounds="[60,900][1020,1000]" />)"
        << R"(<node text="" resource-id="com.demo.pay:id/avatar" bounds="[0,0][101,51]" />)"
        << R"(<node text=")" << long_text << R"(" resource-id="" />)"
        << R"(<node text="" resource-id="" content-desc="only a description" bounds="[1,1][3,3]" />)"
        << R"(<node text="two&#10;lines" resource-id="a/b/c" bounds="[-10,-10][-3,-3]" />)"
        << "</node></hierarchy>";
    const std::string dump = "控件 6 个\n"
                             "  " + pad("title", 14) + " " + pad("确认付款？", 28) + " 540,950\n" +
                             "  " + pad("avatar", 14) + " " + pad("", 28) + " 50,25\n" +
                             "  " + pad("-", 14) + " " + pad(one_line(long_text, 26), 28) + " 0,0\n" +
                             "  " + pad("c", 14) + " " + pad("two lines", 28) + " -6,-6\n";
    const auto run_ = [this](const std::vector<std::string>& a) { return run(a); };
    check_all({
                  {{"--ui-dump"}, {dump, "", 0}},
                  {{"--ui-find", "com.demo.pay:id/title"}, {"id=com.demo.pay:id/title → 540,950\n", "", 0}},
                  {{"--ui-find", "确认付款？"}, {"text=确认付款？ → 540,950\n", "", 0}},
                  // A "/" makes a resource id of it.
                  {{"--ui-find", "avatar/"}, {"", "屏幕上没有 id=avatar/\n", 1}},
                  // A node without bounds has no place to be found at.
                  {{"--ui-find", long_text}, {"", "屏幕上没有 text=" + long_text + "\n", 1}},
                  {{"--ui-find"}, {"", "用法：--ui-find <文字或 resource-id>\n", 1}},
              },
              run_);

    // A phone that answers nothing has no controls.
    set("knob:shell.tsv", "uiautomator\t1\t\tERROR: could not get idle state.\n");
    EXPECT_EQ(run({"--ui-dump"}), (Ran{"控件 0 个\n", "", 0}));
}

TEST_F(PlainReports, SmsCodesListFiveAndPickFromAll) {
    const uint64_t now_ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    const std::string long_body(60, 'y');
    {
        std::ofstream out(phone.state("sms.tsv"));
        // Eight inside the window, newest first by date; the only code is in the seventh.
        for (int i = 1; i <= 8; ++i) {
            const std::string body = i == 7 ? "您的验证码是 482913" : i == 2 ? long_body : i == 3 ? "two\\nlines" : "hello " + std::to_string(i);
            out << i << "\t1000" << i << '\t' << now_ms - uint64_t(i) * 20'000 << "\t1\t0\t" << body << '\n';
        }
        out << "9\told\t" << now_ms - 10 * 60'000 << "\t1\t0\t验证码 777777\n";
    }
    std::string expected = "最近 5 分钟短信 8 条\n";
    expected += "  10001  hello 1\n";
    expected += "  10002  " + one_line(long_body, 48) + "\n";
    expected += "  10003  two lines\n";
    expected += "  10004  hello 4\n";
    expected += "  10005  hello 5\n";
    expected += "验证码 482913（来自 10007）\n";
    EXPECT_EQ(run({"--sms-codes"}), (Ran{expected, "", 0}));
}

TEST_F(PlainReports, NotificationsListTwenty) {
    std::string rows;
    for (int i = 1; i <= 22; ++i) {
        const std::string text = i == 2 ? std::string(80, 'z') : "text " + std::to_string(i);
        rows += fmt::format("com.app{}\t\t{}\ttitle {}\t{}\t\n", i, 1700000000000 + i, i, text);
    }
    std::ofstream(phone.state("notifications.tsv")) << rows;
    const Ran r = run({"--notifications"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected = "通知 22 条\n";
    for (int i = 1; i <= 20; ++i) {
        const std::string text = i == 2 ? std::string(80, 'z') : "text " + std::to_string(i);
        expected += fmt::format("  [com.app{}] {}\n", i, one_line(fmt::format("title {} · {}", i, text), 70));
    }
    EXPECT_EQ(r.out, expected);

    std::ofstream(phone.state("notifications.tsv")) << "";
    EXPECT_EQ(run({"--notifications"}), (Ran{"通知 0 条\n", "", 0}));
}

}  // namespace

namespace {

// Every string anywhere in a JSON value.
void strings_of(const json::Value& v, std::vector<std::string>& out) {
    if (auto s = v.as_string()) out.push_back(*s);
    if (auto a = v.as_array())
        for (const auto& e : *a) strings_of(e, out);
    if (auto o = v.as_object())
        for (const auto& [name, e] : *o) strings_of(e, out);
}

// Names and texts from the phone reach a terminal with their control bytes
// escaped; the JSON answer carries them exactly.
TEST_F(PlainReports, PhoneTextReachesTheTerminalEscaped) {
    const std::string evil = "evil\x1b]0;pwned\x07.txt", two = "two\nlines.txt";
    for (const auto& name : {evil, two}) std::ofstream(phone.sdcard() / name) << "x";
    std::ofstream(phone.state("notifications.tsv")) << "com.evil\t\t1700000000000\tT\x1b[2J\tbody\x1b[31m\t\n";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {{"--files", "/sdcard"}, {"/sdcard/evil\\x1b]0;pwned\\x07.txt\n", "/sdcard/two\\nlines.txt\n"}},
        {{"--notifications"}, {"[com.evil] T\\x1b[2J · body\\x1b[31m\n"}},
    };
    for (const auto& c : cases) {
        const Ran r = run(c.args);
        EXPECT_EQ(r.status, 0) << r;
        for (const auto& s : c.shown) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
        EXPECT_EQ(r.out.find_first_of("\x1b\x07"), std::string::npos) << r.out;
    }
    const Ran listed = run({"--files", "/sdcard", "--json"});
    ASSERT_EQ(listed.status, 0) << listed;
    auto v = json::parse(listed.out);
    ASSERT_TRUE(v.ok()) << listed.out;
    std::vector<std::string> texts;
    strings_of(*v, texts);
    for (const auto& name : {evil, two})
        EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.ends_with("/" + name) || t == name; }))
            << listed.out;
}

// The one-line message of an automation word carries phone texts too: shown
// escaped without --json, exactly in the JSON answer.
TEST_F(PlainReports, AutomationMessagesShowPhoneTextsEscaped) {
    set("settings:system:evil", "\x1b]0;pwned\x07red\x1b[31m");
    EXPECT_EQ(run({"--setting-get", "system", "evil"}),
              (Ran{"system/evil = \\x1b]0;pwned\\x07red\\x1b[31m\n", "", 0}));
    const Ran as_json = run({"--setting-get", "system", "evil", "--json"});
    ASSERT_EQ(as_json.status, 0) << as_json;
    auto v = json::parse(as_json.out);
    ASSERT_TRUE(v.ok()) << as_json.out;
    EXPECT_EQ(*v->get("value")->as_string(), "\x1b]0;pwned\x07red\x1b[31m");
}

}  // namespace
