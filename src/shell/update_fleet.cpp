// Handlers for the batch jobs over several phones: picking phones, queueing
// one job per picked phone, and running the queue one job after another.

#include <algorithm>

#include "app/handlers.hpp"
#include "base/text.hpp"
#include "link/devices.hpp"
#include "shell/jobs.hpp"

Task on(App& app, msg::ToggleFleetPanel&) {
    app.fleet_open = !app.fleet_open;
    if (!app.fleet_open) return {};
    // The scan listens on the LAN for a while: a job, whose rows fill the list.
    return Task::perform([] { return devices::scan(); },
                         [](std::vector<devices::Seen> seen) { return Message(msg::Scanned{std::move(seen)}); });
}

Task on(App& app, msg::FleetSelect& m) {
    if (!app.fleet_selected.erase(m.serial)) app.fleet_selected.insert(m.serial);
    return {};
}

Task on(App& app, msg::FleetApk& m) {
    app.fleet_apk = std::move(m.text);
    return {};
}

Task on(App& app, msg::FleetEnqueue& m) {
    if (app.fleet_selected.empty()) {
        app.notice = "先在设备列表里勾选手机";
        return {};
    }
    const std::string path(text::trim(app.fleet_apk));
    auto kind = fleet::Kind::from_word(m.kind, path);
    if (!kind) return {};
    if ((kind->type == fleet::Kind::Type::InstallApk || kind->type == fleet::Kind::Type::RunMacro) && path.empty()) {
        app.notice = kind->type == fleet::Kind::Type::InstallApk ? "先填 APK 路径" : "先在路径框里填 .macro 文件";
        return {};
    }
    std::vector<std::string> serials(app.fleet_selected.begin(), app.fleet_selected.end()), names;
    for (const auto& serial : serials) {
        auto row = std::find_if(app.scan_results.begin(), app.scan_results.end(),
                                [&](const devices::Seen& s) { return s.serial == serial; });
        names.push_back(row != app.scan_results.end() && !row->model.empty() ? row->model : serial);
    }
    app.fleet.enqueue_for(serials, names, *kind);
    return Task::message(msg::FleetNext{});
}

Task on(App& app, msg::FleetNext&) {
    auto id = app.fleet.next_pending();
    if (!id) return {};
    const fleet::Job* job = app.fleet.find(*id);
    return Task::perform([kind = job->kind, serial = job->serial] { return jobs::run_fleet_job(kind, serial); },
                         [id = *id](Result<std::string> result) {
                             if (!result.ok() && result.error().empty()) result = fail("任务线程没能跑完");
                             return Message(msg::FleetJobDone{id, std::move(result)});
                         });
}

Task on(App& app, msg::FleetJobDone& m) {
    app.fleet.finish(m.job, m.result);
    return Task::message(msg::FleetNext{});
}

Task on(App& app, msg::FleetClearFinished&) {
    app.fleet.clear_finished();
    return {};
}
