// Handlers for the tasks tab, macros and focus mode.
// The tasks tab's moves are built; the other arms change nothing until their feature arrives.

#include <algorithm>

#include <fmt/format.h>

#include "app/handlers.hpp"
#include "automation/tasks.hpp"
#include "shell/jobs.hpp"

// ---- moving tasks between the phone's screen and desktop windows ----

Task on(App& app, msg::ListTasks&) {
    app.tasks_note = "正在读手机上的任务…";
    return Task::perform([serial = app.serial] { return tasks::list(serial); },
                         [](std::vector<tasks::Task> list) { return Message(msg::TasksLoaded{std::move(list)}); });
}

Task on(App& app, msg::TasksLoaded& m) {
    const auto here = std::count_if(m.tasks.begin(), m.tasks.end(), [](const tasks::Task& t) { return t.on_computer; });
    app.tasks_note = m.tasks.empty() ? std::string("手机上没有在跑的任务")
                                     : fmt::format("{} 个任务 · 其中 {} 个已经在这台电脑上", m.tasks.size(), here);
    app.tasks_loaded_at = Clock::now();
    app.tasks = std::move(m.tasks);
    return {};
}

Task on(App& app, msg::HandoffTask& m) {
    const std::string package = m.component.substr(0, m.component.find('/'));
    app.tasks_note = fmt::format("正在把 {} 接到电脑…", package);
    if (m.task < 0) return {};
    return Task::perform([serial = app.serial, package, task = static_cast<uint32_t>(m.task)] {
        return jobs::handoff(serial, package, task);
    },
                         [](Result<std::pair<std::string, apps::Screen>> r) {
                             if (!r.ok() && r.error().empty()) r = fail("手机没能开出一块空屏");
                             return Message(msg::TaskHandedOff{std::move(r)});
                         });
}

Task on(App& app, msg::TaskHandedOff& m) {
    Task opened;
    if (!m.result.ok()) {
        app.tasks_note = m.result.error();
    } else {
        const auto& [package, screen] = m.result.value();
        auto it = std::find_if(app.apps.begin(), app.apps.end(), [&](const apps::AppEntry& e) {
            return std::string_view(e.component).substr(0, e.component.find('/')) == package;
        });
        if (it != app.apps.end()) {
            app.tasks_note = fmt::format("{} 已经接到电脑上（原实例，没重启）", package);
            opened = app.open_window(static_cast<size_t>(it - app.apps.begin()), compat::Orientation::Portrait, screen);
        } else {
            app.tasks_note = fmt::format("{} 的窗口没有对应的入口，任务已搬过来但没开窗口", package);
        }
    }
    Message list = msg::ListTasks{};
    opened.and_then(app.update(list));
    return opened;
}

Task on(App& app, msg::HandbackTask& m) {
    app.tasks_note = "正在把任务送回手机…";
    if (m.task < 0) return Task::message(msg::HandbackDone{false});
    return Task::perform([serial = app.serial, task = static_cast<uint32_t>(m.task)] { return tasks::handback(serial, task); },
                         [](bool ok) { return Message(msg::HandbackDone{ok}); });
}

Task on(App& app, msg::HandbackDone& m) {
    app.tasks_note = m.ok ? "任务已经回到手机上" : "手机没有接受这次搬回";
    Message list = msg::ListTasks{};
    return app.update(list);
}

Task on(App&, msg::StartRecording&) { return {}; }
Task on(App&, msg::RecordName&) { return {}; }
Task on(App&, msg::SaveRecording&) { return {}; }
Task on(App&, msg::ReplayMacro&) { return {}; }
Task on(App&, msg::ClearRecording&) { return {}; }
Task on(App&, msg::MacroSaved&) { return {}; }
Task on(App&, msg::ToggleFocus&) { return {}; }
Task on(App&, msg::FocusChanged&) { return {}; }
