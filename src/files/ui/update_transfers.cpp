// Handlers of the file transfers: one queue, at most two running, each a
// chain of jobs. A running transfer keeps one connection and its local file
// in a `transfers::Mover` between the jobs; each job moves chunks for a
// short while and reports, so the panel shows progress and the next job
// goes on where the last stopped. Cancelling marks the transfer failed
// ("已取消") at once; its job in flight stops at the next chunk.

#include <chrono>
#include <map>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "app/handlers.hpp"
#include "files/files.hpp"
#include "files/transfers.hpp"
#include "files/ui/files_ui.hpp"

namespace {

// How long one job moves chunks before it reports.
constexpr auto STEP = std::chrono::milliseconds(300);

constexpr size_t MOST_RUNNING = 2;

bool ended(const transfers::Transfer& t) { return t.status == "完成" || t.status == "失败"; }

// Each running transfer's connection and local file, kept between its jobs,
// by record and row. Touched only on the GUI thread, like the record.
using Movers = std::map<std::pair<const App*, size_t>, std::shared_ptr<transfers::Mover>>;
Movers& movers() {
    static Movers all;
    return all;
}

// The notifier can take its time; the GUI does not wait for it.
Task notify_job(std::string title, std::string body) {
    return Task::perform(
        [title = std::move(title), body = std::move(body)] {
            transfers::notify_desktop(title, body);
            return true;
        },
        [](bool) -> Message { return msg::Noop{}; });
}

// A new row never takes over what an earlier record at the same address left.
void forget_mover(const App& app, size_t row) { movers().erase({&app, row}); }

// The job of the next step of transfer `row`.
Task step_job(App& app, size_t row) {
    auto& mover = movers()[{&app, row}];
    if (!mover) mover = std::make_shared<transfers::Mover>(app.serial, app.transfers[row]);
    const bool up = app.transfers[row].direction == "up";
    return Task::perform(
        [mover]() mutable -> std::optional<Result<transfers::Step>> {
            // Let go of the transfer before the result is delivered: when it
            // was cancelled meanwhile, its partial file is gone by then.
            auto held = std::move(mover);
            return held->advance(std::chrono::steady_clock::now() + STEP);
        },
        [row, up](std::optional<Result<transfers::Step>> step) -> Message {
            if (!step) return msg::TransferFailed{up ? "传输线程没能跑完" : "下载线程没能跑完", row};
            if (!*step) return msg::TransferFailed{step->error(), row};
            if (up) return msg::UploadDone{row, (*step)->done};
            return msg::DownloadDone{row, (*step)->done, (*step)->total};
        });
}

// A transfer that ended leaves the running set and drops its connection.
void settle(App& app, size_t row) {
    app.transfers_running.erase(row);
    if (auto found = movers().find({&app, row}); found != movers().end()) {
        found->second->cancel();
        movers().erase(found);
    }
}

}  // namespace

Task on(App& app, msg::StartTransfers&) {
    std::vector<Task> tasks;
    for (size_t i = 0; i < app.transfers.size() && app.transfers_running.size() < MOST_RUNNING; ++i) {
        auto& t = app.transfers[i];
        if (t.status != "排队") continue;
        app.transfers_running.insert(i);
        t.status = "传输中";
        if (t.direction == "up") tasks.push_back(Task::message(msg::UploadChunk{i}));
        else tasks.push_back(Task::message(msg::DownloadChunk{i}));
    }
    return Task::batch(std::move(tasks));
}

Task on(App& app, msg::FilesDownload& m) {
    if (app.serial.empty()) return {};
    const std::string name = files::label(m.path);
    if (!files_ui::usable_name(name)) {
        app.files_note = fmt::format("传输失败：{}", "没有可下载的文件名");
        return {};
    }
    // Two downloads of one name in the queue must not share a target.
    auto queued = [&](const std::filesystem::path& p) {
        for (const auto& t : app.transfers)
            if (t.direction == "down" && t.local_path == p && t.status != "失败") return true;
        return false;
    };
    app.transfers.push_back(transfers::download_of(m.path, queued));
    forget_mover(app, app.transfers.size() - 1);
    return Task::message(msg::StartTransfers{});
}

Task on(App& app, msg::FilesDropped& m) {
    if (m.paths.empty() || app.serial.empty()) return {};
    const std::string target = files_ui::drop_target(app.view == View::Files, app.files_path);
    app.files_note = fmt::format("正在上传到 {}", target);
    for (const auto& path : m.paths) {
        app.transfers.push_back(transfers::upload_of(path, target));
        forget_mover(app, app.transfers.size() - 1);
    }
    return Task::message(msg::StartTransfers{});
}

Task on(App& app, msg::UploadChunk& m) {
    if (m.row >= app.transfers.size() || ended(app.transfers[m.row])) return {};
    app.transfers[m.row].status = "传输中";
    return step_job(app, m.row);
}

Task on(App& app, msg::UploadDone& m) {
    if (m.row >= app.transfers.size() || ended(app.transfers[m.row])) return {};
    auto& t = app.transfers[m.row];
    t.done = std::max(t.done, m.done);
    if (t.done < t.total) return Task::message(msg::UploadChunk{m.row});
    t.status = "完成";
    transfers::record_transfer(transfers::finished_record(t));
    settle(app, m.row);
    app.files_note = fmt::format("上传完成：{}", t.file_name);
    Task done = notify_job("已上传到手机", fmt::format("{} · {}", t.file_name, t.phone_path));
    return Task::batch({std::move(done), Task::message(msg::StartTransfers{}), app.files_go(app.files_path)});
}

Task on(App& app, msg::DownloadChunk& m) {
    if (m.row >= app.transfers.size() || ended(app.transfers[m.row])) return {};
    app.transfers[m.row].status = "传输中";
    return step_job(app, m.row);
}

Task on(App& app, msg::DownloadDone& m) {
    if (m.row >= app.transfers.size() || ended(app.transfers[m.row])) return {};
    auto& t = app.transfers[m.row];
    if (m.total != 0) t.total = m.total;
    t.done = m.done;
    // Only the mover knows when the file is in place: the last byte is
    // reported before it is on the disk, and an empty file has no size.
    auto mover = movers().find({&app, m.row});
    const bool finished = mover != movers().end() && mover->second->finished();
    if (!finished) return Task::message(msg::DownloadChunk{m.row});
    t.status = "完成";
    transfers::record_transfer(transfers::finished_record(t));
    settle(app, m.row);
    const std::string local = t.local_path.string();
    app.files_note = fmt::format("已下载 {} 到 {}", t.file_name, local);
    Task done = notify_job("已从手机下载", fmt::format("{} → {}", t.file_name, local));
    return Task::batch({std::move(done), Task::message(msg::StartTransfers{})});
}

Task on(App& app, msg::TransferFailed& m) {
    if (m.row < app.transfers.size()) {
        auto& t = app.transfers[m.row];
        // A cancelled transfer's job may still report; it ended already.
        if (ended(t)) return {};
        t.status = "失败";
        transfers::record_transfer(transfers::failed_record(t, m.error));
    }
    settle(app, m.row);
    app.files_note = fmt::format("传输失败：{}", m.error);
    return Task::message(msg::StartTransfers{});
}
