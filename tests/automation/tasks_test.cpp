// The phone's task stack read from the activity manager, versions from the
// package dump, and tasks moved between displays.
#include <gtest/gtest.h>

#include "automation/tasks.hpp"
#include "support/sim_world.hpp"

namespace {

tasks::Task task(uint32_t id, int32_t display, std::string package, std::string activity, bool visible) {
    return {std::move(package), std::move(activity), "", id, display, visible, display != 0};
}

}  // namespace

TEST(TaskStack, ReadFromTheActivityManager) {
    const std::string text =
        "  taskId=7: early.app/.First visible=true\n"
        "RootTask id=3 bounds=[0,0][1,1] displayId=4 userId=0\n"
        "  taskId=12 : b.app/.Main bounds=[0,0][1,1] visible=true topActivity=x\n"
        "  taskId=13: a.app/.Main visible=true\r\n"
        "  taskId=14: a.app/.Other visible=false\n"
        "  taskId=x1: bad.app/.Main visible=true\n"
        "  taskId=15: unknown visible=true\n"
        "  taskId=16: noslash visible=true\n"
        "  taskId=17 a.app/.NoColon\n"
        "RootTask id=4 displayId=zz\n"
        "  taskId=18: c.app/ visible=false\n"
        "RootTask id=5 userId=0\n"
        "  taskId=+19: d.app/.A/.B visible=false\n";
    EXPECT_EQ(tasks::parse_stack(text), (std::vector<tasks::Task>{
                                            task(13, 4, "a.app", ".Main", true),
                                            task(12, 4, "b.app", ".Main", true),
                                            task(7, 0, "early.app", ".First", true),
                                            task(14, 4, "a.app", ".Other", false),
                                            task(18, 0, "c.app", "", false),
                                            task(19, 0, "d.app", ".A/.B", false),
                                        }));
    EXPECT_TRUE(tasks::parse_stack("").empty());
}

TEST(TaskStack, VersionsAndNames) {
    const std::string dump =
        "Packages:\n  Package [a.app] (1):\n    versionName=1.2\n  Package [b.app] (2):\n    versionName=null\n"
        "  Package [a.app] (3):\n    versionName=9.9\n  Package [c.app\n    versionName=  3.0 \n"
        "versionName=orphan\n";
    EXPECT_EQ(tasks::parse_versions(dump), (tasks::Versions{{"a.app", "1.2"}, {"c.app", "3.0"}}));
    EXPECT_EQ(tasks::parse_versions("versionName=1\n"), tasks::Versions{});

    struct Case {
        std::string activity, tail;
    };
    const Case cases[] = {{".MainActivity", "MainActivity"}, {"com.example.app.ui.Main", "ui.Main"},
                          {"..x.y", "x.y"},                  {"Main", "Main"},
                          {"a.b", "a.b"},                    {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(tasks::activity_tail(c.activity), c.tail) << c.activity;

    EXPECT_FALSE(tasks::move_accepted("java.lang.IllegalArgumentException: x"));
    EXPECT_FALSE(tasks::move_accepted("Error: bad"));
    EXPECT_TRUE(tasks::move_accepted("error: device offline"));
    EXPECT_TRUE(tasks::move_accepted(""));
}

TEST(TaskStack, ListedMovedAndMovedBackOnThePhone) {
    simtest::SimWorld w;
    auto phone = w.add_phone("TK1", simtest::Kind::Usb, {.apps = 2});
    w.set(phone.serial, "tasks.tsv", "101\t0\tcom.example.camera/.MainActivity\t1\n1\t0\tcom.android.launcher3/.Launcher\t0\n");
    w.set(phone.serial, "displays.tsv", "1\t5\tvirtual\t600\t800\t320\tcom.example.camera\n");
    auto list = tasks::list(phone.serial);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].package, "com.example.camera");
    EXPECT_EQ(list[0].version, "1.0");
    EXPECT_FALSE(list[0].on_computer);

    EXPECT_TRUE(tasks::handoff(phone.serial, 101, 5));
    EXPECT_EQ(tasks::list(phone.serial)[0].display, 5);
    EXPECT_TRUE(tasks::list(phone.serial)[0].on_computer);
    EXPECT_FALSE(tasks::handoff(phone.serial, 999, 5));
    EXPECT_FALSE(tasks::handoff(phone.serial, 101, 77));
    EXPECT_TRUE(tasks::handback(phone.serial, 101));
    EXPECT_EQ(tasks::list(phone.serial)[0].display, 0);
    auto am = w.log_lines(phone.serial, "am");
    EXPECT_EQ(am, (std::vector<std::string>{"display move-stack 101 5", "display move-stack 101 0"}));
}
