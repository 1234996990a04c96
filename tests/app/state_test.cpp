// The small state messages: page switches, overlays, page markers and the
// one-layer-at-a-time Escape.

#include <gtest/gtest.h>

#include "app/handlers.hpp"
#include "support/app_scope.hpp"

using namespace std::chrono_literals;

namespace {

Task send(App& app, Message m) { return app.update(m); }

}  // namespace

TEST(SmallState, ClipboardHistoryPages) {
    app_test::Scope scope;
    struct Case {
        size_t entries;
        size_t last_page;
    };
    for (const auto& c : {Case{0, 0}, Case{10, 0}, Case{11, 1}, Case{35, 3}}) {
        App app = scope.make(Clock::now());
        app.clip_log.assign(c.entries, clipboard_log::Entry{});
        for (int i = 0; i < 6; ++i) send(app, msg::ClipPageNext{});
        EXPECT_EQ(app.clip_log_page, c.last_page) << c.entries << " entries";
        for (int i = 0; i < 6; ++i) send(app, msg::ClipPagePrev{});
        EXPECT_EQ(app.clip_log_page, 0u);
    }
}

TEST(SmallState, PhonePanelAndNoticeCentre) {
    app_test::Scope scope;
    const Instant before = Clock::now();
    App app = scope.make(before);
    app.power_menu_open = true;
    send(app, msg::OpenPhonePanel{});
    EXPECT_EQ(app.panel_tab, uint8_t(0));
    EXPECT_FALSE(app.panel_flag);
    EXPECT_FALSE(app.power_menu_open);
    EXPECT_LE(app.notice_at, before - 30s + 1s) << "the refresh is due at once";

    app.panel_tab = 4;
    app.notice_at = before;
    send(app, msg::OpenPhonePanel{});
    EXPECT_EQ(app.notice_at, before) << "already open in its plain mode: nothing more";

    send(app, msg::OpenNoticeCentre{});
    EXPECT_EQ(app.panel_tab, uint8_t(0));
    EXPECT_TRUE(app.panel_flag);
    app.notice_at = before;
    send(app, msg::OpenNoticeCentre{});
    EXPECT_EQ(app.notice_at, before) << "the second one does nothing";

    app.panel_tab = 3;
    send(app, msg::OpenPhonePanel{});
    EXPECT_EQ(app.panel_tab, uint8_t(3)) << "leaving the message centre keeps the tab";
    EXPECT_FALSE(app.panel_flag);
    EXPECT_LT(app.notice_at, before);
}

TEST(SmallState, EscapeClosesOneLayer) {
    app_test::Scope scope;
    App app = scope.make(Clock::now());
    app.fullscreen_window = std::pair{RectF{1, 2, 3, 4}, size_t(0)};
    app.app_menu = AppMenu{};
    app.palette = std::string("x");
    app.launcher_open = true;
    app.search = std::string("mail");
    app.search_selected = 2;
    app.view = View::Settings;
    app.update_sheet = UpdateSheet{};

    send(app, msg::EscapePressed{});
    EXPECT_TRUE(app.app_menu) << "a fullscreen window: only the fullscreen ends";
    EXPECT_TRUE(app.palette);
    // Ending it is the window operation's work; then the layers go one by one.
    app.fullscreen_window.reset();
    send(app, msg::EscapePressed{});
    EXPECT_FALSE(app.app_menu);
    EXPECT_TRUE(app.palette) << "the menu alone";
    send(app, msg::EscapePressed{});
    EXPECT_FALSE(app.palette);
    EXPECT_FALSE(app.launcher_open);
    EXPECT_FALSE(app.search);
    EXPECT_EQ(app.search_selected, 0u);
    EXPECT_EQ(app.view, View::Settings) << "search closes first, the settings page stays";
    send(app, msg::EscapePressed{});
    EXPECT_EQ(app.view, View::Desktop);
    EXPECT_FALSE(app.update_sheet);

    App mandatory = scope.make(Clock::now());
    mandatory.update_sheet = UpdateSheet{};
    mandatory.update_sheet->mandatory = true;
    send(mandatory, msg::EscapePressed{});
    EXPECT_TRUE(mandatory.update_sheet) << "a mandatory sheet survives";
}

TEST(SmallState, FilesRowsAndSelection) {
    app_test::Scope scope;
    App app = scope.make(Clock::now());
    send(app, msg::FilesHoverRow{3});
    send(app, msg::FilesHoverRow{4});
    send(app, msg::FilesLeaveRow{3});
    EXPECT_EQ(app.files_hover, size_t(4)) << "entering 4 before leaving 3 keeps 4";
    send(app, msg::FilesLeaveRow{4});
    EXPECT_FALSE(app.files_hover);

    app.files_selected = {1, 2};
    app.selection_anchor = 1;
    app.last_file_click = std::pair{size_t(2), Clock::now()};
    send(app, msg::FilesClearSelection{});
    EXPECT_TRUE(app.files_selected.empty());
    EXPECT_FALSE(app.selection_anchor);
    EXPECT_FALSE(app.last_file_click);

    app.files_loading = true;
    send(app, msg::FilesListFailed{"读不到目录"});
    EXPECT_FALSE(app.files_loading);
    EXPECT_EQ(app.files_note, "读不到目录");
}

TEST(SmallState, PagesAndOverlays) {
    app_test::Scope scope;
    App app = scope.make(Clock::now());
    struct Step {
        Message message;
        View view;
    };
    app.launcher_open = true;
    app.guide_open = true;
    const Step steps[] = {{msg::OpenSettings{}, View::Settings}, {msg::ShowConfirm{}, View::Confirm},
                          {msg::CancelConfirm{}, View::Desktop}, {msg::PowerQuit{}, View::Confirm},
                          {msg::ClosePreview{}, View::Desktop},  {msg::OpenSettings{}, View::Settings},
                          {msg::CloseSettings{}, View::Desktop}};
    for (const auto& s : steps) {
        send(app, s.message);
        EXPECT_EQ(app.view, s.view);
    }
    EXPECT_FALSE(app.launcher_open);
    EXPECT_FALSE(app.guide_open);

    send(app, msg::ShowChangelog{true});
    send(app, msg::SettingsTab{6});
    EXPECT_EQ(app.settings_tab, 6);
    EXPECT_FALSE(app.changelog_open);

    send(app, msg::ModifiersChanged{true, false});
    EXPECT_TRUE(app.ctrl_held);
    EXPECT_FALSE(app.shift_held);
    send(app, msg::StatusText{"好了"});
    EXPECT_EQ(app.status, "好了");
    send(app, msg::ToggleOverview{});
    EXPECT_TRUE(app.overview);

    app.admin_confirm = Pending{{"uninstall", "com.a", Clock::now()}};
    send(app, msg::AdminSelect{2});
    EXPECT_EQ(app.admin_selected, size_t(2));
    EXPECT_FALSE(app.admin_confirm);

    EXPECT_TRUE(send(app, msg::AppMenuOpen{}).empty()) << "no menu: nothing";
}
