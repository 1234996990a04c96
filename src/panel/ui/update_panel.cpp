// Handlers for the phone panel, the performance tab, the hardware monitor, the
// guard, the launcher list's change check and the package administration.
// Every phone command and file write they start runs as a job.

#include <functional>

#include <fmt/format.h>

#include "app/handlers.hpp"
#include "app/lifecycle.hpp"
#include "automation/tasks.hpp"
#include "base/helpers.hpp"
#include "files/transfers.hpp"
#include "link/adb.hpp"
#include "panel/applist.hpp"
#include "panel/apps_admin.hpp"
#include "panel/gfxinfo.hpp"
#include "panel/guard.hpp"
#include "panel/health.hpp"
#include "panel/monitor.hpp"
#include "panel/ui/panel_ops.hpp"

namespace {

constexpr size_t CPU_HISTORY = 30;
constexpr size_t JANK_HISTORY = 40;

// Appends to a bounded history, dropping the oldest.
void push_bounded(std::vector<float>& history, float value, size_t cap) {
    if (history.size() >= cap) history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(cap - 1));
    history.push_back(value);
}

// The profile key of the journal on disk, read by the job that changed it.
std::optional<std::string> journal_profile() {
    auto journal = guard::load_journal();
    return journal ? std::optional<std::string>(journal->profile) : std::nullopt;
}

// Apply and restore share their answer; a job that dies names itself.
Task guard_change_task(std::function<Result<std::string>()> change, std::string died) {
    return Task::perform(
        [change = std::move(change), died = std::move(died)] {
            msg::GuardApplied applied;
            try {
                auto result = change();
                applied.text = result ? *result : result.error();
            } catch (...) {
                applied.text = died;
            }
            applied.profile = journal_profile();
            return applied;
        },
        [](msg::GuardApplied applied) { return Message(std::move(applied)); });
}

}  // namespace

Task apps_task(const std::string& serial) {
    return Task::perform([serial] { return apps::load_app_list(serial); },
                         [serial](std::vector<apps::AppEntry> list) { return Message(msg::AppsLoaded{serial, std::move(list)}); });
}

Task guard_sample_task(const std::string& serial) {
    return Task::perform(
        [serial] {
            msg::GuardSampled sampled;
            Result<guard::Usage> usage = fail("");
            try {
                sampled.result = guard_sample(serial, usage);
            } catch (...) {
                sampled.result = fail("采样线程挂了");
                return sampled;
            }
            sampled.ledger = guard::Ledger::load();
            if (usage) sampled.usage = std::move(*usage);
            else sampled.usage_unread = usage.error();
            sampled.versions = tasks::versions(serial);
            return sampled;
        },
        [](msg::GuardSampled sampled) { return Message(std::move(sampled)); });
}

// ---- the panel ---------------------------------------------------------------

Task on(App& app, msg::RefreshPanel& m) {
    const auto now = Clock::now();
    app.panel_tab = m.tab;
    app.panel_flag = false;
    app.notice_at = now - Seconds(30);
    std::vector<Task> work;
    work.push_back(app.refresh_panel());
    switch (m.tab) {
        case 3: work.push_back(Task::message(msg::PollClipboards{})); break;
        case 5:
            app.peripherals_shown_for = app.serial;
            work.push_back(app.peripherals_tab_opened());
            if (app.now_playing_text.empty()) work.push_back(Task::message(msg::RefreshMedia{}));
            break;
        case 6:
            if (!app.serial.empty() && (!app.guard_sampled_at || now - *app.guard_sampled_at > Seconds(300)))
                work.push_back(guard_sample_task(app.serial));
            break;
        case 7:
            if (!app.tasks_loaded_at) {
                work.push_back(Task::perform([serial = app.serial] { return tasks::list(serial); },
                                              [](std::vector<tasks::Task> list) {
                                                  return Message(msg::TasksLoaded{std::move(list)});
                                              }));
            }
            break;
        default: break;
    }
    return Task::batch(std::move(work));
}

Task on(App& app, msg::PanelLoaded& m) {
    const auto now = Clock::now();
    app.panel_busy = false;
    app.notice_at = now;
    // Polled whole every few seconds and mostly the same: a dump that makes
    // the list held comes without one; otherwise only what changed is
    // replaced, so the list's memory stays where it was.
    if (m.notices) {
        replace_changed(app.notices, *m.notices);
        app.notices_digest = m.notices_digest;
        trace_line(fmt::format("notices replaced {}", app.notices.size()));
    } else if (m.notices_digest && m.notices_digest == app.notices_digest) {
        ++app.notice_polls_kept;
        trace_line(fmt::format("notices kept {}", app.notice_polls_kept));
    }
    if (!m.notices_failed.empty()) app.notice = m.notices_failed;
    if (m.device) {
        app.device_facts = std::move(m.device);
        app.panel_loaded_at = now;
    }
    if (m.health) {
        if (auto cpu = m.health->hottest_cpu()) push_bounded(app.cpu_temps, *cpu, CPU_HISTORY);
        app.health = std::move(m.health);
    }
    return {};
}

Task on(App& app, msg::OpenNoticeApp& m) {
    const std::string prefix = m.package + "/";
    for (size_t i = 0; i < app.apps.size(); ++i)
        if (app.apps[i].component.starts_with(prefix)) return Task::message(msg::LaunchApp{i});
    app.notice = fmt::format("{} 不在桌面列表里，先刷新应用列表", m.package);
    return {};
}

// ---- performance -------------------------------------------------------------

Task on(App& app, msg::PerfSample&) {
    if (app.serial.empty()) return {};
    app.perf_sampled_at = Clock::now();
    return Task::perform([package = app.perf_package, serial = app.serial] { return gfxinfo::perf_sample(package, serial); },
                         [](std::optional<gfxinfo::FrameStats> stats) { return Message(msg::PerfGot{stats}); });
}

Task on(App& app, msg::PerfPackageChanged& m) {
    app.perf_package = std::move(m.text);
    return {};
}

Task on(App& app, msg::PerfGot& m) {
    if (!m.stats) return {};
    if (m.stats->p99 > 0) push_bounded(app.perf_samples, m.stats->jank_pct, JANK_HISTORY);
    app.perf_stats = m.stats;
    return {};
}

// ---- hardware monitor ----------------------------------------------------------

Task on(App& app, msg::ToggleMonitor&) {
    if (app.monitor) {
        app.monitor.reset();
        return {};
    }
    app.monitor = Monitor{{}, Clock::now() - Seconds(5)};
    return Task::message(msg::MonitorSample{});
}

Task on(App& app, msg::MonitorSample&) {
    if (!app.monitor || app.serial.empty()) return {};
    app.monitor->last_sample = Clock::now();
    return Task::perform([serial = app.serial] { return health::monitor_sample(serial); },
                         [](std::optional<proto::Sys> sample) { return Message(msg::MonitorGot{std::move(sample)}); });
}

Task on(App& app, msg::MonitorGot& m) {
    if (app.monitor && m.sample) app.monitor->push(std::move(*m.sample));
    return {};
}

Task on(App& app, msg::ResetMonitorDock&) {
    app.monitor_corner = monitor::TOP_RIGHT;
    return save_dock(monitor::TOP_RIGHT);
}

// ---- guard ---------------------------------------------------------------------

// Without a phone, adb would pick whichever device it finds: the guard and
// the package actions never run on a phone the user did not choose.
constexpr const char* NO_PHONE = "还没有连接的手机";

Task on(App& app, msg::GuardSample&) {
    if (app.serial.empty()) {
        app.guard_note = NO_PHONE;
        return {};
    }
    app.guard_note = "正在采样…";
    return guard_sample_task(app.serial);
}

Task on(App& app, msg::GuardSampled& m) {
    if (m.ledger) app.ledger = std::move(*m.ledger);
    if (m.usage || !m.usage_unread.empty()) {
        // A screen time that could not be read shows no figures, never those of an unused day.
        app.usage = m.usage ? std::move(*m.usage) : guard::Usage{};
        app.usage_unread = std::move(m.usage_unread);
        app.app_versions = std::move(m.versions);
    }
    app.guard_sampled_at = Clock::now();
    app.guard_note = m.result ? *m.result : fmt::format("采样失败：{}", m.result.error());
    return {};
}

Task on(App& app, msg::GuardApply& m) {
    if (app.serial.empty()) {
        app.guard_note = NO_PHONE;
        return {};
    }
    app.guard_note = "正在应用…";
    return guard_change_task([serial = app.serial, key = m.profile] { return guard_apply(serial, key); },
                             "应用线程挂了");
}

Task on(App& app, msg::GuardRestore&) {
    if (app.serial.empty()) {
        app.guard_note = NO_PHONE;
        return {};
    }
    app.guard_note = "正在还原…";
    return guard_change_task([serial = app.serial] { return guard_restore(serial); }, "还原线程挂了");
}

Task on(App& app, msg::GuardApplied& m) {
    app.guard_profile = std::move(m.profile);
    app.guard_note = std::move(m.text);
    return {};
}

Task on(App& app, msg::GuardExport& m) {
    if (m.note) {
        app.guard_note = std::move(*m.note);
        return {};
    }
    // The newest 400 rows, copied: the job writes them while the ledger may change.
    auto recent = app.ledger.recent(guard::LEDGER_CAP);
    guard::Ledger rows{{recent.begin(), recent.end()}};
    return Task::perform(
        [rows = std::move(rows)]() -> std::optional<std::string> {
            auto written = guard::export_evidence(rows, transfers::downloads_dir(), stamp());
            if (!written) return fmt::format("导出失败：{}", written.error());
            return fmt::format("已导出 {}", written->string());
        },
        [](std::optional<std::string> note) {
            return Message(msg::GuardExport{note ? std::move(*note) : std::string("导出失败：导出线程没能跑完")});
        });
}

// ---- the launcher list -------------------------------------------------------------

Task on(App& app, msg::AppsSignature& m) {
    app.apps_signature_at = Clock::now();
    if (!m.signature || m.signature == app.apps_signature) return {};
    app.apps_signature = m.signature;
    if (app.serial.empty()) return {};
    return apps_task(app.serial);
}

Task on(App& app, msg::ReloadApps&) {
    app.apps_signature_at = Clock::now() - Seconds(3600);
    app.status = "正在读取应用列表…";
    return apps_task(app.serial);
}

// ---- package administration --------------------------------------------------------

Task on(App& app, msg::LoadInstalled&) {
    if (app.serial.empty()) return {};
    app.notice = "正在读应用列表…";
    return Task::perform([serial = app.serial] { return apps_admin::load_job(serial); },
                         [](std::vector<apps_admin::Installed> list) { return Message(msg::AdminLoaded{std::move(list)}); });
}

Task on(App& app, msg::AdminLoaded& m) {
    app.notice = fmt::format("读到 {} 个第三方应用", m.installed.size());
    app.installed = std::move(m.installed);
    app.admin_selected.reset();
    return {};
}

Task on(App& app, msg::AdminAction& m) {
    const auto now = Clock::now();
    if (!confirmed(app.admin_confirm, m.action, m.package, now)) {
        app.admin_confirm = std::tuple{m.action, m.package, now};
        app.admin_note = fmt::format("再点一次确认：{} {}", m.action, m.package);
        return {};
    }
    app.admin_confirm.reset();
    if (app.serial.empty()) {
        app.admin_note = NO_PHONE;
        return {};
    }
    std::optional<apps_admin::Installed> row;
    for (const auto& installed : app.installed)
        if (installed.package == m.package) {
            row = installed;
            break;
        }
    return Task::perform(
        [serial = app.serial, action = m.action, package = m.package,
         row = std::move(row)]() -> std::optional<std::string> {
            return apps_admin::action_job(serial, action, package, row);
        },
        [](std::optional<std::string> text) {
            return Message(msg::AdminResult{text ? std::move(*text) : std::string("操作线程没能跑完")});
        });
}

Task on(App& app, msg::AdminResult& m) {
    app.admin_note = one_line(m.text, 60);
    app.admin_confirm.reset();
    app.notice_at = Clock::now() - Seconds(30);
    return app.refresh_panel();
}
