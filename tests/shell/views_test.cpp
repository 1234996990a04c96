// The shell's views headless: what each layer shows for a given record, and
// which message a click at a place sends.

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <chrono>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "app/runtime.hpp"
#include "app/task.hpp"
#include "app/view.hpp"
#include "gui/node.hpp"
#include "gui/testing.hpp"
#include "link/keeper.hpp"
#include "media/shot.hpp"
#include "panel/applist.hpp"
#include "shell/geometry.hpp"
#include "shell/views.hpp"
#include "support/session_env.hpp"
#include "support/view_probe.hpp"

using gui::testing::Headless;

namespace {

apps::AppEntry entry(std::string component, std::string label, std::optional<bool> system = std::nullopt) {
    apps::AppEntry e;
    e.component = std::move(component);
    e.label = std::move(label);
    e.system = system;
    e.icon = apps::Icon::from_rgba(4, 4, std::vector<uint8_t>(64, 200));
    return e;
}

void collect(const gui::Node& n, std::vector<std::string>& out) {
    if (n.kind == gui::Element::Kind::Text && !n.content.empty()) out.push_back(n.content);
    for (const auto& c : n.children) collect(c.node(), out);
}

std::vector<std::string> texts(const gui::Element& e) {
    std::vector<std::string> out;
    collect(e.node(), out);
    return out;
}

bool shows(const gui::Element& e, const std::string& text) {
    auto all = texts(e);
    return std::find(all.begin(), all.end(), text) != all.end();
}

// The Message variants the clicks sent.
std::vector<Message> messages(const std::vector<gui::Message>& sent) {
    std::vector<Message> out;
    for (const auto& m : sent) out.push_back(std::any_cast<Message>(m));
    return out;
}

template <class M>
std::optional<M> first(const std::vector<gui::Message>& sent) {
    for (const auto& m : messages(sent))
        if (auto* x = msg::get_if<M>(&m)) return *x;
    return std::nullopt;
}

struct Views : ::testing::Test {
    session_test::SettingsScope scope;
    App app = App::make_default(StartSwitches{}, Clock::now());
    void SetUp() override {
        for (int i = 0; i < 12; ++i)
            app.apps.push_back(entry("com.app" + std::to_string(i) + "/.Main", "应用" + std::to_string(i),
                                     i % 3 == 0 ? std::optional<bool>(i % 2 == 0) : std::nullopt));
        keeper::LINK_DOWN = false;
    }
    void TearDown() override { keeper::LINK_DOWN = false; }
    size_t open(size_t index, uint32_t source) {
        (void)app.open_window(index, compat::Orientation::Landscape, apps::Screen{std::nullopt, source, int32_t(source)});
        return app.windows.size() - 1;
    }
};

}  // namespace

TEST_F(Views, TheDesktopShowsTheTenMostUsedAppsColumnByColumn) {
    app.apps[11].launches = 50;  // first in desktop order
    app.launch_counts["com.app5/.Main"] = 3;
    Headless ui([&] { return view(app); }, {1280, 800});
    ui.frame();
    auto all = texts(view(app));
    EXPECT_TRUE(shows(view(app), "应用11"));
    EXPECT_TRUE(shows(view(app), "应用5"));
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const std::string& t) { return t.starts_with("应用"); }), 10);
    EXPECT_FALSE(shows(view(app), "应用9"));  // positions 10 and 11 stay in the launcher
    // The first tile (top left) is the most used app; the sixth opens the second column.
    auto sent = ui.click({20 + 64, 44 + 20 + 50});
    ASSERT_TRUE(first<msg::LaunchApp>(sent));
    EXPECT_EQ(first<msg::LaunchApp>(sent)->index, 11u);
    sent = ui.click({20 + 128 + 20 + 64, 44 + 20 + 50});
    ASSERT_TRUE(first<msg::LaunchApp>(sent));
    EXPECT_EQ(first<msg::LaunchApp>(sent)->index, 3u);  // order 11, 5, 0, 1, 2, 3, ...
    sent = ui.click({20 + 64, 44 + 20 + 50}, 1);
    ASSERT_TRUE(first<msg::OpenAppMenu>(sent));
    EXPECT_EQ(first<msg::OpenAppMenu>(sent)->index, 11u);
}

TEST_F(Views, DesktopBodyChoices) {
    app.overview = true;
    EXPECT_TRUE(shows(app.desktop_view(), "没有打开的窗口"));
    app.overview = false;
    app.launcher_open = true;
    EXPECT_FALSE(shows(app.desktop_view(), "应用0"));
    app.apps.clear();
    EXPECT_TRUE(shows(app.desktop_view(), "还没有应用列表"));
    EXPECT_TRUE(shows(app.desktop_view(), "重新读取"));
}

TEST_F(Views, HeaderReadouts) {
    struct Case {
        float fps;
        std::string want;
    };
    for (const auto& c : {Case{0, "0 fps"}, Case{29.6f, "30 fps"}}) {
        app.fps = c.fps;
        EXPECT_TRUE(shows(app.header_bar(), c.want)) << c.want;
    }
    EXPECT_TRUE(shows(app.header_bar(), "?%"));
    EXPECT_TRUE(shows(app.header_bar(), "正在连接手机…"));
    scope.write("[ui]\nshow_fps = false\n");
    EXPECT_FALSE(shows(app.header_bar(), "30 fps"));

    // The note in the middle: a silent adb first, then a service the forwards
    // cannot reach (never what the last boot said of it), then the status.
    struct Note {
        std::string silent, trouble, want;
        bool fault;
    };
    const std::string trouble = "USB 端口转发失败：27180（本机端口被别的程序占着，adb 也没能另找一个空闲端口）";
    for (const auto& c : {Note{"", "", "服务已在运行", false},
                          Note{"", trouble, "连不上手机上的服务：" + trouble, true},
                          Note{"adb 过了 15 秒还没有应答", trouble, "adb 过了 15 秒还没有应答", true}}) {
        app.status = "服务已在运行";
        app.adb_silent = c.silent;
        app.forward_trouble = c.trouble;
        EXPECT_EQ(views::header_note(app), std::pair(c.want, c.fault)) << c.want;
        EXPECT_TRUE(shows(app.header_bar(), c.want)) << c.want;
    }
}

TEST_F(Views, WindowControlsSendTheirMessages) {
    size_t w = open(0, 3);
    Headless ui([&] { return view(app); }, {1280, 800});
    ui.frame();
    // The controls sit at the title bar's right end, 28 wide, 4 apart, inside
    // a 10 px padding; k counts from the right.
    const RectF r = app.windows[w].rect;
    const float y = r.y + geometry::TITLE / 2;
    auto control = [&](int k) { return r.x + r.width - 10 - 14 - 32 * float(k); };
    struct Case {
        int k;
        bool (*is)(const Message&);
    };
    const Case cases[] = {{0, msg::holds<msg::CloseAppWindow>},
                          {1, msg::holds<msg::ToggleWindowFullscreen>},
                          {2, msg::holds<msg::ToggleMaximize>},
                          {3, msg::holds<msg::MinimizeWindow>},
                          {4, msg::holds<msg::RotateWindow>}};
    for (const auto& c : cases) {
        auto sent = messages(ui.click({control(c.k), y}));
        ASSERT_EQ(sent.size(), 1u) << c.k;
        EXPECT_TRUE(c.is(sent[0])) << c.k;
    }
    // A files window has an empty space where the rotate button would be.
    app.windows[w].kind = WindowKind::FileManager;
    EXPECT_TRUE(messages(ui.click({control(4), y})).empty());
    EXPECT_FALSE(shows(app.window_layer(w), "横"));
}

TEST_F(Views, WindowBodiesShowTheirSourcesPictureUploadedOncePerFrame) {
    size_t w = open(0, 3);
    Headless ui([&] { return view(app); }, {1280, 800});
    ui.frame();
    EXPECT_TRUE(shows(app.window_layer(w), "等待画面…"));
    app.frames[3] = gui::ImageHandle::from_rgba(4, 8, std::vector<uint8_t>(128, 90));
    const int before = ui.images().uploads;
    ui.frame();
    ui.frame();
    ui.frame();
    EXPECT_EQ(ui.images().uploads, before + 1);
    app.frames[3] = gui::ImageHandle::from_rgba(4, 8, std::vector<uint8_t>(128, 91));
    ui.frame();
    EXPECT_EQ(ui.images().uploads, before + 2);
    EXPECT_FALSE(shows(app.window_layer(w), "等待画面…"));
    // Another source's picture does not show in this window.
    app.frames.erase(3);
    app.frames[4] = gui::ImageHandle::from_rgba(4, 8, std::vector<uint8_t>(128, 92));
    EXPECT_TRUE(shows(app.window_layer(w), "等待画面…"));
}

TEST_F(Views, TheDockClicksAndStepsAside) {
    Headless ui([&] { return view(app); }, {1280, 800});
    ui.frame();
    // Without windows the pill is 379 wide, centred, 16 above the bottom.
    const float left = (1280 - 379) / 2.0f;
    auto sent = ui.click({left + 14 + 40 + 10 + 20, 754});
    EXPECT_TRUE(first<msg::ToggleLauncher>(sent));
    sent = ui.click({left + 14 + 20, 754});
    EXPECT_TRUE(first<msg::OpenPhonePanel>(sent));
    sent = ui.click({left + 2, 754});  // the pill's own padding: nothing below gets it
    ASSERT_EQ(messages(sent).size(), 1u);
    EXPECT_TRUE(first<msg::Noop>(sent));

    size_t w = open(1, 2);
    app.toggle_maximize(w);
    EXPECT_TRUE(texts(app.dock_layer()).empty());
    EXPECT_TRUE(app.dock_layer().kind() == gui::Element::Kind::Space);
}

namespace {

// The launcher's tiles after a frame at 1280 × 800: each tile's button with
// the app index it launches, and the grid's scroll area.
struct LauncherTiles {
    std::vector<std::pair<size_t, gui::Rect>> tiles;  // in drawing order
    const gui::Node* grid = nullptr;
};

LauncherTiles launcher_tiles(const gui::Element& layer) {
    LauncherTiles out;
    view_probe::walk(layer.node(), [&](const gui::Node& n) {
        if (n.kind == gui::Element::Kind::Scrollable && n.id == "launcher-grid") out.grid = &n;
        const Message* m = view_probe::message_of(n);
        if (n.kind != gui::Element::Kind::Button || !m) return;
        if (auto* launch = msg::get_if<msg::LaunchApp>(m)) out.tiles.push_back({launch->index, n.screen});
    });
    return out;
}

}  // namespace

TEST_F(Views, LauncherRowsAndCounts) {
    app.apps.push_back(entry("org.extra/.M", "额外"));  // 13 apps
    app.launcher_open = true;
    view_probe::Probe probe([&] { return app.launcher_layer(); }, {1280, 800});
    EXPECT_TRUE(view_probe::shows(probe.tree(), "13 个应用"));
    // Rows of six: 6, 6 and 1 tiles.
    std::map<float, size_t> rows;
    for (const auto& [index, rect] : launcher_tiles(probe.tree()).tiles) ++rows[rect.y];
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows.begin()->second, 6u);
    EXPECT_EQ(std::next(rows.begin())->second, 6u);
    EXPECT_EQ(rows.rbegin()->second, 1u);
    app.launcher_query = "  ";
    EXPECT_TRUE(shows(app.launcher_layer(), "13 个应用"));
    app.launcher_query = " 额外 ";
    EXPECT_TRUE(shows(app.launcher_layer(), "1 个匹配"));
    app.launcher_query = "没有这个";
    EXPECT_TRUE(shows(app.launcher_layer(), "没有匹配的应用"));
}

// Tiles keep one grid however many apps there are: 128 wide with gaps of 14
// in rows of six, rows 18 apart, inside a scroll area as wide as the widest
// row (so six tiles scroll sideways in the 730-wide card) and as high as all
// rows. With more rows than fit only the rows in view are built, and
// scrolling to the end brings the last app's tile to the place the grid gives it.
TEST_F(Views, LauncherGridKeepsItsPlacesAndBuildsOnlyTheRowsInView) {
    std::vector<apps::AppEntry> many;
    for (int i = 0; i < 1000; ++i)
        many.push_back(entry(fmt::format("com.many{:04}/.Main", i), fmt::format("程序{:04}", i), i % 2 == 0));
    app.launcher_open = true;
    for (size_t count : {size_t(3), size_t(13), size_t(40), size_t(1000)}) {
        SCOPED_TRACE(count);
        app.apps.assign(many.begin(), many.begin() + long(count));
        view_probe::Probe probe([&] { return app.launcher_layer(); }, {1280, 800});
        const auto hits = views::launcher_hits(app);
        LauncherTiles shown = launcher_tiles(probe.tree());
        ASSERT_TRUE(shown.grid);
        ASSERT_FALSE(shown.tiles.empty());
        const gui::Rect first = shown.tiles[0].second;
        EXPECT_EQ(shown.tiles[0].first, hits[0]);
        EXPECT_EQ(first.width, 128);
        const float tile_h = first.height;
        const size_t columns = std::min<size_t>(count, 6), row_count = (count + 5) / 6;
        EXPECT_FLOAT_EQ(shown.grid->content_size.width, float(columns) * 128 + float(columns - 1) * 14 + 8);
        EXPECT_FLOAT_EQ(shown.grid->content_size.height, float(row_count) * tile_h + float(row_count - 1) * 18 + 8);
        EXPECT_EQ(shown.grid->screen.height, 470);
        EXPECT_LE(shown.tiles.size(), 8u * 6u) << "tiles built";
        for (const auto& [index, rect] : shown.tiles) {
            const size_t k = size_t(std::find(hits.begin(), hits.end(), index) - hits.begin());
            ASSERT_LT(k, hits.size());
            EXPECT_FLOAT_EQ(rect.x, first.x + float(k % 6) * 142) << k;
            EXPECT_FLOAT_EQ(rect.y, first.y + float(k / 6) * (tile_h + 18)) << k;
            EXPECT_FLOAT_EQ(rect.height, tile_h) << k;
        }
        if (count <= 13) {
            EXPECT_EQ(shown.tiles.size(), count);
            continue;
        }
        // To the bottom right: the last tile sits in the last row.
        probe.headless().ui().scroll_to("launcher-grid", {1e6f, 1e6f});
        probe.headless().frame();
        shown = launcher_tiles(probe.tree());
        EXPECT_LE(shown.tiles.size(), 8u * 6u) << "tiles built";
        const auto last = std::find_if(shown.tiles.begin(), shown.tiles.end(),
                                       [&](const auto& t) { return t.first == hits.back(); });
        ASSERT_NE(last, shown.tiles.end());
        const float grid_bottom = shown.grid->screen.y + shown.grid->screen.height;
        EXPECT_FLOAT_EQ(last->second.y + tile_h + 4, grid_bottom) << "the last row ends the content";
        EXPECT_FLOAT_EQ(last->second.x, first.x + float((count - 1) % 6) * 142 - (846 - shown.grid->screen.width));
        const auto sent = probe.click(view_probe::centre(last->second));
        ASSERT_EQ(sent.size(), 1u);
        ASSERT_TRUE(msg::get_if<msg::LaunchApp>(&sent[0]));
        EXPECT_EQ(msg::get_if<msg::LaunchApp>(&sent[0])->index, hits.back());
    }
}

TEST_F(Views, SearchHintsAndRows) {
    app.search = "应用";
    app.viewport = {1280, 1000};
    EXPECT_TRUE(shows(app.search_layer(), "12 个匹配，只画前 7 个 · ↑↓ 选择 · Enter 打开"));
    app.search = "应用1";
    EXPECT_TRUE(shows(app.search_layer(), "3 个匹配 · ↑↓ 选择 · Enter 打开 · Esc 关闭"));
    app.search = "";
    app.apps.clear();
    EXPECT_TRUE(shows(app.search_layer(), "输入应用名，边打边筛"));
    app.search = "x";
    EXPECT_TRUE(shows(app.search_layer(), "没有匹配的应用"));
}

TEST_F(Views, PaletteRowsAndTheBackdrop) {
    app.palette = "";
    Headless ui([&] { return view(app); }, {1280, 800});
    ui.frame();
    size_t rows = 0;
    for (const auto& t : texts(app.palette_overlay()))
        if (t == "截图一屏" || t.starts_with("应用") || t == "断开并退出" || t == "切换设备") ++rows;
    EXPECT_LE(rows, 10u);
    // Rows start below the field: 120 + 10 + 40.8 + 6, each 29.5 high and 1 apart.
    auto sent = ui.click({640, 120 + 10 + 40.8f + 6 + 2 * 30.5f + 14});
    ASSERT_TRUE(first<msg::PaletteRunAt>(sent));
    EXPECT_EQ(first<msg::PaletteRunAt>(sent)->row, 2u);
    sent = ui.click({100, 700});  // beside the card: as Esc
    EXPECT_TRUE(first<msg::EscapePressed>(sent));
    app.palette = "nothing matches this";
    EXPECT_TRUE(shows(app.palette_overlay(), "没有匹配"));
}

TEST_F(Views, PowerMenuItems) {
    EXPECT_TRUE(shows(app.power_menu_layer(), "扫码连接另一台手机"));
    EXPECT_FALSE(shows(app.power_menu_layer(), "关闭手机上的电脑模式画面"));
    EXPECT_TRUE(shows(app.power_menu_layer(), "全屏"));
    app.serial = "192.168.1.9:5555";
    app.fullscreen = true;
    EXPECT_TRUE(shows(app.power_menu_layer(), "当前：192.168.1.9:5555 · 连接另一台手机"));
    EXPECT_TRUE(shows(app.power_menu_layer(), "关闭手机上的电脑模式画面"));
    EXPECT_TRUE(shows(app.power_menu_layer(), "退出全屏"));
    app.serial = "usb/R58M";
    EXPECT_TRUE(shows(app.power_menu_layer(), "当前：R58M · 连接另一台手机"));
}

TEST_F(Views, AppMenuContents) {
    app.app_menu = AppMenu{};
    app.app_menu->component = app.apps[2].component;
    app.app_menu->app = 2;
    EXPECT_TRUE(shows(app.app_menu_card(), "正在读取快捷方式…"));
    EXPECT_TRUE(shows(app.app_menu_card(), "com.app2"));
    shortcuts::Shortcut on, off;
    on.short_label = "扫一扫";
    off.short_label = "付款码";
    off.disabled_reason = "未登录";
    app.app_menu->shortcuts = std::vector<shortcuts::Shortcut>{on, off};
    gui::Element card = app.app_menu_card();
    EXPECT_TRUE(shows(card, "扫一扫"));
    // The disabled row cannot be pressed.
    std::function<void(const gui::Node&)> walk = [&](const gui::Node& n) {
        if (n.kind == gui::Element::Kind::Button && n.on_press) {
            auto m = std::any_cast<Message>(*n.on_press);
            if (auto* launch = msg::get_if<msg::LaunchShortcut>(&m)) {
                EXPECT_EQ(n.enabled, launch->row == 0);
            }
        }
        for (const auto& c : n.children) walk(c.node());
    };
    walk(card.node());
    app.app_menu->shortcuts = Result<std::vector<shortcuts::Shortcut>>(fail("没权限"));
    EXPECT_TRUE(shows(app.app_menu_card(), "读取失败：没权限"));
    // A menu whose app left the list draws nothing.
    app.apps[2].component = "com.other/.X";
    EXPECT_TRUE(texts(app.app_menu_card()).empty());
}

TEST_F(Views, PagesAndTheLinkDownPage) {
    app.view = View::Confirm;
    EXPECT_TRUE(shows(view(app), "断开这台手机？"));
    app.view = View::Pairing;
    EXPECT_TRUE(shows(view(app), "正在生成二维码…"));
    EXPECT_TRUE(shows(view(app), "服务名     配对码 "));
    EXPECT_TRUE(shows(view(app), "还没有连过的手机"));
    EXPECT_TRUE(shows(view(app), "正在搜索…"));
    keeper::LINK_DOWN = true;
    EXPECT_TRUE(shows(view(app), "连接手机"));  // the pairing page is shown normally
    for (View v : {View::Desktop, View::Settings, View::Confirm}) {
        app.view = v;
        EXPECT_TRUE(shows(view(app), "手机连接断开了"));
    }
}

TEST_F(Views, FullscreenWindowReplacesTheStack) {
    size_t w = open(0, 1);
    app.palette = "";
    app.toggle_fullscreen(w);
    app.palette = "";  // flags set again: nothing of them is drawn
    app.power_menu_open = true;
    EXPECT_TRUE(shows(view(app), "全屏 · Esc 退出"));
    EXPECT_FALSE(shows(view(app), "电源"));
    app.header_revealed = true;
    EXPECT_FALSE(shows(view(app), "全屏 · Esc 退出"));
    EXPECT_TRUE(shows(view(app), "Orvane"));
    // A fullscreen index past the end is ignored.
    app.fullscreen_window = std::pair{RectF{}, size_t(9)};
    EXPECT_TRUE(shows(view(app), "电源"));
}

TEST_F(Views, FleetPanelLists) {
    app.fleet_open = true;
    EXPECT_TRUE(shows(app.fleet_panel(), "没有发现手机（先扫码连接）"));
    EXPECT_TRUE(shows(app.fleet_panel(), "还没有任务"));
    app.scan_results = {{"R58M", "Pixel", true, devices::Reach::Ready}};
    app.fleet_selected = {"R58M"};
    for (int i = 0; i < 12; ++i) app.fleet.enqueue_for({"R58M"}, {"Pixel" + std::to_string(i)}, fleet::Kind{});
    auto all = texts(app.fleet_panel());
    EXPECT_TRUE(shows(app.fleet_panel(), "✓"));
    EXPECT_TRUE(shows(app.fleet_panel(), "Pixel  R58M"));
    EXPECT_TRUE(shows(app.fleet_panel(), "已连接"));  // the reach in words, as the pairing page says it
    EXPECT_TRUE(shows(app.fleet_panel(), "Pixel11 · 截图"));  // newest first, ten of them
    EXPECT_FALSE(shows(app.fleet_panel(), "Pixel1 · 截图"));
}

TEST_F(Views, TraceSummaryChangesWithFocusOnly) {
    const uint64_t a = views::trace_summary(app);
    EXPECT_EQ(views::trace_summary(app), a);
    open(0, 1);
    app.focused.reset();
    const uint64_t b = views::trace_summary(app);
    EXPECT_NE(a, b);
    app.focused = 0;
    EXPECT_EQ(views::trace_summary(app), b | (uint64_t(1) << 44));
}

// In every tile, on the desktop and in the launcher: the icon centred above
// the centred label, and a system/user badge on the icon's top-right corner.
TEST_F(Views, TilesCentreTheIconAndPinTheBadgeToItsCorner) {
    auto utf8 = [](uint32_t c) {  // the three-byte forms of the icon font
        return std::string{char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
    };
    const std::string shield = utf8(0xE15C), user = utf8(0xE19F);
    for (bool launcher : {false, true}) {
        SCOPED_TRACE(launcher ? "launcher" : "desktop");
        app.launcher_open = launcher;
        view_probe::Probe probe([&] { return launcher ? app.launcher_layer() : view(app); }, {1280, 800});
        size_t tiles = 0, badges = 0;
        view_probe::walk(probe.tree().node(), [&](const gui::Node& tile) {
            const Message* m = view_probe::message_of(tile);
            if (tile.kind != gui::Element::Kind::Button || !m || !msg::get_if<msg::LaunchApp>(m)) return;
            ++tiles;
            const gui::Node *icon = nullptr, *label = nullptr, *badge = nullptr;
            view_probe::walk(tile, [&](const gui::Node& k) {
                if (k.kind == gui::Element::Kind::Image) icon = &k;
                if (k.kind != gui::Element::Kind::Text) return;
                if (k.content == shield || k.content == user) badge = &k;
                else label = &k;
            });
            ASSERT_TRUE(icon && label);
            const gui::Rect t = tile.screen, i = icon->screen, l = label->screen;
            const float centre = t.x + t.width / 2;
            EXPECT_NEAR(i.x + i.width / 2, centre, 1) << label->content << ": icon";
            EXPECT_NEAR(l.x + l.width / 2, centre, 1) << label->content << ": label";
            EXPECT_LE(i.y + i.height, l.y) << label->content << ": icon above the label";
            if (!badge) return;
            ++badges;
            const gui::Rect b = badge->screen;
            EXPECT_LE(b.x + b.width, i.x + i.width) << label->content << ": badge inside the icon's right edge";
            EXPECT_GE(b.x + b.width, i.x + i.width - 6) << label->content << ": badge at the icon's right edge";
            EXPECT_GE(b.y, i.y) << label->content;
            EXPECT_LE(b.y, i.y + 6) << label->content << ": badge at the icon's top";
        });
        EXPECT_EQ(tiles, launcher ? 12u : 10u);
        EXPECT_GT(badges, 0u);
    }
}

// The screen switches' and the fleet panel's sentences go to the notice line
// (shown on the tools tab and in the fleet panel), not the header's status.
TEST_F(Views, SwitchAndFleetSentencesGoToTheNoticeLine) {
    struct Case {
        Message message;
        std::string notice;
    };
    const std::vector<Case> cases = {
        {msg::KeepScreenOn{}, "已按住屏幕常亮（断开时还原）"},
        {msg::KeepScreenOn{}, "已放开屏幕"},
        {msg::ToggleStandby{}, "还没有连接手机"},
        {msg::MirrorDone{"副屏更新 3 帧 / 1 KB（每帧约 341 B，内容变化才推）"}, "副屏更新 3 帧 / 1 KB（每帧约 341 B，内容变化才推）"},
        {msg::FleetEnqueue{"shot"}, "先在设备列表里勾选手机"},
        {msg::FleetSelect{"R58M"}, "先在设备列表里勾选手机"},
        {msg::FleetEnqueue{"apk"}, "先填 APK 路径"},
        {msg::FleetEnqueue{"macro"}, "先在路径框里填 .macro 文件"},
    };
    app.status = "正在打开 微信";
    app.fleet_open = true;
    for (const auto& c : cases) {
        Message m = c.message;
        (void)app.update(m);
        EXPECT_EQ(app.notice, c.notice);
        EXPECT_EQ(app.status, "正在打开 微信");
    }
    EXPECT_TRUE(shows(app.fleet_panel(), "先在路径框里填 .macro 文件"));
}

// A freshly loaded list (new icons, encoded as the phone sends them) is
// decoded by the icon worker, never while the view is built: the first frame
// shows the tiles' colours, and once the worker is done what the tick looks
// at has changed, so a frame comes that shows every desktop tile's picture.
TEST_F(Views, AReloadedListIsDecodedOffTheViewAndShowsWhenReady) {
    for (size_t i = 0; i < app.apps.size(); ++i) {
        shot::Picture picture{8, 8, std::vector<uint8_t>(8 * 8 * 4, uint8_t(40 + i * 10))};
        auto png = shot::encode_png(picture);
        ASSERT_TRUE(png);
        app.apps[i].icon = apps::Icon::from_encoded(*png);
    }
    auto count = [&] {
        const gui::Element desktop = view(app);
        std::pair<size_t, size_t> tiles_pictures{0, 0};
        view_probe::walk(desktop.node(), [&](const gui::Node& tile) {
            const Message* m = view_probe::message_of(tile);
            if (tile.kind != gui::Element::Kind::Button || !m || !msg::get_if<msg::LaunchApp>(m)) return;
            ++tiles_pictures.first;
            view_probe::walk(tile, [&](const gui::Node& k) {
                tiles_pictures.second += k.kind == gui::Element::Kind::Image && k.image.valid();
            });
        });
        return tiles_pictures;
    };
    const uint64_t before = apps::icons_decoded();
    const auto looked_at = quiet_result_fingerprint(app, msg::Noop{});
    EXPECT_EQ(count(), (std::pair<size_t, size_t>(10, 0)));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (apps::icons_decoded() < before + 10 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(apps::icons_decoded(), before + 10);
    EXPECT_NE(quiet_result_fingerprint(app, msg::Noop{}), looked_at);
    EXPECT_EQ(count(), (std::pair<size_t, size_t>(10, 10)));
}
