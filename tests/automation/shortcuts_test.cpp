// Launcher shortcuts: the shortcut service's dump, the start arguments built
// from it, the activity manager's refusals, and the jobs against the phone.
#include <gtest/gtest.h>

#include <fstream>

#include "automation/shortcuts.hpp"
#include "support/sim_world.hpp"

using shortcuts::Shortcut;
using shortcuts::ShortcutIntent;

namespace {

const std::string DUMP =
    "ShortcutInfo {id=compose, flags=[Dyn, Man]\n"
    "  packageName=com.example.mail\n"
    "  activity=ComponentInfo{com.example.mail/com.example.mail.Main}\n"
    "  shortLabel=写邮件, resId=0\n"
    "  longLabel=写一封新邮件, resId=0\n"
    "  disabledReason=[Not disabled]\n"
    "  iconRes=[0x7f08]\n"
    "  intents=[Intent { act=android.intent.action.SEND cmp=com.example.mail/.Compose flg=0x1000 "
    "cat=[a.b,c.d,] typ=text/plain }/PersistableBundle[{to=me@x, subject=it's; $(id), =dropped, empty=}]]\n"
    "  rank=1, timestamp=100\n"
    "}\n"
    "ShortcutInfo {id=inbox\n"
    "  packageName=com.example.mail\n"
    "  rank=1, timestamp=200\n"
    "ShortcutInfo {id=, flags=[Man]\n"
    "  packageName=com.example.mail\n"
    "ShortcutInfo {id=old\n"
    "  longLabel=旧的\n"
    "  rank=-1, timestamp=5\n"
    "  disabledReason=[Disabled by app]\n"
    "  rank=x, timestamp=y\n";

}  // namespace

TEST(Shortcuts, TheDumpBecomesSortedShortcuts) {
    auto list = shortcuts::interpret(DUMP);
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 3u);
    // rank 0 (the unreadable rank of "old"), then rank 1 newest first.
    EXPECT_EQ((*list)[0].id, "old");
    EXPECT_EQ((*list)[0].short_label, "旧的");
    EXPECT_EQ((*list)[0].rank, 0);
    EXPECT_EQ((*list)[0].disabled_reason, "Disabled by app");
    EXPECT_EQ((*list)[1].short_label, "inbox");
    EXPECT_EQ((*list)[1].timestamp, 200u);
    const Shortcut& c = (*list)[2];
    EXPECT_EQ(c.short_label, "写邮件");
    EXPECT_EQ(c.long_label, "写一封新邮件");
    EXPECT_EQ(c.flags, "Dyn, Man");
    EXPECT_EQ(c.activity, "com.example.mail/com.example.mail.Main");
    EXPECT_EQ(c.package, "com.example.mail");
    EXPECT_FALSE(c.disabled_reason);
    EXPECT_EQ(c.icon_res, "0x7f08");
    ASSERT_EQ(c.intents.size(), 1u);
    const ShortcutIntent& in = c.intents[0];
    EXPECT_EQ(in.action, "android.intent.action.SEND");
    EXPECT_EQ(in.component, "com.example.mail/.Compose");
    EXPECT_EQ(in.mime_type, "text/plain");
    EXPECT_FALSE(in.data);
    EXPECT_EQ(in.flags, 4096u);
    EXPECT_EQ(in.categories, (std::vector<std::string>{"a.b", "c.d"}));
    EXPECT_EQ(in.extras, (std::vector<std::pair<std::string, std::string>>{
                             {"to", "me@x"}, {"subject", "it's; $(id)"}, {"empty", ""}}));

    EXPECT_EQ(shortcuts::start_args_on(c, 7),
              (std::vector<std::string>{"shell", "am", "start", "--display", "7", "-a", "'android.intent.action.SEND'",
                                        "-n", "'com.example.mail/.Compose'", "-t", "'text/plain'", "-c", "'a.b'", "-c",
                                        "'c.d'", "-f", "4096", "--es", "'to'", "'me@x'", "--es", "'subject'",
                                        "'it'\\''s; $(id)'", "--es", "'empty'", "''"}));
    EXPECT_EQ(shortcuts::start_args_on((*list)[0], std::nullopt), (std::vector<std::string>{"shell", "am", "start"}));
}

TEST(Shortcuts, ClassesOfOutput) {
    struct Case {
        std::string output;
        bool ok;
        size_t count;
        std::string error;
    };
    const Case cases[] = {
        {"", true, 0, ""},
        {"  No shortcuts.\n", true, 0, ""},
        {"ShortcutInfo {id=a\nNO SHORTCUTS here\n", true, 0, ""},
        {"Error: Package not found: x\nmore", false, 0, "Error: Package not found: x"},
        {"adb: device offline\n", false, 0, "adb: device offline"},
        {"ShortcutInfo {id=a, flags=[]\n  shortLabel=An Exception, resId=1\n", false, 0, "ShortcutInfo {id=a, flags=[]"},
        {"  ShortcutInfo {id=a\n", true, 1, ""},
    };
    for (const auto& c : cases) {
        auto r = shortcuts::interpret(c.output);
        EXPECT_EQ(r.ok(), c.ok) << c.output;
        if (r) EXPECT_EQ(r->size(), c.count) << c.output;
        else EXPECT_EQ(r.error(), c.error);
    }
}

TEST(Shortcuts, IntentsShareTheNextBundle) {
    auto intents = shortcuts::parse_intents(
        "[Intent { act=A }, Intent { act=B }/PersistableBundle[{k=v}], Intent { act=C }]");
    ASSERT_EQ(intents.size(), 2u);
    EXPECT_EQ(intents[0].action, "A");
    EXPECT_EQ(intents[0].extras, (std::vector<std::pair<std::string, std::string>>{{"k", "v"}}));
    EXPECT_EQ(intents[1].action, "C");
    EXPECT_FALSE(shortcuts::parse_intents("Intent { flg=zz }")[0].flags);
    EXPECT_FALSE(shortcuts::parse_intents("Intent { flg=0x123456789 }")[0].flags);

    EXPECT_EQ(shortcuts::value_before("id=x, y", "id=", ", "), "x");
    EXPECT_EQ(shortcuts::value_before("  ", "", ","), std::nullopt);
    EXPECT_EQ(shortcuts::body_after("a flags=[X]", "flags="), "[X]");
    EXPECT_EQ(shortcuts::body_after("a flags=  ", "flags="), std::nullopt);
    EXPECT_EQ(shortcuts::bracket("x [ y ] z"), "y");
    EXPECT_EQ(shortcuts::bracket("x [ ] z"), std::nullopt);
    EXPECT_EQ(shortcuts::bracket("x ] [ z"), std::nullopt);
    EXPECT_EQ(shortcuts::braces("{{a}"), 1);
}

TEST(Shortcuts, RefusalsOfTheActivityManager) {
    struct Case {
        std::string output;
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {"Starting: Intent { cmp=a/.B }\n", std::nullopt},
        {"Starting: Intent {}\nError: Activity class {a/.B} does not exist.\n", "Error: Activity class {a/.B} does not exist."},
        {"  java.lang.SecurityException: no\n", "java.lang.SecurityException: no"},
        {"Starting\nUnable to resolve intent: Intent { }\n", "Unable to resolve intent: Intent { }"},
        {"Permission Denial: x\n", "Permission Denial: x"},
        {"adb: device 'x' not found\n", "adb: device 'x' not found"},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(shortcuts::am_refusal(c.output), c.refusal) << c.output;
}

TEST(Shortcuts, JobsAgainstThePhone) {
    simtest::SimWorld w;
    auto phone = w.add_phone("SC1", simtest::Kind::Usb, {.apps = 2});
    EXPECT_EQ(shortcuts::list("", "x").error(), "手机没有连接");
    EXPECT_EQ(shortcuts::list(phone.serial, "  ").error(), "这个应用没有包名");
    auto none = shortcuts::list(phone.serial, "com.example.camera");
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());

    std::filesystem::create_directories(phone.state("shortcuts"));
    std::ofstream(phone.state("shortcuts/com.example.camera.txt"))
        << "ShortcutInfo {id=selfie\n  packageName=com.example.camera\n  shortLabel=自拍, resId=0\n"
           "  intents=[Intent { act=android.intent.action.MAIN cmp=com.example.camera/.MainActivity }"
           "/PersistableBundle[{mode=front; reboot}]]\n}\n";
    auto list = shortcuts::list(phone.serial, "com.example.camera");
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(shortcuts::launch_job(phone.serial, (*list)[0], std::nullopt, "自拍"),
              (shortcuts::ActionDone{false, "已在手机上打开 自拍"}));
    auto am = w.log_lines(phone.serial, "am");
    ASSERT_FALSE(am.empty());
    EXPECT_EQ(am.back(), "start -a android.intent.action.MAIN -n com.example.camera/.MainActivity mode=front; reboot");
    EXPECT_EQ(w.state(phone.serial, "foreground"), "com.example.camera\n");

    Shortcut gone = (*list)[0];
    gone.intents[0].component = "com.example.camera/.Gone";
    auto refused = shortcuts::launch_job(phone.serial, gone, 9, "自拍");
    EXPECT_TRUE(refused.error);
    EXPECT_TRUE(refused.text.starts_with("Error")) << refused.text;

    EXPECT_EQ(shortcuts::app_info_job(phone.serial, "com.example.camera"),
              (shortcuts::ActionDone{false, "已在手机上打开应用信息"}));
    EXPECT_EQ(w.log_lines(phone.serial, "am").back(), "start -a android.settings.APPLICATION_DETAILS_SETTINGS");
    EXPECT_EQ(shortcuts::app_info_job(phone.serial, " "), (shortcuts::ActionDone{true, "这个应用没有包名"}));
}
