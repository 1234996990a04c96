#pragma once
// The main window's element tree, rebuilt from `App` after every update.
// Views read the record only. The shell composes the window; each feature
// draws its own pages, windows and panel tabs, and the shell places them.

#include "app/app.hpp"
#include "gui/element.hpp"

// The whole window (shell).
gui::Element view(const App& app);

// The file manager: the Files page, and the body of a file-manager window.
gui::Element view_files_page(const App& app);
gui::Element view_files_window_body(const App& app, gui::Size body);

// The phone panel over the desktop, with its tabs; the hardware monitor window.
gui::Element view_phone_panel(const App& app);
gui::Element view_monitor_window(const App& app);

// Panel tabs drawn by their features.
gui::Element view_clipboard_tab(const App& app);
gui::Element view_tools_tab(const App& app);
gui::Element view_tasks_tab(const App& app);
gui::Element view_peripherals_tab(const App& app);

// The settings sheet (its tabs, About, the guide) and the update sheet.
gui::Element view_settings_page(const App& app);
gui::Element view_update_sheet(const App& app);

// Media: the floating player card, the viewer / media player window body,
// the screenshot preview page.
gui::Element view_player_card(const App& app);
gui::Element view_viewer_window_body(const App& app, gui::Size body);
gui::Element view_preview_page(const App& app);
