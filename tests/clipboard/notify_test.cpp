// The phone's notifications: the dump parser over a fixture holding the odd
// cases, the display line, and the list read from the simulated phone.

#include "clipboard/notify.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/storage.hpp"
#include "support/sim_world.hpp"

using notify::Notice;

namespace {

std::string fixture(const std::string& name) {
    return storage::read_at(std::filesystem::path(VORN_SOURCE_DIR) / "tests/fixtures/notify" / name).value_or("");
}

const std::vector<Notice>& fixture_notices() {
    static const std::vector<Notice> expected = {
        {"com.tencent.mm", "0|com.tencent.mm|1|null|10123", "张三", "晚上一起吃饭？", "", 1700000000000},
        {"com.example.sub", "0|com.example.sub|2|t|10124", "下载", "已完成 3 个文件", "", 1700000001000},
        {"com.example.ticker", "0|com.example.ticker|3|null|10125", "", "", "新消息来了", 0},
        {"com.example.styled", "", "", "只有正文", "", 1700000002000},
        {"com.example.same", "0|com.example.same|6|null|10127", "同样", "同样", "滚动提示", 1700000003000},
        {"com.example.multiline", "0|com.example.multiline|7|null|10128", "", "第一行", "", 1700000004000},
        {"com.example.empty", "0|com.example.empty|8|null|10129", "trailing section", "", "", 1700000005000},
    };
    return expected;
}

}  // namespace

TEST(NotifyParse, TheFixtureDumpGivesItsRecordsInOrder) {
    auto got = notify::parse(fixture("dump.txt"));
    EXPECT_EQ(got, fixture_notices());

    std::vector<std::string> lines;
    for (const auto& n : got) lines.push_back(n.line());
    EXPECT_EQ(lines, (std::vector<std::string>{"张三 · 晚上一起吃饭？", "下载 · 已完成 3 个文件", "新消息来了", "只有正文",
                                               "同样", "第一行", "trailing section"}));

    EXPECT_TRUE(notify::parse("").empty());
    EXPECT_TRUE(notify::parse("error: device offline\n").empty());
    EXPECT_TRUE(notify::parse("NotificationRecord(0x1: pkg=\n  android.title=String (x)\n").empty());
}

TEST(NotifyParse, TypedValuesAndDisplayLines) {
    struct Field {
        std::string line, key;
        std::optional<std::string> value;
    };
    const Field fields[] = {
        {"android.title=String (Hi there)", "android.title=", "Hi there"},
        {"android.title=String (  padded  )", "android.title=", "padded"},
        {"android.title=String (open", "android.title=", "open"},
        {"android.title=String (null)", "android.title=", std::nullopt},
        {"android.title=String ()", "android.title=", std::nullopt},
        {"android.title=String(x)", "android.title=", std::nullopt},
        {"android.title=CharSequence (x)", "android.title=", std::nullopt},
        {"android.title=null", "android.title=", std::nullopt},
        {"android.text=String (x)", "android.title=", std::nullopt},
    };
    for (const auto& f : fields) EXPECT_EQ(notify::text_field(f.line, f.key), f.value) << f.line;

    struct Line {
        Notice notice;
        std::string line;
    };
    const Line lines[] = {
        {{"p", "", "T", "X", "tick", 0}, "T · X"},
        {{"p", "", "T", "T", "", 0}, "T"},
        {{"p", "", "", "X", "tick", 0}, "X"},
        {{"p", "", "T", "", "tick", 0}, "T"},
        {{"p", "", "", "", "tick", 0}, "tick"},
        {{"p", "", "", "", "", 0}, "（无正文）"},
    };
    for (const auto& l : lines) EXPECT_EQ(l.notice.line(), l.line);
}

TEST(NotifyOnPhone, PostedNotificationsAreListedFromTheDump) {
    simtest::SimWorld world;
    auto phone = world.add_phone("NOTE1");
    EXPECT_TRUE(notify::poll(phone.serial).empty());

    std::ofstream(phone.state("notifications.tsv"))
        << "com.tencent.mm\t\t1700000000000\t张三\t晚上一起吃饭？\t微信\n"
        << "com.android.systemui\tusb\t1700000001000\t\t\t正在通过 USB 充电\n";
    auto got = notify::poll(phone.serial);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].package, "com.tencent.mm");
    EXPECT_EQ(got[0].line(), "张三 · 晚上一起吃饭？");
    EXPECT_EQ(got[0].when, 1700000000000u);
    EXPECT_EQ(got[1].package, "com.android.systemui");
    EXPECT_EQ(got[1].key, "0|com.android.systemui|1001|usb|10123");
    EXPECT_EQ(got[1].line(), "正在通过 USB 充电");
    EXPECT_EQ(world.adb_calls(phone.serial).back(),
              (std::vector<std::string>{"adb", "-s", phone.serial, "shell", "dumpsys notification --noredact"}));

    // A phone whose dump is the fixture text gives the fixture's records.
    std::filesystem::create_directories(phone.state("dumpsys"));
    std::ofstream(phone.state("dumpsys/notification.txt"), std::ios::binary) << fixture("dump.txt");
    EXPECT_EQ(notify::poll(phone.serial), fixture_notices());

    world.break_adb();
    EXPECT_TRUE(notify::poll(phone.serial).empty());
    world.restore_adb();
}

TEST(NotifyDigest, OnlyTheLinesRecordsAreMadeOfCount) {
    const std::string dump = fixture("dump.txt");
    ASSERT_FALSE(dump.empty());
    struct Edit {
        std::string from, to;
        bool same_list;
    };
    const Edit edits[] = {
        // Lines no record reads: a phone's dump changes them between polls.
        {"uid=10123 userId=0", "uid=10123 userId=0 seen=true", true},
        {"android.showWhen=Boolean (true)", "android.showWhen=Boolean (false)", true},
        {"      opPkg=com.tencent.mm\n", "", true},
        {"  Notification List:", "  Notification List (7):", true},
        // Lines a record is made of.
        {"android.title=String (张三)", "android.title=String (李四)", false},
        {"android.text=String (晚上一起吃饭？)", "android.text=String (明天吧)", false},
        {"when=1700000001000", "when=1700000001001", false},
        {"tickerText=  新消息来了  ", "tickerText=  另一条  ", false},
        {"key=0|com.tencent.mm|1|null|10123:", "key=0|com.tencent.mm|1|null|10124:", false},
        {"android.text=String (只有正文)\n", "", false},
    };
    const uint64_t base = notify::digest(dump);
    EXPECT_NE(base, 0u);
    EXPECT_EQ(notify::digest(dump), base);
    for (const auto& e : edits) {
        std::string edited = dump;
        const auto at = edited.find(e.from);
        ASSERT_NE(at, std::string::npos) << e.from;
        edited.replace(at, e.from.size(), e.to);
        EXPECT_EQ(notify::parse(edited) == notify::parse(dump), e.same_list) << e.from;
        EXPECT_EQ(notify::digest(edited) == base, e.same_list) << e.from;
    }

    // Standard output cut inside a line goes on with standard error's first
    // line: what follows the cut counts even where it alone opens nothing.
    const std::string cut = dump.substr(0, dump.find("张三") + 3);
    EXPECT_NE(notify::parse(cut + "丰)\n"), notify::parse(cut + "峰)\n"));
    EXPECT_NE(notify::digest(cut, "丰)\n"), notify::digest(cut, "峰)\n"));
    EXPECT_NE(notify::digest(""), 0u);
}

TEST(NotifyOnPhone, AnUnchangedDumpIsNotParsedAgain) {
    simtest::SimWorld world;
    auto phone = world.add_phone("NOTE2");
    auto post = [&](const std::string& rows) { std::ofstream(phone.state("notifications.tsv")) << rows; };
    post("com.tencent.mm\t\t1700000000000\t张三\t晚上一起吃饭？\t\n");

    const notify::Poll first = notify::poll_changed(phone.serial, 0);
    ASSERT_TRUE(first.notices);
    EXPECT_EQ(*first.notices, notify::poll(phone.serial));
    const notify::Poll again = notify::poll_changed(phone.serial, first.digest);
    EXPECT_EQ(again.digest, first.digest);
    EXPECT_FALSE(again.notices);

    // A new notification: the list comes again, whole.
    post("com.example.chat\t\t1700000005000\t新来的\t\t\ncom.tencent.mm\t\t1700000000000\t张三\t晚上一起吃饭？\t\n");
    const notify::Poll changed = notify::poll_changed(phone.serial, first.digest);
    ASSERT_TRUE(changed.notices);
    ASSERT_EQ(changed.notices->size(), 2u);
    EXPECT_EQ((*changed.notices)[0].title, "新来的");

    // A phone that cannot be read gives the empty list once, like `poll`.
    world.break_adb();
    const notify::Poll lost = notify::poll_changed(phone.serial, changed.digest);
    ASSERT_TRUE(lost.notices);
    EXPECT_TRUE(lost.notices->empty());
    EXPECT_FALSE(notify::poll_changed(phone.serial, lost.digest).notices);
    world.restore_adb();
    EXPECT_TRUE(notify::poll_changed(phone.serial, lost.digest).notices);
}
