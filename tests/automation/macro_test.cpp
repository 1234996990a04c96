// Macro scripts: the two readers with their line messages, the writer, the
// save job's file and the replay of steps on the simulated phone.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "automation/macro.hpp"
#include "link/adb.hpp"
#include "support/fixture.hpp"
#include "support/session_env.hpp"
#include "support/sim_world.hpp"

using namespace std::chrono_literals;
using namespace macro_tool;
namespace fs = std::filesystem;

namespace {

Step sel(Target::Kind kind, std::string value) { return Tap{Target::selector(kind, std::move(value))}; }

}  // namespace

TEST(MacroScript, ReadsEachStepLineOrRefusesIt) {
    struct Case {
        std::string line;
        std::optional<Step> step;
    };
    const Case cases[] = {
        {"  tap 540,1200  ", Tap{Target::point(540, 1200)}},
        {"tap 540, 1200", Tap{Target::point(540, 1200)}},
        {"tap -5,+7", Tap{Target::point(-5, 7)}},
        {"tap 540", std::nullopt},
        {"tap 1,x", std::nullopt},
        {"tap text=确定", sel(Target::Kind::Text, "确定")},
        {"tap id=", sel(Target::Kind::Id, "")},
        {"tap desc=返回 上一页", sel(Target::Kind::Desc, "返回 上一页")},
        {"swipe 100 800 100 200", Swipe{100, 800, 100, 200, 300}},
        {"swipe 100 800 100 200 0", Swipe{100, 800, 100, 200, 1}},
        {"swipe 100 800 100 200 -9", Swipe{100, 800, 100, 200, 1}},
        {"swipe 100 800 x 100 200 450 7", Swipe{100, 800, 100, 200, 450}},
        {"swipe 1 2 3", std::nullopt},
        {"wait 800", Wait{800}},
        {"wait +800", Wait{800}},
        {"wait -5", std::nullopt},
        {"wait 0.5", std::nullopt},
        {"key 4", Key{4}},
        {"key back", std::nullopt},
        {"key 99999999999", std::nullopt},
        {"launch", std::nullopt},
        {"launch com.example/.Main", Launch{"com.example/.Main"}},
        {"type   hello world  ", Type{"hello world"}},
        {"type", Type{""}},
        {"Tap 1,2", std::nullopt},
        {"click 1,2", std::nullopt},
        {"# tap 1,2", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_step(c.line), c.step) << c.line;
}

TEST(MacroScript, StrictReaderNamesEveryBadLineWithItsNumber) {
    struct Case {
        std::string text;
        std::vector<BadLine> bad;
        size_t steps;
    };
    const Case cases[] = {
        {"tap 1,2\nclick 3,4\nkey 4\n", {{2, "click 3,4", "只有 tap / type / swipe / key / wait / launch 六种步骤"}}, 0},
        {"# 录制于桌面端\n\n  tap 540  \r\nswipe 1 2 3\nkey back\nwait x\nlaunch\nTap 1,2\n",
         {{3, "tap 540", "坐标要写成 tap x,y；选择器写成 tap text=… 或 tap id=…"},
          {4, "swipe 1 2 3", "要四个数字：swipe x1 y1 x2 y2 [毫秒]"},
          {5, "key back", "key 后面跟按键码，例如 key 4"},
          {6, "wait x", "wait 后面跟毫秒数，例如 wait 800"},
          {7, "launch", "launch 后面跟包名或 包名/Activity"},
          {8, "Tap 1,2", "只有 tap / type / swipe / key / wait / launch 六种步骤"}},
         0},
        {"# only comments\n\n   \n#tap 1,2\n", {}, 0},
        {"tap 1,2\r\nkey 4\r\n", {}, 2},
    };
    for (const auto& c : cases) {
        auto read = parse_script_strict(c.text);
        EXPECT_EQ(read.bad, c.bad) << c.text;
        EXPECT_EQ(read.steps.size(), c.steps) << c.text;
    }
    // The lenient reader keeps what it can of the same texts.
    EXPECT_EQ(parse_script(cases[0].text), (std::vector<Step>{Tap{Target::point(1, 2)}, Key{4}}));
    EXPECT_TRUE(parse_script(cases[1].text).empty());
}

TEST(MacroScript, WrittenLinesReadBackAsTheSameSteps) {
    const std::vector<Step> steps = {Tap{Target::point(-5, 10)}, sel(Target::Kind::Text, "确定"),
                                     sel(Target::Kind::Id, "com.x:id/ok"), sel(Target::Kind::Desc, "返回"),
                                     Type{"it's $HOME `x` \"q\""}, Swipe{1, 2, 3, 4, 300}, Key{187}, Wait{1500},
                                     Launch{"com.example/.Main"}};
    for (const auto& s : steps) EXPECT_EQ(parse_step(render_step(s)), s) << render_step(s);
    EXPECT_EQ(render_step(*parse_step("swipe 1 2 3 4")), "swipe 1 2 3 4 300");
    const std::string script = render_script(steps);
    EXPECT_TRUE(script.starts_with("# 录制于桌面端\ntap -5,10\n"));
    EXPECT_TRUE(script.ends_with("launch com.example/.Main\n"));
    EXPECT_EQ(parse_script_strict(script).steps, steps);
}

TEST(MacroScript, RecorderStepsAndPhoneLines) {
    EXPECT_EQ(swipe_step(1, 2, 3, 4, 30), Step(Swipe{1, 2, 3, 4, 120}));
    EXPECT_EQ(swipe_step(1, 2, 3, 4, 5000), Step(Swipe{1, 2, 3, 4, 1200}));
    EXPECT_EQ(swipe_step(1, 2, 3, 4, 480), Step(Swipe{1, 2, 3, 4, 480}));
    EXPECT_EQ(tap_step(7, 8), Step(Tap{Target::point(7, 8)}));
    EXPECT_EQ(key_step(4), Step(Key{4}));

    struct Case {
        Step step;
        std::optional<std::string> line;
    };
    const Case cases[] = {
        {Tap{Target::point(540, 1200)}, "input tap 540 1200"},
        {sel(Target::Kind::Text, "确定"), std::nullopt},
        {Type{"a b"}, "input text \"a%sb\""},
        {Type{"it's"}, "input text \"it\\\\'s\""},
        {Type{"$HOME `id` \\ \"q\""}, "input text \"\\$HOME%s\\`id\\`%s\\\\%s\\\"q\\\"\""},
        {Swipe{1, 2, 3, 4, 5}, "input swipe 1 2 3 4 5"},
        {Key{4}, "input keyevent 4"},
        {Wait{10}, std::nullopt},
        {Launch{"a b;c/.M"}, "am start -n 'a b;c/.M'"},
    };
    for (const auto& c : cases) EXPECT_EQ(command_of(c.step), c.line) << render_step(c.step);
}

TEST(MacroScript, SaveNamesStayInTheMacroFolder) {
    struct Case {
        std::string name;
        bool safe;
    };
    const Case cases[] = {{"demo", true},   {"登录 流程", true}, {"..x", true},   {"", false},
                          {".", false},     {"..", false},       {"../x", false}, {"/etc/x", false},
                          {"a/b", false},   {std::string("a\0b", 3), false}};
    for (const auto& c : cases) EXPECT_EQ(safe_name(c.name), c.safe) << c.name;

    session_test::SettingsScope home;
    const std::vector<Step> two = {Tap{Target::point(1, 2)}, Key{4}};
    const fs::path file = home.home() / "Tamblin" / "demo.macro";
    EXPECT_EQ(save_job("demo", two), "已保存 2 步到 " + file.string());
    EXPECT_EQ(simtest::slurp(file), "# 录制于桌面端\ntap 1,2\nkey 4\n");
    EXPECT_EQ(save_job("demo", {Wait{5}}), "已保存 1 步到 " + file.string());
    EXPECT_EQ(simtest::slurp(file), "# 录制于桌面端\nwait 5\n");

    EXPECT_EQ(save_job("../escape", two), "保存失败：宏的名字不能带路径（../escape）");
    EXPECT_FALSE(fs::exists(home.home() / "escape.macro"));
    EXPECT_EQ(save_job("/tmp/x", two), "保存失败：宏的名字不能带路径（/tmp/x）");

    // A folder that cannot be made reports the write's failure.
    fs::remove_all(home.home() / "Tamblin");
    std::ofstream(home.home() / "Tamblin") << "a file in the way";
    EXPECT_TRUE(save_job("demo", two).starts_with("保存失败：")) << save_job("demo", two);
}

TEST(MacroScript, ReplaySummaries) {
    EXPECT_EQ(replay_summary({std::nullopt, std::nullopt}), "回放完成：2 步");
    EXPECT_EQ(replay_summary({"找不到 text=不存在", std::nullopt, "启动 x 失败"}), "回放 1/3 步，失败：找不到 text=不存在");
}

class MacroReplay : public ::testing::Test {
protected:
    ~MacroReplay() override { adb::set_timing({}); }
    std::vector<std::string> input_log() { return w.log_lines(phone.serial, "input"); }

    simtest::SimWorld w;
    simtest::SimPhone phone = w.add_phone("MR1", simtest::Kind::Usb, {.apps = 2});
};

TEST_F(MacroReplay, EveryStepReachesThePhoneAsWritten) {
    const std::string typed = "it's $HOME `id` \\ \"q\"";
    auto outcomes = replay(phone.serial, {Tap{Target::point(540, 1200)}, Swipe{1, 2, 3, 4, 5}, Key{4}, Type{typed},
                                          Wait{0}, Launch{"com.example.camera/.MainActivity"}, Launch{"no.such/.App x;y"}});
    ASSERT_EQ(outcomes.size(), 7u);
    for (size_t i = 0; i < 6; ++i) EXPECT_FALSE(outcomes[i]) << i << *outcomes[i];
    EXPECT_EQ(outcomes[6], std::optional<std::string>("启动 no.such/.App x;y 失败"));
    EXPECT_EQ(input_log(), (std::vector<std::string>{"tap 540 1200", "swipe 1 2 3 4 5", "keyevent 4",
                                                     "text it\\'s%s$HOME%s`id`%s\\%s\"q\""}));
    auto am = w.log_lines(phone.serial, "am");
    ASSERT_EQ(am.size(), 2u);
    EXPECT_EQ(am[0], "start -n com.example.camera/.MainActivity");
    EXPECT_EQ(am[1], "start -n no.such/.App x;y");
    EXPECT_EQ(w.state(phone.serial, "foreground"), "com.example.camera\n");
}

TEST_F(MacroReplay, AMissingSelectorFailsItsStepAfterTheWaitAndTheRestGoesOn) {
    // A clock of our own: the eight seconds pass in the sleeps between dumps.
    auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    auto slept = std::make_shared<std::chrono::milliseconds>(0);
    adb::set_timing({[now, slept](std::chrono::milliseconds ms) { *now += ms, *slept += ms; },
                     [now] { return *now; }});
    auto outcomes = replay(phone.serial, {sel(Target::Kind::Text, "不存在"), Key{4}});
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0], std::optional<std::string>("找不到 text=不存在"));
    EXPECT_FALSE(outcomes[1]);
    EXPECT_EQ(*slept, 8000ms);
    EXPECT_EQ(input_log(), std::vector<std::string>{"keyevent 4"});
    EXPECT_EQ(replay_job(phone.serial, {sel(Target::Kind::Text, "不存在"), Key{4}}), "回放 1/2 步，失败：找不到 text=不存在");
}

TEST_F(MacroReplay, ASelectorTapLandsOnTheElementsCentre) {
    std::ofstream(phone.state("ui.xml")) << R"(<hierarchy><node text="确定" resource-id="ok" bounds="[100,200][300,400]"/></hierarchy>)";
    EXPECT_EQ(replay_job(phone.serial, {sel(Target::Kind::Text, "确定"), sel(Target::Kind::Id, "ok")}), "回放完成：2 步");
    EXPECT_EQ(input_log(), (std::vector<std::string>{"tap 200 300", "tap 200 300"}));
}
