// Handlers that only switch pages, open and close overlays, move a page
// marker or hand over to one operation of another part of the program.

#include "app/handlers.hpp"

namespace {

void close_power_menu(App& app) { app.power_menu_open = false; }

}  // namespace

Task on(App& app, msg::AppMenuOpen&) {
    if (!app.app_menu) return {};
    const size_t index = app.app_menu->app;
    app.app_menu.reset();
    Message launch = msg::LaunchApp{index};
    return app.update(launch);
}

Task on(App& app, msg::ModifiersChanged& m) {
    app.ctrl_held = m.control;
    app.shift_held = m.shift;
    return {};
}

Task on(App& app, msg::HidePlayer&) {
    app.player_state.hidden = true;
    app.player_state.hovered = false;  // the card is gone from under the pointer
    return {};
}

Task on(App& app, msg::PlayerHover& m) {
    app.player_state.hovered = m.on;
    return {};
}

Task on(App& app, msg::StatusText& m) {
    app.status = m.text;
    return {};
}

Task on(App& app, msg::ShowConfirm&) {
    app.view = View::Confirm;
    return {};
}

Task on(App& app, msg::PowerLeaveDevice&) {
    close_power_menu(app);
    app.leave_device(false);
    return {};
}

Task on(App& app, msg::PowerQuit&) {
    close_power_menu(app);
    app.view = View::Confirm;
    return {};
}

Task on(App& app, msg::CancelConfirm&) {
    app.view = View::Desktop;
    return {};
}

Task on(App& app, msg::OpenPhonePanel&) {
    close_power_menu(app);
    if (app.panel_tab && !app.panel_flag) return {};
    app.panel_tab = app.panel_tab.value_or(0);
    app.panel_flag = false;
    app.notice_at = Clock::now() - Seconds(30);
    return app.refresh_panel();
}

Task on(App& app, msg::OpenNoticeCentre&) {
    close_power_menu(app);
    if (app.panel_tab == uint8_t(0) && app.panel_flag) return {};
    app.panel_tab = 0;
    app.panel_flag = true;
    app.notice_at = Clock::now() - Seconds(30);
    return app.refresh_panel();
}

// One press closes one layer; the palette and the launcher go with step 3.
Task on(App& app, msg::EscapePressed&) {
    if (app.fullscreen_window) return app.exit_fullscreen();
    if (app.app_menu) {
        app.app_menu.reset();
        return {};
    }
    app.palette.reset();
    app.launcher_open = false;
    if (app.search) {
        app.search.reset();
        app.search_selected = 0;
        return {};
    }
    if (app.view == View::Settings) app.view = View::Desktop;
    if (app.update_sheet && !app.update_sheet->mandatory) app.update_sheet.reset();
    if (app.fullscreen) return app.exit_app_fullscreen();
    return {};
}

Task on(App& app, msg::ToggleOverview&) {
    app.overview = !app.overview;
    return {};
}

Task on(App& app, msg::CloseSearch&) {
    app.search.reset();
    app.search_selected = 0;
    return {};
}

Task on(App& app, msg::ClosePreview&) {
    app.preview.reset();
    app.view = View::Desktop;
    return {};
}

Task on(App& app, msg::ClipPagePrev&) {
    if (app.clip_log_page > 0) --app.clip_log_page;
    return {};
}

Task on(App& app, msg::ClipPageNext&) {
    const size_t n = app.clip_log.size();
    const size_t last = n == 0 ? 0 : (n + 9) / 10 - 1;
    app.clip_log_page = std::min(app.clip_log_page + 1, last);
    return {};
}

Task on(App& app, msg::AdminSelect& m) {
    app.admin_selected = m.index;
    app.admin_confirm.reset();
    return {};
}

Task on(App& app, msg::OpenSettings&) {
    app.view = View::Settings;
    app.launcher_open = false;
    app.changelog_open = false;
    app.guide_open = false;
    return {};
}

Task on(App& app, msg::CloseSettings&) {
    app.view = View::Desktop;
    app.changelog_open = false;
    app.guide_open = false;
    return {};
}

Task on(App& app, msg::SettingsTab& m) {
    app.settings_tab = m.tab;
    app.changelog_open = false;
    app.guide_open = false;
    return {};
}

Task on(App& app, msg::ShowChangelog& m) {
    app.changelog_open = m.on;
    return {};
}

Task on(App& app, msg::ShowGuide& m) {
    app.guide_open = m.on;
    return {};
}

Task on(App& app, msg::FilesListFailed& m) {
    app.files_loading = false;
    app.files_note = m.text;
    return {};
}

Task on(App& app, msg::ToggleWindowFullscreen& m) { return app.toggle_fullscreen(m.window); }
Task on(App& app, msg::ExitFullscreen&) { return app.exit_fullscreen(); }
Task on(App& app, msg::ExitAppFullscreen&) { return app.exit_app_fullscreen(); }

Task on(App& app, msg::FilesHoverRow& m) {
    if (app.files_hover != m.row) app.files_hover = m.row;
    return {};
}

// The pointer may already have entered the next row: only its own row clears.
Task on(App& app, msg::FilesLeaveRow& m) {
    if (app.files_hover == m.row) app.files_hover.reset();
    return {};
}

Task on(App& app, msg::FilesClearSelection&) {
    app.focus_files_window();
    app.files_selected.clear();
    app.selection_anchor.reset();
    app.last_file_click.reset();
    return {};
}

Task on(App& app, msg::FilesRenameCancel&) {
    app.files_rename.reset();
    return {};
}

Task on(App& app, msg::FilesBatchCancel&) {
    app.files_batch.reset();
    return {};
}

Task on(App& app, msg::ViewerNext&) { return app.step_viewer_image(true); }
Task on(App& app, msg::ViewerPrev&) { return app.step_viewer_image(false); }
