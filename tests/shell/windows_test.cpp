// The window manager on the record: opening, raising, closing, minimizing,
// maximizing, both fullscreens, the main window's size, the one-stream rule
// as the handlers apply it, and the keys and messages around the palette,
// search and the app menu. No phone here: jobs that would need one are not run.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

#include "app/handlers.hpp"
#include "shell/geometry.hpp"
#include "shell/launch_list.hpp"
#include "shell/workspace.hpp"
#include "streams/stream.hpp"
#include "support/app_tasks.hpp"
#include "support/session_env.hpp"

namespace {

apps::AppEntry entry(std::string component, std::string label) {
    apps::AppEntry e;
    e.component = std::move(component);
    e.label = std::move(label);
    return e;
}

struct Desk : ::testing::Test {
    session_test::SettingsScope scope;
    App app = App::make_default(StartSwitches{}, Clock::now());

    void SetUp() override {
        app.apps = {entry("com.a/.A", "甲"), entry("com.b/.B", "乙"), entry("com.c/.C", "丙"), entry("com.tencent.mm/.ui", "微信")};
        stream::set_active_source(std::nullopt);
        stream::WANT_FRAMES = false;
    }
    // A portrait window on display source N (phone display id N + 10).
    size_t open_portrait(size_t index, uint32_t source) {
        apps::Screen s{std::pair<uint32_t, uint32_t>{1080, 2340}, source, static_cast<int32_t>(source + 10)};
        (void)app.open_window(index, compat::Orientation::Portrait, s);
        return app.windows.size() - 1;
    }
    size_t open_landscape(size_t index, uint32_t source) {
        apps::Screen s{std::nullopt, source, static_cast<int32_t>(source + 10)};
        (void)app.open_window(index, compat::Orientation::Landscape, s);
        return app.windows.size() - 1;
    }
    bool has_request(const Task& t, WindowRequest::Kind kind, std::optional<bool> on = std::nullopt) {
        for (const auto& item : t.items())
            if (auto* r = std::get_if<WindowRequest>(&item); r && r->kind == kind && (!on || r->on == *on)) return true;
        return false;
    }
    // What the window answers to the task's fullscreen request, as `filled`
    // says it went, handled; false when the request asks for no answer.
    bool answer_fullscreen(const Task& t, bool filled) {
        for (const auto& item : t.items())
            if (auto* r = std::get_if<WindowRequest>(&item); r && r->kind == WindowRequest::Kind::Fullscreen && r->answer) {
                Message m = r->answer(std::nullopt, filled);
                if (!msg::holds<msg::FullscreenSeen>(m)) return false;
                last = app.update(m);
                return true;
            }
        return false;
    }
    Task last;
};

}  // namespace

TEST_F(Desk, OpenedWindowsCascadeFocusAndStream) {
    open_landscape(0, 1);
    open_landscape(1, 2);
    open_landscape(2, 3);
    EXPECT_EQ(app.windows[0].rect, (RectF{60, 104, 720, 420}));
    EXPECT_EQ(app.windows[1].rect, (RectF{84, 104, 720, 420}));
    EXPECT_EQ(app.windows[2].rect, (RectF{108, 118, 720, 420}));
    EXPECT_FALSE(app.windows[0].size);  // landscape windows keep no display size
    EXPECT_EQ(app.focused, 2u);
    EXPECT_TRUE(stream::WANT_FRAMES.load());
    EXPECT_EQ(stream::active_source(), 3u);
    // A portrait display is centred and clamped below the header.
    size_t p = open_portrait(3, 4);
    EXPECT_NEAR(app.windows[p].rect.x, 479.38f, 0.05f);
    EXPECT_EQ(app.windows[p].rect.y, 104);
    EXPECT_EQ(app.windows[p].rect.height, 636);
    EXPECT_EQ(app.windows[p].display, 14);
    EXPECT_EQ(app.windows[p].title, "微信");
    // Past the end of the launcher list nothing opens.
    (void)app.open_window(9, compat::Orientation::Portrait, std::nullopt);
    EXPECT_EQ(app.windows.size(), 4u);
    // Without a screen: the session display, its id as input display.
    app.display_id = 7;
    (void)app.open_window(0, compat::Orientation::Landscape, std::nullopt);
    EXPECT_EQ(app.windows.back().source, 0u);
    EXPECT_EQ(app.windows.back().display, 7);
}

TEST_F(Desk, RaiseAndCloseKeepTheIndexesStraight) {
    for (size_t i = 0; i < 3; ++i) open_landscape(i, uint32_t(i + 1));
    app.touch = std::tuple{size_t(2), 5, 5, Clock::now()};
    app.drag = std::tuple{size_t(0), std::pair{0.f, 0.f}, std::pair{0.f, 0.f}};
    app.raise_window(1);  // order becomes 0, 2, 1
    EXPECT_EQ(app.windows[2].source, 2u);
    EXPECT_EQ(app.focused, 2u);
    EXPECT_EQ(std::get<0>(*app.touch), 1u);  // the touch followed its window down
    EXPECT_EQ(std::get<0>(*app.drag), 0u);
    app.raise_window(1);  // the window the touch is on: the touch ends
    EXPECT_FALSE(app.touch);

    // Closing saves the snapshot with the closing window still in it.
    app.focused = 2;
    auto removed = app.close_window(2);
    ASSERT_TRUE(removed);
    auto saved = workspace::Workspace::load();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->windows.size(), 3u);
    EXPECT_EQ(app.windows.size(), 2u);
    EXPECT_EQ(app.focused, 1u);  // focus falls to the topmost visible window
    EXPECT_FALSE(app.close_window(7));
    // Closing the last window leaves it in the file and stops the stream.
    app.close_window(1);
    app.close_window(0);
    EXPECT_EQ(workspace::Workspace::load()->windows.size(), 1u);
    EXPECT_FALSE(app.focused);
    EXPECT_FALSE(stream::WANT_FRAMES.load());
    EXPECT_EQ(stream::active_source(), std::nullopt);
}

TEST_F(Desk, MinimizeMovesFocusAndStopsFramesWhenNothingIsLeft) {
    open_landscape(0, 1);
    open_landscape(1, 2);
    apptest::send(app, msg::MinimizeWindow{1});
    EXPECT_EQ(app.focused, 0u);
    EXPECT_EQ(stream::active_source(), 1u);
    EXPECT_TRUE(workspace::Workspace::load());
    apptest::send(app, msg::MinimizeWindow{0});
    EXPECT_FALSE(app.focused);
    EXPECT_FALSE(stream::WANT_FRAMES.load());
    // The dock brings a window back and streams it again.
    apptest::send(app, msg::RaiseWindow{0});
    EXPECT_FALSE(app.windows[1].minimized);
    EXPECT_EQ(stream::active_source(), 1u);
}

TEST_F(Desk, MaximizeAndRestore) {
    size_t w = open_landscape(0, 1);
    const RectF before = app.windows[w].rect;
    app.toggle_maximize(w);
    EXPECT_EQ(app.windows[w].rect, (RectF{14, 58, 1252, 728}));
    EXPECT_TRUE(app.windows[w].maximized);
    // The desktop shrank meanwhile: the saved rectangle comes back clamped.
    app.viewport = {700, 500};
    app.toggle_maximize(w);
    EXPECT_FALSE(app.windows[w].maximized);
    EXPECT_EQ(app.windows[w].rect, geometry::clamp_rect(before, 700, 500, 60));
    EXPECT_FALSE(app.windows[w].restore);
}

TEST_F(Desk, OneWindowFullscreenClosesOverlaysAndComesBack) {
    size_t w = open_landscape(0, 1);
    const RectF before = app.windows[w].rect;
    app.palette = "";
    app.search = "x";
    app.launcher_open = app.power_menu_open = app.fleet_open = true;
    app.panel_tab = 2;
    Task t = app.toggle_fullscreen(w);
    EXPECT_TRUE(t.empty());  // no main window known yet: no mode request
    EXPECT_EQ(app.windows[w].rect, (RectF{0, 0, 1280, 800}));
    EXPECT_FALSE(app.palette || app.search || app.launcher_open || app.power_menu_open || app.fleet_open || app.panel_tab);
    // Nothing is said of the screen the main window was never asked to fill.
    EXPECT_EQ(app.status.find("全屏"), std::string::npos) << app.status;
    app.main_window = 1;
    t = app.toggle_fullscreen(w);  // a second toggle leaves
    EXPECT_FALSE(app.fullscreen_window);
    EXPECT_EQ(app.windows[w].rect, before);
    EXPECT_EQ(app.status, "已退出全屏");
    EXPECT_TRUE(has_request(t, WindowRequest::Kind::Fullscreen, false));

    // Closing the fullscreen window leaves fullscreen first, both in one task.
    app.toggle_fullscreen(w);
    auto d = apptest::send(app, msg::CloseAppWindow{w}, [](const Message&) { return false; });
    EXPECT_FALSE(app.fullscreen_window);
    EXPECT_TRUE(app.windows.empty());
    EXPECT_EQ(d.requests.size(), 1u);
}

// Fullscreen is said only once the main window was seen filling its screen;
// a window that never does leaves the program out of fullscreen and says so.
TEST_F(Desk, FullscreenIsSaidOnlyOnceTheScreenIsFilled) {
    app.main_window = 1;
    size_t w = open_landscape(0, 1);
    struct Case {
        const char* what;
        std::function<Task()> enter;
        const char* said;
    };
    const Case cases[] = {
        {"F11", [&] { return app.update(*std::make_unique<Message>(msg::ToggleFullscreen{})); }, "全屏 · F11 退出"},
        {"window", [&] { return app.toggle_fullscreen(w); }, "全屏 · Esc 退出（或把鼠标顶到最上面）"},
        {"maximized", [&] { return app.maximize_seen(true); }, "最大化 → 全屏 · F11 退出"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool filled : {true, false}) {
            app.status = "就绪";
            Task t = c.enter();
            EXPECT_TRUE(has_request(t, WindowRequest::Kind::Fullscreen, true));
            EXPECT_EQ(app.status, "就绪") << "said before the window filled the screen";
            ASSERT_TRUE(answer_fullscreen(t, filled));
            if (filled) {
                EXPECT_EQ(app.status, c.said);
            } else {
                EXPECT_EQ(app.status, "没能全屏：窗口没有铺满屏幕");
                EXPECT_FALSE(app.fullscreen);
                EXPECT_TRUE(has_request(last, WindowRequest::Kind::Fullscreen, false));
            }
            if (app.fullscreen_window) (void)app.exit_fullscreen();
            (void)app.exit_app_fullscreen();
            (void)app.maximize_seen(false);
        }
    }
    // An answer after fullscreen was left says nothing.
    Task t = app.update(*std::make_unique<Message>(msg::ToggleFullscreen{}));
    (void)app.exit_app_fullscreen();
    app.status = "已退出全屏";
    ASSERT_TRUE(answer_fullscreen(t, true));
    EXPECT_EQ(app.status, "已退出全屏");
}

TEST_F(Desk, AppFullscreenAndMaximizeReports) {
    app.main_window = 1;
    Task t = app.update(*std::make_unique<Message>(msg::ToggleFullscreen{}));
    EXPECT_TRUE(app.fullscreen);
    EXPECT_TRUE(has_request(t, WindowRequest::Kind::Fullscreen, true));
    t = app.exit_app_fullscreen();
    EXPECT_FALSE(has_request(t, WindowRequest::Kind::Maximize));

    // A maximize by the window manager turns into fullscreen; leaving it
    // re-maximizes and does not enter again while still maximized.
    t = app.maximize_seen(true);
    EXPECT_TRUE(app.fullscreen);
    t = app.exit_app_fullscreen();
    EXPECT_TRUE(has_request(t, WindowRequest::Kind::Fullscreen, false));
    EXPECT_TRUE(has_request(t, WindowRequest::Kind::Maximize));
    EXPECT_TRUE(app.maximize_seen(true).empty());
    EXPECT_FALSE(app.fullscreen);
    app.maximize_seen(false);
    app.maximize_seen(true);
    EXPECT_TRUE(app.fullscreen);
}

TEST_F(Desk, MainWindowResizeRefitsEveryWindow) {
    size_t a = open_landscape(0, 1);
    size_t b = open_landscape(1, 2);
    size_t c = open_landscape(2, 3);
    app.toggle_maximize(b);
    app.toggle_fullscreen(c);
    auto d = apptest::send(app, msg::MainWindowResized{4, 900, 600});
    EXPECT_EQ(app.main_window, 4u);
    EXPECT_EQ(app.windows[c].rect, (RectF{0, 0, 900, 600}));
    EXPECT_EQ(app.windows[b].rect, (RectF{14, 58, 872, 528}));
    EXPECT_EQ(app.windows[a].rect, geometry::clamp_rect({60, 104, 720, 420}, 900, 600, 60));
    ASSERT_EQ(d.requests.size(), 1u);
    EXPECT_EQ(d.requests[0].kind, WindowRequest::Kind::QueryMaximized);
    Message answer = d.requests[0].answer(std::nullopt, true);
    EXPECT_TRUE(msg::holds<msg::MaximizeSeen>(answer));
    // In app fullscreen nothing is asked.
    app.fullscreen = true;
    EXPECT_TRUE(apptest::send(app, msg::MainWindowResized{4, 1000, 700}).requests.empty());
}

TEST_F(Desk, ThePaletteAndSearchTakeTheArrowKeys) {
    struct Case {
        bool palette, search;
        int32_t code;
        std::optional<size_t> variant;  // the follow-up message, none: dropped
    };
    const Message up_p = msg::PaletteMove{-1}, run = msg::PaletteRun{}, up_s = msg::SearchMove{-1}, go = msg::SearchActivate{};
    const Case cases[] = {
        {true, false, 19, up_p.index()}, {true, false, 66, run.index()}, {true, true, 19, up_p.index()},
        {true, false, 4, std::nullopt},  {false, true, 19, up_s.index()}, {false, true, 66, go.index()},
        {false, true, 67, std::nullopt},
    };
    for (const auto& c : cases) {
        app.palette = c.palette ? std::optional<std::string>("") : std::nullopt;
        app.search = c.search ? std::optional<std::string>("") : std::nullopt;
        Message key = msg::KeyPressed{c.code};
        Task t = app.update(key);
        if (!c.variant) {
            EXPECT_TRUE(t.empty()) << c.code;
            continue;
        }
        ASSERT_EQ(t.items().size(), 1u);
        EXPECT_EQ(std::get<Message>(t.items()[0]).index(), *c.variant) << c.code;
    }
}

TEST_F(Desk, PaletteSelectionWrapsAndRuns) {
    apptest::send(app, msg::OpenPalette{});
    ASSERT_TRUE(app.palette);
    apptest::send(app, msg::PaletteMove{-1});
    EXPECT_EQ(app.palette_selected, app.palette_results().size() - 1);
    apptest::send(app, msg::PaletteQuery{"zzzzzz"});
    EXPECT_EQ(app.palette_selected, 0u);
    EXPECT_TRUE(app.palette_results().empty());
    apptest::send(app, msg::PaletteRun{});  // nothing to run: just closes
    EXPECT_FALSE(app.palette);
    apptest::send(app, msg::OpenPalette{});
    apptest::send(app, msg::PaletteRunAt{500});
    EXPECT_TRUE(app.palette);  // a row that is not there changes nothing
    apptest::send(app, msg::PaletteQuery{"quit"});
    apptest::send(app, msg::PaletteRun{});
    EXPECT_EQ(app.view, View::Confirm);
}

TEST_F(Desk, SearchWrapsInsideTheShownRowsAndLaunchesTheFilteredHit) {
    for (int i = 0; i < 9; ++i) app.apps.push_back(entry("com.x" + std::to_string(i) + "/.M", "x" + std::to_string(i)));
    app.viewport = {1280, 400};  // five rows
    apptest::send(app, msg::OpenSearch{});
    apptest::send(app, msg::SearchChanged{"X"});
    for (int i = 0; i < 4; ++i) apptest::send(app, msg::SearchMove{1});
    EXPECT_EQ(app.search_selected, 4u);
    apptest::send(app, msg::SearchMove{1});
    EXPECT_EQ(app.search_selected, 0u);
    apptest::send(app, msg::SearchMove{1});
    // Enter launches the second hit of the typed query (the app at index 5),
    // not the second app of the list. Without a phone the job answers at once:
    // no service, so a window on the session display opens.
    auto d = apptest::send(app, msg::SearchActivate{});
    EXPECT_FALSE(app.search);
    EXPECT_EQ(app.search_selected, 0u);
    ASSERT_EQ(app.windows.size(), 1u);
    EXPECT_EQ(app.windows[0].component, "com.x1/.M");
    EXPECT_TRUE(app.windows[0].landscape);
    EXPECT_EQ(app.status, "正在打开 x1");
    EXPECT_EQ(app.launch_counts["com.x1/.M"], 1u);
    // Enter with no hits closes search and launches nothing.
    apptest::send(app, msg::OpenSearch{});
    apptest::send(app, msg::SearchChanged{"nothing like it"});
    apptest::send(app, msg::SearchActivate{});
    EXPECT_FALSE(app.search);
    EXPECT_EQ(app.windows.size(), 1u);
}

TEST_F(Desk, AppMenuAnswersForAnotherAppAreDropped) {
    app.cursor = {200, 300};
    app.update(*std::make_unique<Message>(msg::OpenAppMenu{1}));  // its job is not run
    ASSERT_TRUE(app.app_menu);
    EXPECT_EQ(app.app_menu->at, (std::pair{200.f, 300.f}));
    EXPECT_FALSE(app.app_menu->shortcuts);
    apptest::send(app, msg::ShortcutsLoaded{std::vector<shortcuts::Shortcut>{}, 0});
    EXPECT_FALSE(app.app_menu->shortcuts);
    apptest::send(app, msg::ShortcutsLoaded{std::vector<shortcuts::Shortcut>(2), 1});
    ASSERT_TRUE(app.app_menu->shortcuts);
    EXPECT_EQ(app.app_menu->shortcuts->value().size(), 2u);
    auto d = apptest::send(app, msg::AppMenuAction{});
    EXPECT_EQ(app.app_menu->note, "已复制 com.b");
    EXPECT_EQ(app.status, "已复制包名 com.b");
    ASSERT_EQ(d.requests.size(), 1u);
    EXPECT_EQ(d.requests[0].kind, WindowRequest::Kind::WriteClipboard);
    EXPECT_EQ(d.requests[0].text, "com.b");
    apptest::send(app, msg::AppActionDone{fail("refused")});
    EXPECT_TRUE(app.app_menu->note_is_error);
    apptest::send(app, msg::AppActionDone{std::string("已在手机上打开 x")});
    EXPECT_FALSE(app.app_menu);
    EXPECT_EQ(app.status, "已在手机上打开 x");
}

TEST_F(Desk, TitleBarPressesDragAndDoublePressesMaximize) {
    size_t w = open_landscape(0, 1);  // at (60, 104)
    auto press_at = [&](float x, float y) {
        apptest::send(app, msg::PointerMoved{x, y});
        apptest::send(app, msg::PointerPressed{});
    };
    press_at(100, 110);
    ASSERT_TRUE(app.drag);
    apptest::send(app, msg::PointerMoved{400, 310});
    EXPECT_EQ(app.windows[w].rect.x, 360);
    EXPECT_EQ(app.windows[w].rect.y, 304);
    apptest::send(app, msg::PointerMoved{5000, -40});  // clamped into the desktop
    EXPECT_EQ(app.windows[w].rect, geometry::clamp_rect({4960, -46, 720, 420}, 1280, 800, 60));
    apptest::send(app, msg::PointerReleased{});
    EXPECT_FALSE(app.drag);
    EXPECT_EQ(workspace::Workspace::load()->windows[0].x, app.windows[w].rect.x);

    // Two quick presses within 6 pixels maximize; a maximized window does not drag.
    const RectF r = app.windows[w].rect;
    press_at(r.x + 20, r.y + 10);
    apptest::send(app, msg::PointerReleased{});
    press_at(r.x + 24, r.y + 14);
    EXPECT_TRUE(app.windows[w].maximized);
    apptest::send(app, msg::PointerReleased{});
    press_at(100, 70);
    EXPECT_FALSE(app.drag);
    apptest::send(app, msg::PointerReleased{});
    // Two presses further apart in time are two drags.
    app.toggle_maximize(w);
    const RectF back = app.windows[w].rect;
    press_at(back.x + 20, back.y + 10);
    apptest::send(app, msg::PointerReleased{});
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    press_at(back.x + 20, back.y + 10);
    EXPECT_FALSE(app.windows[w].maximized);
    EXPECT_TRUE(app.drag);
    apptest::send(app, msg::PointerReleased{});
    // A press on the controls focuses without dragging.
    press_at(back.x + back.width - 10, back.y + 10);
    EXPECT_FALSE(app.drag);
}

TEST_F(Desk, FramesKeepTheLatestPicturePerSource) {
    auto a = gui::ImageHandle::from_rgba(2, 2, std::vector<uint8_t>(16, 1));
    auto b = gui::ImageHandle::from_rgba(2, 2, std::vector<uint8_t>(16, 2));
    apptest::send(app, msg::FrameReady{a, 3});
    apptest::send(app, msg::FrameReady{b, 3});
    EXPECT_EQ(app.frames.size(), 1u);
    EXPECT_EQ(app.frames[3].id, b.id);
    EXPECT_EQ(app.frame_count, 2u);
    apptest::send(app, msg::DisplayId{std::nullopt});
    EXPECT_FALSE(app.display_id);
    apptest::send(app, msg::DisplayId{5});
    apptest::send(app, msg::DisplayId{std::nullopt});
    EXPECT_EQ(app.display_id, 5);
}

TEST_F(Desk, StandbyWithoutAPhoneOnlySaysSo) {
    const bool before = app.standby;
    auto d = apptest::send(app, msg::ToggleStandby{});
    EXPECT_EQ(app.standby, before);
    EXPECT_EQ(app.notice, "还没有连接手机");
    EXPECT_TRUE(apptest::send(app, msg::StartMirrorTest{10}).delivered.size() == 1);
}

TEST(LaunchList, ItemsNameAppsByIndexOrComponentStart) {
    std::vector<apps::AppEntry> list;
    for (const char* c : {"com.a/.A", "com.example.maps/.M", "com.b/.B", "org.c/.C", "com.example.mail/.M"}) {
        apps::AppEntry e;
        e.component = c;
        list.push_back(e);
    }
    struct Case {
        const char* value;
        std::vector<size_t> want;
    };
    const Case cases[] = {
        {"3, ,com.example", {3, 1}},
        {"2, maps", {2}},
        {"com.example.mail", {4}},
        {"9,x,,", {}},
        {" 0 ", {0}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::launch_list(c.value, list), c.want) << c.value;
}

TEST_F(Desk, LaunchListRunsOncePerProcessWithTheCurrentPhonesList) {
    ::setenv("VORN_LAUNCH", "1", 1);
    shell::AUTOLAUNCHED = false;
    app.serial = "R58M";
    // A list for another phone is dropped and spends nothing.
    auto late = apptest::send(app, msg::AppsLoaded{"other", {}}, [](const Message&) { return false; });
    EXPECT_FALSE(shell::AUTOLAUNCHED.load());
    Message loaded = msg::AppsLoaded{"R58M", app.apps};
    Task t = app.update(loaded);
    ASSERT_EQ(t.items().size(), 1u);
    EXPECT_EQ(msg::get<msg::LaunchApp>(std::get<Message>(t.items()[0])).index, 1u);
    Message again = msg::AppsLoaded{"R58M", app.apps};
    EXPECT_TRUE(app.update(again).empty());
    ::unsetenv("VORN_LAUNCH");
}
