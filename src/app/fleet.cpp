// The batch job queue: what each job is called, where it stands, and the
// queue's own bookkeeping. Running a job is the shell's (it needs the phone).

#include <algorithm>

#include <fmt/format.h>

#include "app/records.hpp"

namespace fleet {

namespace {

// The last "/"-separated part of a path; the whole path without one.
std::string last_part(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string Kind::label() const {
    switch (type) {
        case Type::Screenshot: return "截图";
        case Type::LongScreenshot: return "长截图";
        case Type::InstallApk: return fmt::format("装 APK {}", last_part(path));
        case Type::RunMacro: return fmt::format("跑宏 {}", last_part(path));
        case Type::ReadClipboard: return "读剪贴板";
    }
    return {};
}

std::optional<Kind> Kind::from_word(std::string_view word, std::string path) {
    if (word == "shot") return Kind{Type::Screenshot, {}};
    if (word == "long") return Kind{Type::LongScreenshot, {}};
    if (word == "clip") return Kind{Type::ReadClipboard, {}};
    if (word == "apk") return Kind{Type::InstallApk, std::move(path)};
    if (word == "macro") return Kind{Type::RunMacro, std::move(path)};
    return std::nullopt;
}

std::string State::label() const {
    switch (type) {
        case Type::Queued: return "排队";
        case Type::Running: return "执行中";
        case Type::Done: return fmt::format("完成：{}", text);
        case Type::Failed: return fmt::format("失败：{}", text);
    }
    return {};
}

void Fleet::enqueue_for(const std::vector<std::string>& serials, const std::vector<std::string>& names,
                        const Kind& kind) {
    for (size_t i = 0; i < serials.size(); ++i) {
        Job job;
        job.id = next_id++;
        job.kind = kind;
        job.serial = serials[i];
        job.label = fmt::format("{} · {}", i < names.size() ? names[i] : serials[i], kind.label());
        jobs.push_back(std::move(job));
    }
}

std::optional<uint64_t> Fleet::next_pending() {
    for (auto& job : jobs)
        if (job.state.type == State::Type::Queued) {
            job.state = {State::Type::Running, {}};
            return job.id;
        }
    return std::nullopt;
}

void Fleet::finish(uint64_t id, const Result<std::string>& result) {
    for (auto& job : jobs)
        if (job.id == id) {
            job.state = result.ok() ? State{State::Type::Done, result.value()} : State{State::Type::Failed, result.error()};
            return;
        }
}

void Fleet::clear_finished() {
    std::erase_if(jobs, [](const Job& job) { return job.state.finished(); });
}

std::string Fleet::summary() const {
    if (jobs.empty()) return "还没有任务";
    size_t done = 0, failed = 0, waiting = 0;
    for (const auto& job : jobs) {
        if (job.state.type == State::Type::Done) ++done;
        else if (job.state.type == State::Type::Failed) ++failed;
        else ++waiting;
    }
    std::string out = fmt::format("{} 件", jobs.size());
    if (done) out += fmt::format(" · {} 完成", done);
    if (failed) out += fmt::format(" · {} 失败", failed);
    if (waiting) out += fmt::format(" · {} 待跑", waiting);
    return out;
}

const Job* Fleet::find(uint64_t id) const {
    auto it = std::find_if(jobs.begin(), jobs.end(), [&](const Job& job) { return job.id == id; });
    return it == jobs.end() ? nullptr : &*it;
}

}  // namespace fleet
