// The phone panel's words: the installed apps and an APK copy, the guard's
// sample, profiles, undo and evidence export.

#include <algorithm>

#include "base/helpers.hpp"
#include "cli/cli_internal.hpp"
#include "base/text.hpp"
#include "files/transfers.hpp"
#include "panel/apps_admin.hpp"
#include "panel/guard.hpp"

namespace cli {

namespace {

void list_apps(const std::string& serial) {
    const auto read = apps_admin::read(serial, true);
    if (!read) {
        err("{}", read.error());
        end(1);
    }
    const auto& installed = *read;
    std::vector<std::string> paths;
    paths.reserve(installed.size());
    for (const auto& app : installed) paths.push_back(app.apk_path);
    const auto sizes = apps_admin::sizes(serial, paths);
    out("第三方应用 {} 个", installed.size());
    for (size_t i = 0; i < std::min(installed.size(), sizes.size()); ++i)
        out("  {} v{} {}  {}", installed[i].package, installed[i].version_code, human_size(sizes[i].value_or(0)),
            installed[i].apk_path);
}

void extract_apk(const std::string& serial, const Operands& ops) {
    const std::string* package = ops.at(1);
    if (!package) {
        err("用法：--extract-apk <包名>");
        end(1);
    }
    const auto installed = apps_admin::list(serial, false);
    auto row = std::find_if(installed.begin(), installed.end(), [&](const auto& app) { return app.package == *package; });
    if (row == installed.end()) {
        err("没有安装 {}", *package);
        end(1);
    }
    auto copy = apps_admin::extract(serial, *row);
    if (!copy) {
        err("导出失败：{}", row->apk_path);
        end(1);
    }
    out("{}", copy->string());
}

void sample(const std::string& serial) {
    Result<guard::Usage> usage = fail("");
    out("{}", guard_sample(serial, usage));
    const auto ledger = guard::Ledger::load();
    for (const auto& entry : ledger.recent(10))
        out("{}  {}  {}  {}s", clock_of(std::max<int64_t>(entry.last_ms, 0) / 1000), short_package(entry.package),
            entry.op, entry.duration_ms / 1000);
    // The line above says why the screen time could not be read.
    if (!usage) end(1);
}

void report(const Result<std::string>& result) {
    if (!result) {
        err("{}", result.error());
        end(1);
    }
    out("{}", *result);
}

void export_ledger() {
    auto written = guard::export_evidence(guard::Ledger::load(), transfers::downloads_dir(), stamp());
    if (!written) {
        err("导出失败：{}", written.error());
        end(1);
    }
    out("{}", written->string());
}

}  // namespace

bool run_panel_command(std::string_view word, const std::string& serial, const Operands& ops) {
    if (word == "--apps") list_apps(serial);
    else if (word == "--extract-apk") extract_apk(serial, ops);
    else if (word == "--guard-sample") sample(serial);
    else if (word == "--guard-apply") report(guard_apply(serial, ops.at(1) ? *ops.at(1) : std::string("night")));
    else if (word == "--guard-restore") report(guard_restore(serial));
    else if (word == "--guard-export") export_ledger();
    else return false;
    return true;
}

}  // namespace cli
