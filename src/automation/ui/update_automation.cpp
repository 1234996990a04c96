// Handlers for the tasks tab, macro recording and focus mode.

#include <algorithm>

#include <fmt/format.h>

#include "app/handlers.hpp"
#include "automation/focus.hpp"
#include "automation/macro.hpp"
#include "automation/tasks.hpp"
#include "base/config.hpp"
#include "base/helpers.hpp"
#include "base/text.hpp"
#include "link/adb.hpp"
#include "link/auth.hpp"
#include "session/apps.hpp"

namespace {

using HandedOff = Result<std::pair<std::string, apps::Screen>>;

// A blank display for the task, sized like the phone's screen, and the move
// onto it; a refused move closes the display again.
HandedOff hand_off(const std::string& serial, uint16_t control_port, const std::string& component, uint32_t task) {
    const std::string host = adb::service_host(serial);
    if (host.empty()) return fail("读不到手机的 Wi-Fi 地址");
    const auto token = auth::resolve(serial);
    const std::optional<std::string_view> token_view = token ? std::optional<std::string_view>(*token) : std::nullopt;
    const auto [width, height] = adb::physical_size(serial).value_or(std::pair<uint32_t, uint32_t>{1080, 2400});
    auto screen = apps::screen_blank(host, control_port, token_view, width, height, 480);
    if (!screen) return fail("手机没能开出一块空屏");
    if (!tasks::handoff(serial, task, screen->display)) {
        apps::screen_close(host, control_port, token_view, screen->id);
        return fail("手机拒绝了这个任务的搬移（安全窗口或锁任务模式？）");
    }
    return std::pair{component, *screen};
}

// The launcher entry of a task: the same component, else the same package.
std::optional<size_t> app_position(const std::vector<apps::AppEntry>& apps, const std::string& component) {
    for (size_t i = 0; i < apps.size(); ++i)
        if (apps[i].component == component) return i;
    const std::string package = adb::package_of(component);
    for (size_t i = 0; i < apps.size(); ++i)
        if (adb::package_of(apps[i].component) == package) return i;
    return std::nullopt;
}

// The steps save and replay work on: the live recording, else the last one.
const std::vector<macro_tool::Step>& macro_steps(const App& app) {
    return app.recording ? *app.recording : app.recorded;
}

Message macro_note(std::string text, std::string_view when_dead) {
    return msg::MacroSaved{text.empty() ? std::string(when_dead) : std::move(text)};
}

}  // namespace

Task on(App& app, msg::ListTasks&) {
    if (app.serial.empty()) {
        app.tasks_note = "还没有连接的手机";
        return {};
    }
    app.tasks_note = "正在读手机上的任务…";
    return Task::perform([serial = app.serial] { return tasks::list(serial); },
                         [](std::vector<tasks::Task> list) -> Message { return msg::TasksLoaded{std::move(list)}; });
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
    if (app.serial.empty() || m.task < 0) return {};
    app.tasks_note = fmt::format("正在把 {} 接到电脑…", m.component);
    return Task::perform(
        [serial = app.serial, port = config::get().net_control_port, component = m.component,
         task = static_cast<uint32_t>(m.task)] { return hand_off(serial, port, component, task); },
        [](HandedOff result) -> Message { return msg::TaskHandedOff{std::move(result)}; });
}

Task on(App& app, msg::TaskHandedOff& m) {
    // Listed again first, so the outcome stays on the note until the new list arrives.
    msg::ListTasks again;
    Task listed = on(app, again);
    if (!m.result) {
        app.tasks_note = m.result.error().empty() ? "操作线程没能跑完" : m.result.error();
        return listed;
    }
    const auto& [component, screen] = m.result.value();
    const auto index = app_position(app.apps, component);
    if (!index) {
        app.tasks_note = fmt::format("{} 的窗口没有对应的入口，任务已搬过来但没开窗口", component);
        return listed;
    }
    app.tasks_note = fmt::format("{} 已经接到电脑上（原实例，没重启）", component);
    Task opened = app.open_window(*index, compat::Orientation::Portrait, screen);
    return Task::batch({std::move(opened), std::move(listed)});
}

Task on(App& app, msg::HandbackTask& m) {
    if (app.serial.empty() || m.task < 0) return {};
    app.tasks_note = "正在把任务送回手机…";
    return Task::perform(
        [serial = app.serial, task = static_cast<uint32_t>(m.task)] { return tasks::handback(serial, task); },
        [](bool ok) -> Message { return msg::HandbackDone{ok}; });
}

Task on(App& app, msg::HandbackDone& m) {
    msg::ListTasks again;
    Task listed = on(app, again);
    app.tasks_note = m.ok ? "任务已经回到手机上" : "手机没有接受这次搬回";
    return listed;
}

Task on(App& app, msg::StartRecording&) {
    if (!app.recording) {
        app.recording.emplace();
        app.recorded.clear();
        app.notice = "开始录制：在手机窗口里操作，步骤会被记下来";
        return {};
    }
    app.recorded = std::move(*app.recording);
    app.recording.reset();
    app.notice = fmt::format("录制结束：{} 步，点「保存」写到本地", app.recorded.size());
    return {};
}

Task on(App& app, msg::RecordName& m) {
    app.record_name = std::move(m.text);
    return {};
}

Task on(App& app, msg::SaveRecording&) {
    const auto& steps = macro_steps(app);
    if (steps.empty()) {
        app.notice = "还没有录到步骤";
        return {};
    }
    std::string name(text::trim_unicode(app.record_name));
    if (name.empty()) name = fmt::format("macro-{}", stamp());
    app.record_name = name;
    return Task::perform([name, steps] { return macro_tool::save_job(name, steps); },
                         [](std::string text) { return macro_note(std::move(text), macro_tool::SAVE_JOB_DIED); });
}

Task on(App& app, msg::ReplayMacro&) {
    const auto& steps = macro_steps(app);
    if (steps.empty()) {
        app.notice = "没有可回放的步骤";
        return {};
    }
    if (app.serial.empty()) return {};
    app.notice = fmt::format("回放 {} 步…", steps.size());
    return Task::perform([serial = app.serial, steps] { return macro_tool::replay_job(serial, steps); },
                         [](std::string text) { return macro_note(std::move(text), macro_tool::REPLAY_JOB_DIED); });
}

Task on(App& app, msg::ClearRecording&) {
    app.recording.reset();
    app.recorded.clear();
    app.notice = "已清空录制";
    return {};
}

Task on(App& app, msg::MacroSaved& m) {
    app.notice = std::move(m.text);
    return {};
}

Task on(App& app, msg::ToggleFocus&) {
    return Task::perform(
        [serial = app.serial] {
            msg::FocusChanged changed;
            if (focus::active()) {
                focus::restore(serial);
                changed.on = focus::active();
                return changed;
            }
            auto enabled = focus::enable(serial);
            changed.on = enabled.ok();
            changed.error = enabled.error();
            if (enabled) changed.unread = focus::unread_names(*enabled);
            return changed;
        },
        [](msg::FocusChanged changed) -> Message { return changed; });
}

Task on(App& app, msg::FocusChanged& m) {
    if (!m.error.empty()) app.notice = std::move(m.error);
    else if (!m.on) app.notice = "专注模式已关，设置还原";
    else if (m.unread.empty()) app.notice = "专注模式已开：免打扰 + 低亮度 + 锁旋转";
    else app.notice = fmt::format("专注模式已开；读不到{}原来的值，这几项没有改", m.unread);
    return {};
}
