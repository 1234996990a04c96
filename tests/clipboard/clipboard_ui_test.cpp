// The clipboard in the desktop: sync both ways against a simulated phone
// through the real handlers, the paste guard, the switch, manual reads, the
// history actions and its file, SMS codes; and the clipboard tab's view.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/handlers.hpp"
#include "app/view.hpp"
#include "base/config.hpp"
#include "base/helpers.hpp"
#include "clipboard/clip.hpp"
#include "clipboard/ui/clip_tab.hpp"
#include "gui/testing.hpp"
#include "support/app_driver.hpp"
#include "support/element_tree.hpp"
#include "support/session_sim.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clipboard_log::Entry;
using clipboard_log::Source;
using Text = std::optional<std::string>;

namespace {

App fresh_app() { return App::make_default(StartSwitches{}, Clock::now()); }

// A desktop with a simulated Wi-Fi phone whose session service runs.
class ClipboardDesk : public session_test::SessionSim {
protected:
    App app = fresh_app();
    apptest::Driver desk{app};

    void SetUp() override {
        SessionSim::SetUp();
        app.serial = phone.serial;
        app.clip_sync = true;
    }

    void set_phone_clip(const std::string& text) {
        std::ofstream(phone.dir / "state/clipboard.txt", std::ios::binary) << text;
    }
    std::string phone_clip() { return state("clipboard.txt"); }
    size_t rpc_count(const std::string& type) {
        size_t n = 0;
        for (const auto& line : log("rpc")) n += line == type;
        return n;
    }
    void poll() {
        desk.send(msg::ClipTick{});
        ASSERT_TRUE(desk.settle());
    }
};

constexpr const char* CLIP_SET = "7";

}  // namespace

TEST_F(ClipboardDesk, APhoneTextReachesTheComputerInOnePollAndNeverComesBack) {
    desk.pc_clipboard = "电脑上原来的字";
    set_phone_clip("手机上复制的字");
    const auto before = Clock::now();
    poll();

    EXPECT_GE(app.clip_polled_at, before);
    EXPECT_EQ(desk.pc_writes, std::vector<std::string>{"手机上复制的字"});
    EXPECT_EQ(desk.pc_clipboard, "手机上复制的字");
    EXPECT_EQ(app.clip_read_pc, "手机上复制的字");
    EXPECT_EQ(app.notice, "手机 → 电脑：文本");
    ASSERT_FALSE(app.clip_log.empty());
    EXPECT_EQ(app.clip_log.front().text, "手机上复制的字");
    EXPECT_EQ(app.clip_log.front().source, Source::Phone);
    ASSERT_TRUE(app.clip_flow_at);
    EXPECT_EQ(app.clip_flow_at->direction, clipsync::Direction::ToPc);

    // Later polls see both sides equal: nothing is written either way.
    const size_t sets = rpc_count(CLIP_SET);
    for (int i = 0; i < 3; ++i) poll();
    EXPECT_EQ(desk.pc_writes.size(), 1u);
    EXPECT_EQ(rpc_count(CLIP_SET), sets);
    EXPECT_EQ(phone_clip(), "手机上复制的字");
    EXPECT_EQ(app.clip_log.size(), 1u);
}

TEST_F(ClipboardDesk, AComputerTextReachesThePhoneInOnePollAndNeverComesBack) {
    desk.pc_clipboard = "https://example.org/a?b=1";
    poll();

    EXPECT_EQ(phone_clip(), "https://example.org/a?b=1");
    const auto written = desk.handled_of<msg::PhoneClipWritten>();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(written[0].ok);
    EXPECT_EQ(app.notice, "已写入手机剪贴板");
    EXPECT_EQ(app.clip_read_phone, "https://example.org/a?b=1");
    ASSERT_FALSE(app.clip_log.empty());
    EXPECT_EQ(app.clip_log.front().source, Source::Pc);
    EXPECT_EQ(app.clip_log.front().kind, clipkind::Kind::Url);
    ASSERT_TRUE(app.clip_flow_at);
    EXPECT_EQ(app.clip_flow_at->direction, clipsync::Direction::ToPhone);
    EXPECT_FALSE(app.clip_flow_at->failed);

    const size_t sets = rpc_count(CLIP_SET);
    for (int i = 0; i < 3; ++i) poll();
    EXPECT_TRUE(desk.pc_writes.empty());
    EXPECT_EQ(rpc_count(CLIP_SET), sets);
}

TEST_F(ClipboardDesk, ThePasteOfOurOwnTextIsNotCarriedToTheComputer) {
    desk.pc_clipboard = "原来的";
    set_phone_clip("原来的");
    poll();
    ASSERT_TRUE(clip::write_for_paste(phone.serial, "为粘贴放上去的"));
    ASSERT_EQ(phone_clip(), "为粘贴放上去的");

    poll();
    EXPECT_TRUE(desk.pc_writes.empty());
    EXPECT_EQ(app.clip_last_phone, "为粘贴放上去的");
    EXPECT_FALSE(clip::claim_injected(std::string("为粘贴放上去的"))) << "the mark is used up";
    poll();
    EXPECT_TRUE(desk.pc_writes.empty());
    EXPECT_EQ(desk.pc_clipboard, "原来的");
}

TEST_F(ClipboardDesk, TheSwitchIsSavedForgetsWhatItSawAndPollsAtOnceWhenOn) {
    app.clip_last_pc = "a";
    app.clip_last_phone = "b";
    desk.send(msg::ToggleClipSync{});
    EXPECT_FALSE(app.clip_sync);
    EXPECT_FALSE(config::get().clip_sync);
    EXPECT_EQ(app.notice, "剪贴板自动互通已关闭");
    EXPECT_FALSE(app.clip_last_pc);
    EXPECT_FALSE(app.clip_last_phone);
    EXPECT_FALSE(config::reload().clip_sync) << "the settings file keeps the switch";

    // Off: the tick's message does nothing at all.
    const auto polled = app.clip_polled_at;
    desk.send(msg::ClipTick{});
    EXPECT_EQ(app.clip_polled_at, polled);
    EXPECT_TRUE(desk.window_requests.empty());

    desk.pc_clipboard = "开关打开以后";
    desk.send(msg::ToggleClipSync{});
    EXPECT_TRUE(app.clip_sync);
    EXPECT_EQ(desk.handled_of<msg::ClipTick>().size(), 2u) << "switching on polls at once";
    ASSERT_TRUE(desk.settle());
    EXPECT_EQ(phone_clip(), "开关打开以后");
}

TEST_F(ClipboardDesk, AFailedPhoneWriteMarksTheFlowFailedAndKeepsTheEntry) {
    std::ofstream(phone.dir / "knobs/malformed") << "rpc:7\n";
    std::ofstream(phone.dir / "knobs/clip") << "all unavailable\n";
    desk.send(msg::WritePhoneClip{"写不进去"});
    EXPECT_EQ(app.notice, "正在写入手机剪贴板（4 字）…");
    ASSERT_TRUE(desk.settle());
    EXPECT_EQ(app.notice, "写入手机剪贴板失败");
    ASSERT_TRUE(app.clip_flow_at);
    EXPECT_TRUE(app.clip_flow_at->failed);
    ASSERT_FALSE(app.clip_log.empty());
    EXPECT_EQ(app.clip_log.front().text, "写不进去");

    // The tab shows the failure in red on the computer tile.
    const auto card = cliptab::sync_card(true, true, app.clip_flow_at, clipsync::Clock::now());
    EXPECT_EQ(card.status, "写入手机失败");
    EXPECT_EQ(card.pc, cliptab::Tile::Failed);
}

TEST_F(ClipboardDesk, AServiceThatRefusesStillGetsTheTextThroughTheTool) {
    std::ofstream(phone.dir / "knobs/malformed") << "rpc:7\n";
    desk.send(msg::WritePhoneClip{"走工具"});
    ASSERT_TRUE(desk.settle());
    EXPECT_EQ(app.notice, "已写入手机剪贴板");
    EXPECT_EQ(phone_clip(), "走工具");
}

TEST_F(ClipboardDesk, ManualReadsTellWhatEachSideHolds) {
    app.clip_sync = false;
    struct Case {
        Text pc, phone;
        std::string notice;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "两侧剪贴板都是空的"},
        {"电脑", std::nullopt, "手机剪贴板是空的"},
        {std::nullopt, "手机", "电脑剪贴板是空的"},
        {"同样", "同样", "两侧剪贴板一致"},
        {"电脑", "手机", "已读取两侧剪贴板"},
    };
    for (const auto& c : cases) {
        desk.pc_clipboard = c.pc;
        if (c.phone) set_phone_clip(*c.phone);
        else fs::remove(phone.dir / "state/clipboard.txt");
        desk.send(msg::PollClipboards{});
        EXPECT_EQ(app.notice, "正在读两侧剪贴板…");
        ASSERT_TRUE(desk.settle());
        EXPECT_EQ(app.notice, c.notice) << c.pc.value_or("-") << " / " << c.phone.value_or("-");
        EXPECT_EQ(app.clip_read_pc, c.pc);
        EXPECT_EQ(app.clip_read_phone, c.phone);
        if (c.phone) EXPECT_EQ(app.clip_log.front().text, *c.phone);
    }
    EXPECT_TRUE(desk.pc_writes.empty()) << "no sync while the switch is off";

    // With sync on, equal texts decide no step.
    app.clip_sync = true;
    desk.pc_clipboard = "同样";
    set_phone_clip("同样");
    desk.send(msg::PollClipboards{});
    ASSERT_TRUE(desk.settle());
    EXPECT_EQ(app.notice, "两侧剪贴板一致");
    EXPECT_TRUE(desk.pc_writes.empty());
}

TEST_F(ClipboardDesk, TheTabsButtonsMoveTextsBetweenTheSides) {
    // "→ 手机": the computer text goes to the phone.
    desk.pc_clipboard = "给手机";
    desk.send(msg::SendPcClipboard{});
    ASSERT_TRUE(desk.settle());
    EXPECT_EQ(phone_clip(), "给手机");
    EXPECT_EQ(app.clip_read_pc, "给手机");

    // A blank computer clipboard is reported, not sent.
    desk.pc_clipboard = "  \n";
    desk.send(msg::SendPcClipboard{});
    ASSERT_TRUE(desk.settle());
    EXPECT_EQ(app.notice, "电脑剪贴板是空的");
    EXPECT_EQ(phone_clip(), "给手机");

    // "→ 电脑": the phone text last read goes to the computer.
    app.clip_read_phone.reset();
    desk.send(msg::CopyPhoneClip{});
    EXPECT_EQ(app.notice, "手机剪贴板是空的");
    app.clip_read_phone = "给电脑";
    desk.send(msg::CopyPhoneClip{});
    ASSERT_TRUE(desk.settle());
    EXPECT_EQ(desk.pc_clipboard, "给电脑");
    EXPECT_EQ(app.clip_log.front().source, Source::Phone);

    // History rows: a phone entry sent back to the phone keeps its source.
    desk.send(msg::ClipLogToPhone{"给电脑"});
    EXPECT_EQ(app.notice, "正在写入手机剪贴板（3 字）…");
    ASSERT_TRUE(desk.settle());
    EXPECT_EQ(phone_clip(), "给电脑");
    EXPECT_EQ(app.clip_log.front().text, "给电脑");
    EXPECT_EQ(app.clip_log.front().source, Source::Phone);
    EXPECT_EQ(app.clip_flow_at->direction, clipsync::Direction::ToPhone);

    desk.send(msg::ClipLogCopy{"给手机"});
    ASSERT_TRUE(desk.settle());
    EXPECT_EQ(desk.pc_clipboard, "给手机");
    EXPECT_EQ(app.clip_log.front().text, "给手机");
    EXPECT_EQ(app.clip_log.front().source, Source::Pc);
    EXPECT_EQ(app.clip_flow_at->direction, clipsync::Direction::ToPc);
}

TEST_F(ClipboardDesk, SmsCodesAreReadFilledAndCopied) {
    const uint64_t now_ms = stamp() * 1000;
    std::ofstream(phone.dir / "state/sms.tsv")
        << "1\t10690000\t" << now_ms - 5000 << "\t1\t0\t【银行】您的验证码是 482913，5 分钟内有效\n"
        << "2\t95588\t" << now_ms - 20000 << "\t1\t0\t尾号 1234 的卡消费 88 元\n";
    desk.send(msg::ReadSmsCode{});
    EXPECT_EQ(app.notice, "正在读最近 5 分钟的短信…");
    ASSERT_TRUE(desk.settle());
    EXPECT_EQ(app.notice, "验证码 482913（来自 10690000）");
    ASSERT_TRUE(app.tools_pair);
    EXPECT_EQ(app.tools_pair->first, "482913");

    desk.send(msg::FillCode{"482913"});
    EXPECT_EQ(app.notice, "已把 482913 打进当前窗口");
    ASSERT_TRUE(desk.settle());
    const auto input = log("input");
    ASSERT_FALSE(input.empty());
    EXPECT_EQ(input.back(), "text 482913");

    desk.send(msg::CopyToPc{"482913"});
    EXPECT_EQ(desk.pc_clipboard, "482913");
    EXPECT_EQ(app.clip_log.size(), 0u) << "a copied code is no history entry";

    fs::remove(phone.dir / "state/sms.tsv");
    desk.send(msg::ReadSmsCode{});
    ASSERT_TRUE(desk.settle());
    EXPECT_EQ(app.notice, "最近 5 分钟没有带验证码的短信");
    EXPECT_FALSE(app.tools_pair);
}

// ---- without a phone ------------------------------------------------------------

namespace {

class ClipboardAlone : public ::testing::Test {
protected:
    session_test::SettingsScope settings;
    App app = fresh_app();
    apptest::Driver desk{app};
};

Entry entry(std::string text, uint64_t time, bool pinned = false, Source source = Source::Pc) {
    return Entry{text, time, pinned, source, clipkind::classify(text)};
}

}  // namespace

TEST_F(ClipboardAlone, WithoutAPhoneOnlyTheComputerSideIsRead) {
    struct Case {
        Text pc;
        std::string notice;
    };
    const Case cases[] = {{"abc", "电脑剪贴板 3 字"}, {std::nullopt, "电脑剪贴板是空的"}, {"", "电脑剪贴板是空的"}};
    for (const auto& c : cases) {
        desk.pc_clipboard = c.pc;
        desk.send(msg::PollClipboards{});
        EXPECT_EQ(app.notice, c.notice);
        EXPECT_EQ(app.clip_read_pc, c.pc && !c.pc->empty() ? c.pc : std::nullopt);
    }
    EXPECT_TRUE(desk.settle());

    desk.send(msg::SendPcClipboard{});
    EXPECT_EQ(app.notice, "还没有连接的手机");
    desk.send(msg::ClipLogToPhone{"x"});
    EXPECT_EQ(app.notice, "还没有连接的手机");
    EXPECT_TRUE(app.clip_log.empty());

    // Nothing at all: no SMS read, no typing, no phone write, no poll.
    app.notice.clear();
    desk.send(msg::ReadSmsCode{});
    desk.send(msg::FillCode{"123456"});
    desk.send(msg::WritePhoneClip{"x"});
    desk.send(msg::ClipTick{});
    EXPECT_EQ(app.notice, "");
    EXPECT_EQ(desk.jobs_started, 0u);

    // A step towards a phone that was left meanwhile does nothing.
    EXPECT_TRUE(app.apply_clip_step({clipsync::Step::ToPhone, "x"}).empty());
    EXPECT_TRUE(app.clip_log.empty());
}

TEST_F(ClipboardAlone, HistoryActionsRewriteThePrivateFile) {
    const fs::path file = settings.home() / ".android-vorn/clipboard.log";
    app.clip_log = {entry("b", 20), entry("a", 10, true)};

    desk.send(msg::ClipPin{"不在列表里"});
    ASSERT_TRUE(desk.settle());
    ASSERT_TRUE(fs::exists(file)) << "the file is written even when nothing matched";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(clipboard_log::load(), app.clip_log);

    desk.send(msg::ClipPin{"b"});
    app.clip_log_page = 3;
    desk.send(msg::ClipLogAction{});
    EXPECT_EQ(app.notice, "已清空未固定的条目");
    EXPECT_EQ(app.clip_log_page, 0u);
    ASSERT_TRUE(desk.settle());
    EXPECT_EQ(app.clip_log.size(), 2u) << "both pinned now";
    EXPECT_EQ(clipboard_log::load(), app.clip_log);

    desk.send(msg::ClipPin{"b"});
    desk.send(msg::ClipLogAction{});
    ASSERT_TRUE(desk.settle());
    EXPECT_EQ(clipboard_log::load(), (std::vector<Entry>{entry("a", 10, true)}));
}

TEST_F(ClipboardAlone, SavesRunningOutOfOrderLeaveTheNewestHistory) {
    // Many records in a row, their saves on parallel jobs: the file ends as the last list.
    for (int i = 0; i < 40; ++i) desk.send(msg::ClipLogCopy{"text " + std::to_string(i)});
    ASSERT_TRUE(desk.settle());
    EXPECT_EQ(clipboard_log::load(), app.clip_log);
    EXPECT_EQ(app.clip_log.front().text, "text 39");
}

TEST_F(ClipboardAlone, TheHistoryFileSurvivesAKillDuringAWrite) {
    const fs::path file = settings.home() / ".android-vorn/clipboard.log";
    std::vector<Entry> small{entry("短的", 1)}, large;
    for (int i = 0; i < 200; ++i) large.push_back(entry(std::string(300, char('a' + i % 26)) + std::to_string(i), i));
    clipboard_log::save(small);

    std::mt19937 random(7);
    for (int round = 0; round < 12; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;) {
                clipboard_log::save(large);
                clipboard_log::save(small);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 20000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        const auto loaded = clipboard_log::load();
        EXPECT_TRUE(loaded == small || loaded == large) << "round " << round << ": " << loaded.size() << " entries";
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST_F(ClipboardAlone, TheNoticeCentreOpensOnNotificationsAndClosesAgain) {
    app.power_menu_open = true;
    desk.send(msg::ToggleNoticeCentre{});
    EXPECT_EQ(app.panel_tab, std::optional<uint8_t>(0));
    EXPECT_FALSE(app.power_menu_open);
    EXPECT_FALSE(app.panel_flag);
    EXPECT_LE(app.notice_at, Clock::now() - 29s);
    desk.send(msg::ToggleNoticeCentre{});
    EXPECT_FALSE(app.panel_tab);
}

TEST_F(ClipboardAlone, TheCodesLastValueFollowsEveryResult) {
    desk.send(msg::CodeReady{std::pair<std::string, std::string>{"1234", "106"}});
    EXPECT_EQ(app.notice, "验证码 1234（来自 106）");
    EXPECT_TRUE(app.tools_pair);
    desk.send(msg::CodeReady{std::nullopt});
    EXPECT_EQ(app.notice, "最近 5 分钟没有带验证码的短信");
    EXPECT_FALSE(app.tools_pair);
}

// ---- the tab -------------------------------------------------------------------------

namespace {

std::vector<Entry> entries(int n) {
    std::vector<Entry> out;
    for (int i = 0; i < n; ++i) out.push_back(entry("条目 " + std::to_string(i), 1000 + i));
    return out;
}

std::vector<elemtest::Button> pagers(const gui::Element& tab) {
    std::vector<elemtest::Button> out;
    for (auto& b : elemtest::buttons(tab))
        if (b.label() == gui::utf8(cliptab::PREV_GLYPH) || b.label() == gui::utf8(cliptab::NEXT_GLYPH))
            out.push_back(b);
    return out;
}

}  // namespace

TEST_F(ClipboardAlone, ThePagerShowsTenEntriesAPage) {
    struct Case {
        int entries;
        size_t stored_page;
        size_t pagers;  // pager rows shown
        std::string label;
        size_t rows;
        bool prev, next;
    };
    const Case cases[] = {
        {0, 0, 0, "", 0, false, false},        {10, 0, 0, "", 10, false, false},
        {11, 0, 2, "第 1 / 2 页", 10, false, true}, {11, 1, 2, "第 2 / 2 页", 1, true, false},
        {11, 7, 2, "第 2 / 2 页", 1, true, false},  {25, 1, 2, "第 2 / 3 页", 10, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.entries << " entries, page " << c.stored_page);
        app.clip_log = entries(c.entries);
        app.clip_log_page = c.stored_page;
        const gui::Element tab = view_clipboard_tab(app);
        EXPECT_EQ(elemtest::count_text(tab, fmt::format("历史 · {}", c.entries)), 1u);
        EXPECT_EQ(elemtest::count_text(tab, "复制"), c.rows);
        EXPECT_EQ(elemtest::count_text(tab, "还没有记录：打开上面的开关，或在任一侧复制一次"), c.entries == 0 ? 1u : 0u);
        if (!c.pagers) {
            EXPECT_TRUE(pagers(tab).empty());
            continue;
        }
        EXPECT_EQ(elemtest::count_text(tab, c.label), c.pagers);
        const auto arrows = pagers(tab);
        ASSERT_EQ(arrows.size(), 2 * c.pagers);
        for (size_t i = 0; i < arrows.size(); i += 2) {
            EXPECT_EQ(arrows[i].enabled, c.prev);
            EXPECT_EQ(arrows[i].message.has_value(), c.prev);
            EXPECT_EQ(arrows[i + 1].enabled, c.next);
            if (c.next) EXPECT_TRUE(msg::holds<msg::ClipPageNext>(*arrows[i + 1].message));
            if (c.prev) EXPECT_TRUE(msg::holds<msg::ClipPagePrev>(*arrows[i].message));
        }
    }
}

TEST_F(ClipboardAlone, PinnedEntriesComeFirstNewestFirst) {
    const std::vector<Entry> history = {entry("新", 50), entry("旧的固定", 1, true), entry("中", 30),
                                        entry("新的固定", 40, true), entry("同时 A", 30)};
    std::vector<std::string> order;
    for (const auto* e : cliptab::history_order(history)) order.push_back(e->text);
    EXPECT_EQ(order, (std::vector<std::string>{"新的固定", "旧的固定", "新", "中", "同时 A"}));

    app.clip_log = history;
    const gui::Element tab = view_clipboard_tab(app);
    const auto rows = elemtest::buttons(tab);
    std::vector<std::string> pins;
    for (const auto& b : rows)
        if (b.label() == "固定" || b.label() == "取消固定") pins.push_back(b.label());
    EXPECT_EQ(pins, (std::vector<std::string>{"取消固定", "取消固定", "固定", "固定", "固定"}));
    auto copy = elemtest::button(tab, "复制");
    ASSERT_TRUE(copy && copy->message);
    EXPECT_EQ(msg::get<msg::ClipLogCopy>(*copy->message).text, "新的固定");
}

TEST_F(ClipboardAlone, APageOfTheOrderIsThatPartOfTheWholeOrder) {
    // Pinned ones scattered, many equal times: every page cut from the order
    // matches the same places of the whole order.
    std::vector<Entry> history;
    for (int i = 0; i < 47; ++i) history.push_back(entry(fmt::format("第 {} 条", i), uint64_t(i % 5), i % 7 == 3));
    const auto whole = cliptab::history_order(history);
    ASSERT_EQ(whole.size(), history.size());
    for (size_t from = 0; from < history.size(); from += clipboard_log::PAGE_SIZE) {
        const size_t to = from + clipboard_log::PAGE_SIZE;
        const auto page = cliptab::history_slice(history, from, to);
        const std::vector<const Entry*> want(whole.begin() + std::ptrdiff_t(from),
                                             whole.begin() + std::ptrdiff_t(std::min(to, whole.size())));
        EXPECT_EQ(page, want) << "page from " << from;
    }
    EXPECT_TRUE(cliptab::history_slice(history, 50, 60).empty());
}

TEST_F(ClipboardAlone, ALongHistoryFileLoadsWhatTheListKeeps) {
    // 10,000 lines, newest first, every thousandth pinned: the list keeps the
    // 200 newest unpinned entries and every pinned one, in file order.
    std::vector<Entry> file, kept;
    for (int i = 0; i < 10000; ++i) {
        file.push_back(entry(fmt::format("条目 {}", i), uint64_t(20000 - i), i % 1000 == 999));
        if (i < 200 || i % 1000 == 999) kept.push_back(file.back());
    }
    clipboard_log::save(file);
    EXPECT_EQ(clipboard_log::load(), kept);
    App started = fresh_app();
    EXPECT_EQ(started.clip_log, kept);

    // A new text then drops the oldest unpinned entry, and the file follows.
    apptest::Driver d{started};
    d.send(msg::ClipLogCopy{"新的"});
    ASSERT_TRUE(d.settle());
    ASSERT_EQ(started.clip_log.size(), kept.size());
    EXPECT_EQ(started.clip_log.front().text, "新的");
    EXPECT_EQ(std::count_if(started.clip_log.begin(), started.clip_log.end(), [](const Entry& e) { return e.pinned; }), 10);
    EXPECT_EQ(clipboard_log::load(), started.clip_log);
}

TEST_F(ClipboardAlone, SideRowsShowTheKindOrEmptyAndAlwaysAct) {
    struct Case {
        Text text;
        std::string shown;
        std::optional<std::string> kind;
    };
    const Case cases[] = {
        {std::nullopt, "（空）", std::nullopt},
        {"   \n ", "（空）", std::nullopt},
        {"13800138000", "13800138000", "· 电话"},
        {"一段很长很长的文字，一段很长很长的文字，一段很长很长的文字", "一段很长很长的文字，一段很长很长的文字，一段很长…", "· 文本"},
    };
    for (const auto& c : cases) {
        const gui::Element row = cliptab::clip_side_row("手机剪贴板", c.text, "→ 电脑", msg::CopyPhoneClip{});
        EXPECT_EQ(elemtest::count_text(row, c.shown), 1u) << c.shown;
        if (c.kind) EXPECT_EQ(elemtest::count_text(row, *c.kind), 1u);
        EXPECT_EQ(elemtest::count_text(row, gui::utf8(cliptab::EMPTY_GLYPH)), c.kind ? 0u : 1u);
        auto action = elemtest::button(row, "→ 电脑");
        ASSERT_TRUE(action && action->message);
        EXPECT_TRUE(action->enabled);
        EXPECT_TRUE(msg::holds<msg::CopyPhoneClip>(*action->message));
    }
}

TEST(ClipboardTab, TheSyncCardFollowsSwitchPhoneAndFlow) {
    using cliptab::Tile;
    using cliptab::Tone;
    using clipsync::Direction;
    const auto now = clipsync::Clock::now();
    auto flow = [&](Direction d, bool failed, double age_s, clipkind::Kind kind = clipkind::Kind::Url) {
        return std::optional<clipsync::Flow>(clipsync::Flow{
            now - std::chrono::duration_cast<clipsync::Clock::duration>(std::chrono::duration<double>(age_s)), d, failed,
            kind});
    };
    struct Case {
        bool on, phone;
        std::optional<clipsync::Flow> flow;
        std::string status;
        Tone tone;
        Tile phone_tile, pc_tile;
    };
    const Case cases[] = {
        {false, true, std::nullopt, "互通已关闭", Tone::Muted, Tile::Idle, Tile::Idle},
        {true, false, std::nullopt, "手机未连接", Tone::Muted, Tile::Idle, Tile::Idle},
        {true, true, std::nullopt, "待命 · 每 0.7 秒比对两侧", Tone::Muted, Tile::Idle, Tile::Idle},
        {true, true, flow(Direction::ToPc, false, 0.5), "手机 → 电脑 · 链接", Tone::Accent, Tile::Sending, Tile::Receiving},
        {true, true, flow(Direction::ToPhone, false, 2.9, clipkind::Kind::Text), "电脑 → 手机 · 文本", Tone::Accent,
         Tile::Receiving, Tile::Sending},
        {true, true, flow(Direction::ToPhone, true, 1), "写入手机失败", Tone::Failure, Tile::Idle, Tile::Failed},
        {true, true, flow(Direction::ToPc, true, 1), "写入手机失败", Tone::Failure, Tile::Idle, Tile::Failed},
        {true, true, flow(Direction::ToPc, false, 3.0), "待命 · 每 0.7 秒比对两侧", Tone::Muted, Tile::Idle, Tile::Idle},
        {false, false, flow(Direction::ToPhone, true, 3.5), "互通已关闭", Tone::Muted, Tile::Idle, Tile::Idle},
    };
    for (const auto& c : cases) {
        const auto card = cliptab::sync_card(c.on, c.phone, c.flow, now);
        EXPECT_EQ(card.status, c.status);
        EXPECT_EQ(card.tone, c.tone) << c.status;
        EXPECT_EQ(card.phone, c.phone_tile) << c.status;
        EXPECT_EQ(card.pc, c.pc_tile) << c.status;
        EXPECT_EQ(card.running, c.tone != Tone::Muted);
    }
}

TEST(ClipboardTab, TilesAndKindsTakeTheirColours) {
    using cliptab::Tile;
    const ThemePalette& t = palette_at(0);
    struct TileCase {
        Tile tile;
        Rgba glyph, background;
        std::optional<Rgba> border;
    };
    const TileCase tiles[] = {
        {Tile::Idle, t.muted, t.muted.with_alpha(0.1f), std::nullopt},
        {Tile::Sending, t.accent, t.accent.with_alpha(0.12f), std::nullopt},
        {Tile::Receiving, t.accent, t.accent.with_alpha(0.22f), t.accent.with_alpha(0.5f)},
        {Tile::Failed, {0.96f, 0.42f, 0.4f, 1}, {0.96f, 0.42f, 0.4f, 0.16f}, Rgba{0.96f, 0.42f, 0.4f, 0.5f}},
    };
    for (const auto& c : tiles)
        EXPECT_EQ(cliptab::tile_look(c.tile, t), (cliptab::TileLook{c.glyph, c.background, c.border}))
            << int(c.tile);

    struct KindCase {
        clipkind::Kind kind;
        uint32_t glyph;
        Rgba bright;
    };
    using K = clipkind::Kind;
    const KindCase kinds[] = {
        {K::Url, 0xE108, {0.36f, 0.72f, 1.0f, 1}},   {K::Mail, 0xE113, {0.72f, 0.6f, 1.0f, 1}},
        {K::Phone, 0xE137, {0.42f, 0.86f, 0.62f, 1}}, {K::Number, 0xE0F3, {0.4f, 0.84f, 0.86f, 1}},
        {K::Code, 0xE097, {0.96f, 0.74f, 0.36f, 1}},  {K::Json, 0xE36E, {0.96f, 0.62f, 0.44f, 1}},
        {K::Path, 0xE0D0, {0.8f, 0.7f, 0.56f, 1}},    {K::Color, 0xE1DD, {0.94f, 0.55f, 0.78f, 1}},
        {K::Address, 0xE115, {0.56f, 0.82f, 0.72f, 1}}, {K::Time, 0xE067, {0.58f, 0.76f, 0.98f, 1}},
        {K::Emoji, 0xE417, {0.98f, 0.78f, 0.42f, 1}},
    };
    size_t light_themes = 0, dark_themes = 0;
    for (size_t i = 0; i < THEME_PALETTES.size(); ++i) {
        const ThemePalette& theme = palette_at(i);
        const bool light_text = theme.text.r + theme.text.g + theme.text.b > 1.5f;
        (light_text ? light_themes : dark_themes)++;
        EXPECT_EQ(cliptab::kind_color(K::Text, theme), theme.accent) << theme.name;
        EXPECT_EQ(cliptab::kind_glyph(K::Text), 0xE198u);
        for (const auto& k : kinds) {
            const Rgba want = light_text ? k.bright : Rgba{k.bright.r * 0.62f, k.bright.g * 0.62f, k.bright.b * 0.62f, 1};
            EXPECT_EQ(cliptab::kind_color(k.kind, theme), want) << theme.name << " " << clipkind::label(k.kind);
            EXPECT_EQ(cliptab::kind_glyph(k.kind), k.glyph);
        }
    }
    EXPECT_GT(light_themes, 0u);
    EXPECT_GT(dark_themes, 0u) << "both branches of the dimming rule are met";
}

TEST_F(ClipboardAlone, TheTabDrawsHeadlessAndItsControlsSendTheirMessages) {
    app.clip_log = entries(11);
    app.clip_read_phone = "手机上的";
    app.clip_flow_at = clipsync::Flow{clipsync::Clock::now(), clipsync::Direction::ToPc, false, clipkind::Kind::Text};
    app.notice = "提示行";
    const gui::Element tab = view_clipboard_tab(app);
    gui::testing::Headless screen([tab] { return tab; }, {420, 2400});
    screen.frame();
    EXPECT_EQ(elemtest::count_text(tab, "提示行"), 1u);
    EXPECT_EQ(elemtest::count_text(tab, "手机 → 电脑 · 文本"), 1u);

    struct Case {
        std::string label;
        size_t variant;
    };
    const Case cases[] = {
        {"读取两侧", Message(msg::PollClipboards{}).index()},
        {"→ 电脑", Message(msg::CopyPhoneClip{}).index()},
        {"→ 手机", Message(msg::SendPcClipboard{}).index()},
        {"清空未固定", Message(msg::ClipLogAction{}).index()},
        {"发到手机", Message(msg::ClipLogToPhone{}).index()},
    };
    for (const auto& c : cases) {
        auto b = elemtest::button(tab, c.label);
        ASSERT_TRUE(b) << c.label;
        const gui::Rect r = b->node->screen;
        const auto sent = screen.click({r.x + r.width / 2, r.y + r.height / 2});
        ASSERT_EQ(sent.size(), 1u) << c.label;
        const auto* m = std::any_cast<Message>(&sent[0]);
        ASSERT_TRUE(m) << c.label;
        EXPECT_EQ(m->index(), c.variant) << c.label;
    }
}
