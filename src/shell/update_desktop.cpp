// Handlers for the desktop around the windows: the right-click app menu, the
// power menu, the launcher, app search, the command palette and the arrival
// of the launcher list.

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "app/handlers.hpp"
#include "automation/shortcuts.hpp"
#include "base/text.hpp"
#include "shell/geometry.hpp"
#include "shell/launch_list.hpp"

namespace shell {

std::atomic<bool> AUTOLAUNCHED{false};

std::vector<size_t> launch_list(std::string_view value, const std::vector<apps::AppEntry>& list) {
    std::vector<size_t> out;
    while (true) {
        size_t comma = value.find(',');
        std::string_view item = text::trim(value.substr(0, comma));
        if (!item.empty()) {
            std::optional<size_t> index;
            bool digits = std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; });
            if (digits && item.size() <= 18) {
                size_t n = std::stoull(std::string(item));
                if (n < list.size()) index = n;
            }
            if (!index)
                for (size_t i = 0; i < list.size(); ++i)
                    if (std::string_view(list[i].component).starts_with(item)) {
                        index = i;
                        break;
                    }
            if (index) out.push_back(*index);
        }
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return out;
}

}  // namespace shell

namespace {

Task focus(const char* id) {
    WindowRequest r;
    r.kind = WindowRequest::Kind::Focus;
    r.text = id;
    return Task::window(std::move(r));
}

Message action_done(shortcuts::ActionDone done, std::string_view died) {
    if (done.text.empty()) return Message(msg::AppActionDone{fail(std::string(died))});
    if (done.error) return Message(msg::AppActionDone{fail(std::move(done.text))});
    return Message(msg::AppActionDone{std::move(done.text)});
}

std::string menu_package(const App& app) {
    return app.app_menu ? std::string(std::string_view(app.app_menu->component).substr(0, app.app_menu->component.find('/')))
                        : std::string();
}

}  // namespace

// ---- the app menu ------------------------------------------------------------------

Task on(App& app, msg::OpenAppMenu& m) {
    if (m.index >= app.apps.size()) return {};
    AppMenu menu;
    menu.component = app.apps[m.index].component;
    menu.app = m.index;
    menu.at = app.cursor;
    const std::string package = menu.component.substr(0, menu.component.find('/'));
    if (package.empty()) {
        menu.shortcuts = Result<std::vector<shortcuts::Shortcut>>(fail("这个应用没有包名"));
        app.app_menu = std::move(menu);
        return {};
    }
    app.app_menu = std::move(menu);
    const size_t index = m.index;
    return Task::perform([serial = app.serial, package] { return shortcuts::list(serial, package); },
                         [index](Result<std::vector<shortcuts::Shortcut>> list) {
                             if (!list.ok() && list.error().empty()) list = fail(std::string(shortcuts::LIST_JOB_DIED));
                             return Message(msg::ShortcutsLoaded{std::move(list), index});
                         });
}

Task on(App& app, msg::CloseAppMenu&) {
    app.app_menu.reset();
    return {};
}

Task on(App& app, msg::ShortcutsLoaded& m) {
    if (!app.app_menu || app.app_menu->app != m.index) return {};
    app.app_menu->shortcuts = std::move(m.shortcuts);
    return {};
}

Task on(App& app, msg::LaunchShortcut& m) {
    if (!app.app_menu || !app.app_menu->shortcuts || !app.app_menu->shortcuts->ok()) return {};
    const auto& list = app.app_menu->shortcuts->value();
    if (m.row >= list.size()) return {};
    const shortcuts::Shortcut& shortcut = list[m.row];
    if (shortcut.disabled_reason) {
        app.app_menu->note = fmt::format("这个动作现在不可用：{}", *shortcut.disabled_reason);
        app.app_menu->note_is_error = true;
        return {};
    }
    app.app_menu->note = fmt::format("正在打开 {}…", shortcut.short_label);
    app.app_menu->note_is_error = false;
    auto display = App::window_display_for(app.windows, menu_package(app));
    return Task::perform([serial = app.serial, shortcut, display] {
        return shortcuts::launch_job(serial, shortcut, display, shortcut.short_label);
    },
                         [](shortcuts::ActionDone done) { return action_done(std::move(done), shortcuts::LAUNCH_JOB_DIED); });
}

Task on(App& app, msg::AppActionDone& m) {
    if (!m.result.ok()) {
        if (!app.app_menu) return {};
        app.app_menu->note = m.result.error();
        app.app_menu->note_is_error = true;
        return {};
    }
    app.app_menu.reset();
    app.status = m.result.value();
    return {};
}

Task on(App& app, msg::OpenAppInfo&) {
    if (!app.app_menu) return {};
    const std::string package = menu_package(app);
    app.app_menu.reset();
    app.status = "正在手机上打开应用信息…";
    return Task::perform([serial = app.serial, package] { return shortcuts::app_info_job(serial, package); },
                         [](shortcuts::ActionDone done) { return action_done(std::move(done), shortcuts::APP_INFO_JOB_DIED); });
}

Task on(App& app, msg::AppMenuAction&) {
    const std::string package = menu_package(app);
    if (!app.app_menu || package.empty()) return {};
    app.app_menu->note = fmt::format("已复制 {}", package);
    app.app_menu->note_is_error = false;
    app.status = fmt::format("已复制包名 {}", package);
    WindowRequest copy;
    copy.kind = WindowRequest::Kind::WriteClipboard;
    copy.text = package;
    return Task::window(std::move(copy));
}

Task on(App& app, msg::TogglePowerMenu&) {
    app.power_menu_open = !app.power_menu_open;
    return {};
}

// ---- the launcher list ------------------------------------------------------------------

Task on(App& app, msg::AppsLoaded& m) {
    if (m.serial != app.serial) return {};
    app.apps = std::move(m.apps);
    // The launch list waits for a list with apps in it: the first answer of a
    // phone whose service is still starting can be empty.
    if (app.apps.empty() || shell::AUTOLAUNCHED.exchange(true)) return {};
    const char* wanted = std::getenv("VORN_LAUNCH");
    if (!wanted) return {};
    std::vector<Task> launches;
    for (size_t index : shell::launch_list(wanted, app.apps)) launches.push_back(Task::message(msg::LaunchApp{index}));
    return Task::batch(std::move(launches));
}

// ---- the launcher and app search ----------------------------------------------------------

Task on(App& app, msg::ToggleLauncher&) {
    app.launcher_open = !app.launcher_open;
    app.launcher_query.clear();
    if (app.launcher_open) app.overview = false;
    return {};
}

Task on(App& app, msg::LauncherQuery& m) {
    app.launcher_query = std::move(m.text);
    return {};
}

Task on(App& app, msg::OpenSearch&) {
    if (app.search) {
        app.search.reset();
        app.search_selected = 0;
        return {};
    }
    app.search = std::string();
    app.search_selected = 0;
    return focus("search");
}

Task on(App& app, msg::SearchChanged& m) {
    app.search = std::move(m.text);
    app.search_selected = 0;
    return {};
}

Task on(App& app, msg::SearchMove& m) {
    const size_t shown = std::min(geometry::search_rows(app.viewport.second), app.search_hits().size());
    if (shown == 0) return {};
    app.search_selected = geometry::wrap_step(app.search_selected, m.step, shown);
    return {};
}

Task on(App& app, msg::SearchActivate&) {
    if (!app.search) return {};
    const auto hits = app.search_hits();
    app.search.reset();
    const size_t selected = app.search_selected;
    app.search_selected = 0;
    if (selected >= hits.size()) return {};
    Message launch = msg::LaunchApp{hits[selected]};
    return app.update(launch);
}

// ---- the command palette ------------------------------------------------------------------

Task on(App& app, msg::OpenPalette&) {
    app.palette = std::string();
    app.palette_selected = 0;
    return focus("palette");
}

Task on(App& app, msg::PaletteQuery& m) {
    if (!app.palette) return {};
    app.palette = std::move(m.text);
    app.palette_selected = 0;
    return {};
}

Task on(App& app, msg::PaletteMove& m) {
    if (!app.palette) return {};
    const size_t count = app.palette_results().size();
    if (count == 0) return {};
    app.palette_selected = geometry::wrap_step(app.palette_selected, m.step, count);
    return {};
}

Task on(App& app, msg::PaletteRun&) {
    if (!app.palette) return {};
    const auto items = app.palette_results();
    app.palette.reset();
    if (app.palette_selected >= items.size()) return {};
    return app.run_palette_action(items[app.palette_selected].action);
}

Task on(App& app, msg::PaletteRunAt& m) {
    if (!app.palette) return {};
    const auto items = app.palette_results();
    if (m.row >= items.size()) return {};
    app.palette.reset();
    return app.run_palette_action(items[m.row].action);
}
