// The automation features of the desktop through the real handlers against
// simulated phones: a macro recorded while working replays onto a fresh
// phone with the same input, focus mode leaves the phone as it found it,
// tasks move between the phone and the computer; and the tools and tasks tabs.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "app/handlers.hpp"
#include "app/view.hpp"
#include "automation/focus.hpp"
#include "automation/macro.hpp"
#include "automation/ui/automation_tabs.hpp"
#include "base/config.hpp"
#include "session/apps.hpp"
#include "session/input.hpp"
#include "shell/geometry.hpp"
#include "streams/stream.hpp"
#include "gui/testing.hpp"
#include "support/app_driver.hpp"
#include "support/element_tree.hpp"
#include "support/session_sim.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

App fresh_app() { return App::make_default(StartSwitches{}, Clock::now()); }

class AutomationDesk : public session_test::SessionSim {
protected:
    App app = fresh_app();
    apptest::Driver desk{app};

    void SetUp() override {
        SessionSim::SetUp();
        app.serial = phone.serial;
    }

    // The phone's settings of one namespace as key -> value.
    std::map<std::string, std::string> settings_of(const simtest::SimPhone& p, const std::string& ns) {
        std::map<std::string, std::string> out;
        std::ifstream in(p.dir / "state/settings" / ns);
        for (std::string line; std::getline(in, line);) {
            auto eq = line.find('=');
            if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return out;
    }
};

}  // namespace

TEST_F(AutomationDesk, AMacroRecordedWhileWorkingReplaysOntoAFreshPhone) {
    stream::WANT_FRAMES = false;
    app.view = View::Desktop;
    app.apps = apps::fetch(host);
    ASSERT_FALSE(app.apps.empty());
    desk.send(msg::LaunchApp{0});
    ASSERT_TRUE(desk.settle());
    ASSERT_EQ(app.windows.size(), 1u) << app.status;
    const RectF r = app.windows[0].rect;
    const std::pair<float, float> centre{r.x + r.width / 2, r.y + geometry::TITLE + (r.height - geometry::TITLE) / 2};

    // A session in the window, as the pointer and the keys make it.
    auto tap = [&](float dx, float dy) {
        desk.send(msg::PointerMoved{centre.first + dx, centre.second + dy});
        desk.send(msg::PointerPressed{});
        desk.send(msg::PointerReleased{});
    };
    auto swipe = [&] {
        desk.send(msg::PointerMoved{centre.first, centre.second + 150});
        desk.send(msg::PointerPressed{});
        desk.send(msg::PointerMoved{centre.first, centre.second - 150});
        desk.send(msg::PointerReleased{});
    };
    // At a user's pace: each gesture reaches the phone before the next one.
    auto session = [&] {
        const std::function<void()> gestures[] = {[&] { tap(-40, -60); }, swipe,
                                                  [&] { desk.send(msg::KeyPressed{4}); },
                                                  [&] { desk.send(msg::KeyPressed{66}); }};
        for (const auto& gesture : gestures) {
            const size_t sent = log("input").size();
            gesture();
            ASSERT_TRUE(wait_for([&] { return log("input").size() > sent; })) << testing::PrintToString(log("input"));
        }
    };
    // Not recording: what the session sends is not kept.
    session();
    desk.send(msg::StartRecording{});
    EXPECT_EQ(app.notice, "开始录制：在手机窗口里操作，步骤会被记下来");
    const size_t before = log("input").size();
    session();
    ASSERT_TRUE(app.recording);
    ASSERT_EQ(app.recording->size(), 4u);

    // Saving while recording saves what is there and goes on recording.
    desk.send(msg::RecordName{"  桌面录的  "});
    desk.send(msg::SaveRecording{});
    EXPECT_EQ(app.record_name, "桌面录的");
    ASSERT_TRUE(desk.settle());
    const fs::path file = settings.home() / "Tamblin/桌面录的.macro";
    EXPECT_EQ(app.notice, "已保存 4 步到 " + file.string());
    ASSERT_TRUE(app.recording);

    desk.send(msg::StartRecording{});
    EXPECT_EQ(app.notice, "录制结束：4 步，点「保存」写到本地");
    EXPECT_FALSE(app.recording);
    std::ifstream saved(file);
    std::stringstream text;
    text << saved.rdbuf();
    EXPECT_EQ(macro_tool::parse_script(text.str()), app.recorded);
    ASSERT_EQ(app.recorded.size(), 4u);
    EXPECT_EQ(app.recorded[2], macro_tool::key_step(4));
    EXPECT_EQ(app.recorded[3], macro_tool::key_step(66));

    auto fresh = world.add_phone("FRESH", simtest::Kind::Usb);
    app.serial = fresh.serial;
    desk.send(msg::ReplayMacro{});
    EXPECT_EQ(app.notice, "回放 4 步…");
    ASSERT_TRUE(desk.settle());
    EXPECT_EQ(app.notice, "回放完成：4 步");
    // The same input, on the fresh phone's own screen (a macro names no display).
    std::vector<std::string> sent = log("input");
    sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(before));
    const std::string window_display = "-d " + std::to_string(*app.windows[0].display) + " ";
    for (auto& line : sent)
        if (line.rfind(window_display, 0) == 0) line.erase(0, window_display.size());
    EXPECT_EQ(world.log_lines(fresh.serial, "input"), sent);
}

TEST_F(AutomationDesk, FocusModeOnAndOffLeavesThePhoneAsItWas) {
    world.set(phone.serial, "settings:system:screen_brightness", "173");
    world.set(phone.serial, "settings:system:screen_brightness_mode", "0");
    world.set(phone.serial, "settings:global:zen_mode", "0");
    const auto system_before = settings_of(phone, "system");
    const auto global_before = settings_of(phone, "global");

    desk.send(msg::ToggleFocus{});
    ASSERT_TRUE(desk.settle());
    EXPECT_EQ(app.notice, "专注模式已开：免打扰 + 低亮度 + 锁旋转");
    EXPECT_TRUE(fs::exists(settings.home() / ".android-vorn/focus.txt"));
    EXPECT_EQ(settings_of(phone, "system")["screen_brightness"], "60");
    EXPECT_EQ(settings_of(phone, "global")["zen_mode"], "1");

    // The program ends while focus mode is on; the next run turns it off.
    App next = fresh_app();
    next.serial = phone.serial;
    apptest::Driver again(next);
    again.send(msg::ToggleFocus{});
    ASSERT_TRUE(again.settle());
    EXPECT_EQ(next.notice, "专注模式已关，设置还原");
    EXPECT_FALSE(fs::exists(settings.home() / ".android-vorn/focus.txt"));
    EXPECT_EQ(settings_of(phone, "system"), system_before);
    EXPECT_EQ(settings_of(phone, "global"), global_before);
}

TEST_F(AutomationDesk, FocusModeThatCannotReadThePhoneSaysSoAndStaysOff) {
    world.break_adb();
    desk.send(msg::ToggleFocus{});
    ASSERT_TRUE(desk.settle());
    world.restore_adb();
    EXPECT_EQ(app.notice, "读不到手机现在的设置，专注模式没有开启");
    EXPECT_FALSE(focus::active());
}

TEST_F(AutomationDesk, FocusModeSaysWhichSettingsItLeftAlone) {
    world.set(phone.serial, "settings:system:screen_brightness", "173");
    world.set(phone.serial, "knob:unreadable_settings", "system screen_brightness\n");
    desk.send(msg::ToggleFocus{});
    ASSERT_TRUE(desk.settle());
    EXPECT_EQ(app.notice, "专注模式已开；读不到亮度原来的值，这几项没有改");
    world.clear(phone.serial, "knob:unreadable_settings");
    EXPECT_EQ(settings_of(phone, "system")["screen_brightness"], "173");
    EXPECT_TRUE(focus::active());
}

TEST_F(AutomationDesk, TasksAreListedHandedToTheComputerAndBack) {
    const std::string package = "com.example.app1";
    std::ofstream(phone.dir / "state/tasks.tsv") << "41\t0\t" << package << "/.Main\t1\n"
                                                 << "42\t0\tcom.android.settings/.Settings\t0\n";
    desk.send(msg::ListTasks{});
    EXPECT_EQ(app.tasks_note, "正在读手机上的任务…");
    ASSERT_TRUE(desk.settle());
    ASSERT_EQ(app.tasks.size(), 2u);
    EXPECT_EQ(app.tasks_note, "2 个任务 · 其中 0 个已经在这台电脑上");
    EXPECT_TRUE(app.tasks_loaded_at);

    desk.send(msg::HandoffTask{package, 41});
    EXPECT_EQ(app.tasks_note, "正在把 com.example.app1 接到电脑…");
    ASSERT_TRUE(desk.settle());
    const auto handed = desk.handled_of<msg::TaskHandedOff>();
    ASSERT_EQ(handed.size(), 1u);
    ASSERT_TRUE(handed[0].result) << handed[0].result.error();
    const int32_t display = handed[0].result->second.display;
    EXPECT_NE(display, 0);
    const auto am = world.log_lines(phone.serial, "am");
    EXPECT_NE(std::find(am.begin(), am.end(), "display move-stack 41 " + std::to_string(display)), am.end());
    EXPECT_EQ(app.tasks_note, "2 个任务 · 其中 1 个已经在这台电脑上") << "listed again";

    desk.send(msg::HandbackTask{41});
    EXPECT_EQ(app.tasks_note, "正在把任务送回手机…");
    ASSERT_TRUE(desk.settle());
    ASSERT_EQ(desk.handled_of<msg::HandbackDone>().size(), 1u);
    EXPECT_TRUE(desk.handled_of<msg::HandbackDone>()[0].ok);
    EXPECT_EQ(app.tasks_note, "2 个任务 · 其中 0 个已经在这台电脑上");
}

TEST_F(AutomationDesk, ARefusedHandOffLeavesNoDisplayBehind) {
    std::ofstream(phone.dir / "state/tasks.tsv") << "41\t0\tcom.example.app1/.Main\t1\n";
    std::ofstream(phone.dir / "knobs/shell.tsv") << "^am display move-stack\t0\tError: not allowed\n";
    desk.send(msg::HandoffTask{"com.example.app1", 41});
    ASSERT_TRUE(desk.settle());
    const auto handed = desk.handled_of<msg::TaskHandedOff>();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].result.error(), "手机拒绝了这个任务的搬移（安全窗口或锁任务模式？）");
    const auto control = log("control");
    EXPECT_TRUE(std::any_of(control.begin(), control.end(), [](const std::string& l) { return l.starts_with("screen close "); }))
        << testing::PrintToString(control);
}

// ---- without a phone -------------------------------------------------------------

namespace {

class AutomationAlone : public ::testing::Test {
protected:
    session_test::SettingsScope settings;
    App app = fresh_app();
    apptest::Driver desk{app};
};

}  // namespace

TEST_F(AutomationAlone, RecordingStartsStopsSavesAndClears) {
    desk.send(msg::SaveRecording{});
    EXPECT_EQ(app.notice, "还没有录到步骤");
    desk.send(msg::ReplayMacro{});
    EXPECT_EQ(app.notice, "没有可回放的步骤");

    // Twice without steps: an empty recording.
    desk.send(msg::StartRecording{});
    desk.send(msg::StartRecording{});
    EXPECT_EQ(app.notice, "录制结束：0 步，点「保存」写到本地");
    EXPECT_TRUE(app.recorded.empty());

    desk.send(msg::StartRecording{});
    app.recording->push_back(macro_tool::tap_step(1, 2));
    desk.send(msg::StartRecording{});
    ASSERT_EQ(app.recorded.size(), 1u);

    // A blank name saves as macro-{seconds}.
    desk.send(msg::RecordName{"   "});
    desk.send(msg::SaveRecording{});
    EXPECT_TRUE(app.record_name.starts_with("macro-")) << app.record_name;
    ASSERT_TRUE(desk.settle());
    EXPECT_TRUE(fs::exists(settings.home() / "Tamblin" / (app.record_name + ".macro"))) << app.notice;

    // A name that would leave the folder is refused and writes nothing.
    desk.send(msg::RecordName{"../outside"});
    desk.send(msg::SaveRecording{});
    ASSERT_TRUE(desk.settle());
    EXPECT_TRUE(app.notice.starts_with("保存失败：")) << app.notice;
    EXPECT_FALSE(fs::exists(settings.home() / "outside.macro"));

    // Without a phone replay does nothing.
    app.notice.clear();
    desk.send(msg::ReplayMacro{});
    EXPECT_EQ(app.notice, "");
    EXPECT_TRUE(desk.settle());

    desk.send(msg::ClearRecording{});
    EXPECT_EQ(app.notice, "已清空录制");
    EXPECT_TRUE(app.recorded.empty());
    EXPECT_FALSE(app.recording);

    desk.send(msg::MacroSaved{"外面来的"});
    EXPECT_EQ(app.notice, "外面来的");
}

TEST_F(AutomationAlone, TaskMovesNeedAPhone) {
    desk.send(msg::ListTasks{});
    EXPECT_EQ(app.tasks_note, "还没有连接的手机");
    desk.send(msg::HandoffTask{"a.b", 1});
    desk.send(msg::HandbackTask{1});
    EXPECT_EQ(desk.jobs_started, 0u);

    desk.send(msg::TasksLoaded{});
    EXPECT_EQ(app.tasks_note, "手机上没有在跑的任务");
}

// ---- the tabs ---------------------------------------------------------------------------

TEST_F(AutomationAlone, TheRecorderLabelsFollowTheRecording) {
    using autotabs::Recorder;
    const std::vector<macro_tool::Step> three(3, macro_tool::key_step(4));
    struct Case {
        std::optional<std::vector<macro_tool::Step>> recording;
        std::vector<macro_tool::Step> recorded;
        Recorder want;
    };
    const Case cases[] = {
        {std::nullopt, {}, {false, "● 录制宏", "已录：0 步"}},
        {std::nullopt, three, {false, "● 录制宏", "已录：3 步"}},
        {std::vector<macro_tool::Step>{}, three, {true, "■ 停止录制", "录制中：0 步"}},
        {three, {}, {true, "■ 停止录制", "录制中：3 步"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(autotabs::recorder(c.recording, c.recorded), c.want);
        app.recording = c.recording;
        app.recorded = c.recorded;
        const gui::Element tab = view_tools_tab(app);
        auto b = elemtest::button(tab, c.want.button);
        ASSERT_TRUE(b && b->message);
        EXPECT_TRUE(msg::holds<msg::StartRecording>(*b->message));
        EXPECT_EQ(elemtest::count_text(tab, c.want.counter), 1u);
    }
}

TEST_F(AutomationAlone, TheToolsTabSendsWhatItsButtonsSay) {
    app.keep_screen_on = false;
    app.standby = false;
    const gui::Element tab = view_tools_tab(app);
    struct Case {
        std::string label;
        Message message;
    };
    const Case cases[] = {
        {"保存", msg::SaveRecording{}},          {"回放", msg::ReplayMacro{}},
        {"清空", msg::ClearRecording{}},         {"保持屏幕常亮", msg::KeepScreenOn{}},
        {"在手机上显示电脑模式画面", msg::ToggleStandby{}}, {"截图一屏", msg::TakeShot{0}},
        {"长截图（4 屏）", msg::TakeShot{1}},   {"读取最近验证码", msg::ReadSmsCode{}},
        {"抓包 20 秒", msg::StartCapture{20}},   {"副屏推送 10 秒", msg::StartMirrorTest{10}},
        {"开启专注模式", msg::ToggleFocus{}},    {"读取列表", msg::LoadInstalled{}},
    };
    for (const auto& c : cases) {
        auto b = elemtest::button(tab, c.label);
        ASSERT_TRUE(b && b->message) << c.label;
        EXPECT_EQ(b->message->index(), c.message.index()) << c.label;
    }
    EXPECT_EQ(msg::get<msg::TakeShot>(*elemtest::button(tab, "长截图（4 屏）")->message).kind, 1);
    EXPECT_EQ(msg::get<msg::StartCapture>(*elemtest::button(tab, "抓包 20 秒")->message).seconds, 20u);

    // The name field: edits become RecordName, Enter saves.
    const gui::Node* input = nullptr;
    elemtest::walk(tab, [&](const gui::Node& n) {
        if (n.kind == gui::Element::Kind::TextInput) input = &n;
    });
    ASSERT_TRUE(input);
    EXPECT_EQ(input->placeholder, "宏的名字");
    EXPECT_EQ(input->content, app.record_name);
    const auto* submit = std::any_cast<Message>(&*input->on_submit);
    ASSERT_TRUE(submit);
    EXPECT_TRUE(msg::holds<msg::SaveRecording>(*submit));
    const gui::Message edited = input->on_input("新名字");
    const auto* edit = std::any_cast<Message>(&edited);
    ASSERT_TRUE(edit);
    EXPECT_EQ(msg::get<msg::RecordName>(*edit).text, "新名字");

    // No code known: no code row.
    EXPECT_FALSE(elemtest::button(tab, "填入"));
    EXPECT_EQ(elemtest::count_text(tab, "还没有读取"), 1u);

    // State-dependent labels.
    app.keep_screen_on = true;
    app.standby = true;
    app.tools_pair = std::pair<std::string, std::string>{"482913", "10690000"};
    fs::create_directories(settings.home() / ".android-vorn");
    std::ofstream(settings.home() / ".android-vorn/focus.txt");
    const gui::Element changed = view_tools_tab(app);
    EXPECT_TRUE(elemtest::button(changed, "放开屏幕（允许熄灭）"));
    EXPECT_TRUE(elemtest::button(changed, "收起手机上的电脑模式画面"));
    EXPECT_TRUE(elemtest::button(changed, "关闭专注模式"));
    EXPECT_EQ(elemtest::count_text(changed, "482913"), 1u);
    EXPECT_EQ(elemtest::count_text(changed, "来自 10690000"), 1u);
    EXPECT_EQ(msg::get<msg::FillCode>(*elemtest::button(changed, "填入")->message).text, "482913");
    EXPECT_EQ(msg::get<msg::CopyToPc>(*elemtest::button(changed, "复制")->message).text, "482913");
}

TEST_F(AutomationAlone, TheInstalledListShowsFortyRowsAndActsOnTheSelectedOne) {
    for (int i = 0; i < 50; ++i) app.installed.push_back({"com.example.p" + std::to_string(i), "/data/app/x.apk", uint64_t(i)});
    struct Case {
        std::optional<size_t> selected;
        bool actions;
    };
    const Case cases[] = {{std::nullopt, false}, {39, true}, {45, true}, {50, false}};
    for (const auto& c : cases) {
        app.admin_selected = c.selected;
        const gui::Element tab = view_tools_tab(app);
        size_t rows = 0, marked = 0;
        for (const auto& b : elemtest::buttons(tab))
            if (b.message && msg::holds<msg::AdminSelect>(*b.message)) {
                ++rows;
                marked += b.label().find("  ←") != std::string::npos;
            }
        EXPECT_EQ(rows, 40u);
        EXPECT_EQ(marked, c.selected && *c.selected < 40 ? 1u : 0u);
        EXPECT_EQ(autotabs::action_row(app.installed, c.selected).has_value(), c.actions);
        auto uninstall = elemtest::button(tab, "卸载");
        EXPECT_EQ(uninstall.has_value(), c.actions);
        if (!c.actions) continue;
        const auto& action = msg::get<msg::AdminAction>(*uninstall->message);
        EXPECT_EQ(action.action, "uninstall");
        EXPECT_EQ(action.package, app.installed[*c.selected].package);
        for (const char* verb : {"导出 APK", "停用", "清数据"}) EXPECT_TRUE(elemtest::button(tab, verb)) << verb;
    }
    EXPECT_EQ(autotabs::installed_row(app.installed[39], true), "com.example.p39  ←  v39");
    EXPECT_EQ(autotabs::installed_row(app.installed[7], false), "com.example.p7  v7");

    // An empty list hides the actions even with a row still selected.
    app.installed.clear();
    app.admin_selected = 0;
    app.admin_note = "管理提示";
    const gui::Element empty = view_tools_tab(app);
    EXPECT_EQ(elemtest::count_text(empty, "还没有读取"), 1u);
    EXPECT_FALSE(elemtest::button(empty, "卸载"));
    EXPECT_EQ(elemtest::count_text(empty, "管理提示"), 0u) << "the section ends at the empty list";
}

TEST_F(AutomationAlone, TheTasksTabNamesEachTaskAndMovesIt) {
    const gui::Element empty = view_tasks_tab(app);
    EXPECT_EQ(elemtest::count_text(empty, "点「刷新」读一下手机现在开着哪些任务"), 1u);
    EXPECT_EQ(elemtest::count_text(empty, "搬的是任务，不是重新打开"), 1u);
    auto refresh = elemtest::button(empty, "刷新");
    ASSERT_TRUE(refresh && refresh->message);
    EXPECT_TRUE(msg::holds<msg::ListTasks>(*refresh->message));

    apps::AppEntry listed;
    listed.component = "com.example.mail/.Inbox";
    listed.label = "邮件";
    app.apps = {listed};
    tasks::Task on_phone{"com.example.mail", ".Inbox", "2.1", 17, 0, true, false};
    tasks::Task here{"org.other.reader", ".Main", "", 23, 4, false, true};
    app.tasks = {on_phone, here};
    app.tasks_note = "2 个任务 · 其中 1 个已经在这台电脑上";

    struct Case {
        tasks::Task task;
        autotabs::TaskRow row;
    };
    const Case cases[] = {{on_phone, {0, "邮件", "2.1 · #17"}}, {here, {std::nullopt, "reader", "#23"}}};
    for (const auto& c : cases) EXPECT_EQ(autotabs::task_row(app.apps, c.task), c.row);

    const gui::Element tab = view_tasks_tab(app);
    EXPECT_EQ(elemtest::count_text(tab, "2 个任务 · 其中 1 个已经在这台电脑上"), 1u);
    EXPECT_EQ(elemtest::count_text(tab, "邮件"), 1u);
    EXPECT_EQ(elemtest::count_text(tab, "reader"), 1u);
    EXPECT_EQ(elemtest::count_text(tab, gui::utf8(0xE167)), 2u) << "no launcher entry, or one without a picture";
    auto give = elemtest::button(tab, "手机");
    ASSERT_TRUE(give && give->message);
    const auto& handoff = msg::get<msg::HandoffTask>(*give->message);
    EXPECT_EQ(handoff.component, "com.example.mail");
    EXPECT_EQ(handoff.task, 17);
    auto back = elemtest::button(tab, "电脑");
    ASSERT_TRUE(back && back->message);
    EXPECT_EQ(msg::get<msg::HandbackTask>(*back->message).task, 23);

    gui::testing::Headless screen([tab] { return tab; }, {420, 900});
    screen.frame();
}
