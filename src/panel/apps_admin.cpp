#include "panel/apps_admin.hpp"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <fmt/format.h>

#include "base/text.hpp"

#include "link/adb.hpp"
#include "base/shell_quote.hpp"
#include "panel/health.hpp"

namespace fs = std::filesystem;

namespace apps_admin {

namespace {

// What stat's batch may grow to before it is sent.
constexpr size_t BATCH_LIMIT = 60000;

std::string package_command(const std::string& serial, std::string_view command, const std::string& package) {
    if (!adb::valid_package(package)) return fmt::format("不是包名：{}", package);
    // shell-safe(command): one of the fixed pm lines of the callers below
    return adb::adb(serial, {"shell", fmt::format("{} {}", command, files::quote(package))});
}

}  // namespace

// ---- parsers ----------------------------------------------------------------

std::vector<Installed> parse_installed(std::string_view text) { return *parse_installed(text, SIZE_MAX); }

std::optional<std::vector<Installed>> parse_installed(std::string_view text, size_t most) {
    std::vector<Installed> out;
    constexpr std::string_view head = "package:", version = "versionCode:";
    for (size_t from = 0; from < text.size();) {
        const size_t nl = text.find('\n', from);
        auto line = adb::trim(text.substr(from, nl == std::string_view::npos ? nl : nl - from));
        from = nl == std::string_view::npos ? text.size() : nl + 1;
        if (!line.starts_with(head)) continue;
        auto rest = line.substr(head.size());
        Installed app;
        auto eq = rest.rfind('=');
        if (eq != std::string_view::npos) {
            app.apk_path = rest.substr(0, eq);
            rest = rest.substr(eq + 1);
        }
        auto words = adb::fields(rest);
        if (words.empty()) continue;
        if (out.size() == most) return std::nullopt;
        app.package = words[0];
        for (size_t i = 1; i < words.size(); ++i) {
            if (!words[i].starts_with(version)) continue;
            app.version_code = health::parse_u64(words[i].substr(version.size())).value_or(0);
            break;
        }
        out.push_back(std::move(app));
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.package < b.package; });
    return out;
}

std::optional<std::set<std::string>> parse_system_packages(std::string_view text) {
    std::set<std::string> names;
    for (auto raw : adb::lines(text)) {
        auto line = adb::trim(raw);
        if (!line.starts_with("package:")) continue;
        auto name = adb::trim(line.substr(8));
        if (!name.empty()) names.emplace(name);
    }
    if (names.empty()) return std::nullopt;
    return names;
}

std::map<std::string, uint32_t> parse_launch_counts(std::string_view text) {
    std::map<std::string, uint32_t> counts;
    constexpr std::string_view pkg_head = "package=", count_head = "appLaunchCount=";
    for (auto line : adb::lines(text)) {
        std::optional<std::string_view> package;
        std::optional<uint32_t> count;
        for (auto word : adb::fields(line)) {
            if (word.starts_with(pkg_head)) package = word.substr(pkg_head.size());
            else if (word.starts_with(count_head)) count = health::parse_u32(word.substr(count_head.size()));
        }
        if (!package || !count) continue;
        auto& slot = counts[std::string(*package)];
        slot = std::max(slot, *count);
    }
    return counts;
}

// ---- phone operations ---------------------------------------------------------

std::vector<Installed> list(const std::string& serial, bool user_only) {
    return read(serial, user_only).value_or(std::vector<Installed>());
}

Result<std::vector<Installed>> read(const std::string& serial, bool user_only) {
    const std::vector<std::string> args{
        "shell", fmt::format("pm list packages {} -f --show-versioncode 2>/dev/null", user_only ? "-3" : "")};
    const proc::Output run = adb::run_whole(serial, args, adb::LISTING_MOST);
    if (!run.started) return fail(fmt::format("跑不了 adb：{}", run.start_error));
    // Cut off in time or at its bound: the cause the runner gave it.
    if (run.timed_out || run.overflowed) return fail(adb::stalls().latest);
    auto installed = parse_installed(text::lossy_utf8_per_byte(run.out), MOST_PACKAGES);
    if (!installed) return fail(fmt::format("手机的回答太长：pm 列出了超过 {} 个应用，没有读下去", MOST_PACKAGES));
    return std::move(*installed);
}

std::optional<std::set<std::string>> system_packages(const std::string& serial) {
    return parse_system_packages(adb::adb(serial, {"shell", "pm list packages -s 2>/dev/null"}, adb::LISTING_MOST));
}

std::map<std::string, uint32_t> launch_counts(const std::string& serial) {
    return parse_launch_counts(adb::adb(serial, {"shell", "dumpsys usagestats 2>/dev/null"}, adb::LISTING_MOST));
}

std::vector<std::optional<uint64_t>> read_sizes(const std::string& serial, const std::string& command,
                                                const std::vector<std::string>& paths) {
    std::vector<std::optional<uint64_t>> got(paths.size());
    // shell-safe(command): a stat line of quoted paths, as `sizes` builds it
    auto output = adb::adb(serial, {"shell", command + " 2>/dev/null"});
    // Each line finds its path by name at once, however many the batch holds.
    std::unordered_map<std::string_view, size_t> first_of;
    for (size_t i = paths.size(); i-- > 0;) first_of[paths[i]] = i;
    for (auto raw : adb::lines(output)) {
        auto line = adb::trim(raw);
        auto bar = line.find('|');
        if (bar == std::string_view::npos) continue;
        auto size = health::parse_u64(adb::trim(line.substr(0, bar)));
        auto name = adb::trim(line.substr(bar + 1));
        if (!size) continue;
        if (auto at = first_of.find(name); at != first_of.end() && !got[at->second]) got[at->second] = size;
    }
    return got;
}

std::vector<std::optional<uint64_t>> sizes(const std::string& serial, const std::vector<std::string>& paths) {
    std::vector<std::optional<uint64_t>> result(paths.size());
    const std::string start = "stat -c '%s|%n'";
    std::string command = start;
    std::vector<std::string> batch;
    std::vector<size_t> where;
    auto flush = [&] {
        auto got = read_sizes(serial, command, batch);
        for (size_t i = 0; i < batch.size(); ++i) result[where[i]] = got[i];
        command = start;
        batch.clear();
        where.clear();
    };
    for (size_t i = 0; i < paths.size(); ++i) {
        if (paths[i].empty()) continue;
        if (command.size() > BATCH_LIMIT) flush();
        command += ' ';
        command += files::quote(paths[i]);
        batch.push_back(paths[i]);
        where.push_back(i);
    }
    if (!batch.empty()) flush();
    return result;
}

std::string clear_data(const std::string& serial, const std::string& package) {
    return package_command(serial, "pm clear", package);
}
std::string enable(const std::string& serial, const std::string& package) {
    return package_command(serial, "pm enable", package);
}
std::string disable(const std::string& serial, const std::string& package) {
    return package_command(serial, "pm disable-user --user 0", package);
}
std::string uninstall(const std::string& serial, const std::string& package) {
    return package_command(serial, "pm uninstall --user 0", package);
}

fs::path extract_dir() {
    const char* home = std::getenv("HOME");
    fs::path dir = fs::path(home ? home : "") / "Downloads" / "android-vorn-apks";
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
}

std::string extract_name(const Installed& app) {
    return fmt::format("{}-{}.apk", app.package,
                       app.version_code == 0 ? std::string("apk") : std::to_string(app.version_code));
}

std::optional<fs::path> extract(const std::string& serial, const Installed& app) {
    // The name becomes part of a computer path: only a real package name may.
    if (app.apk_path.empty() || !adb::valid_package(app.package)) return std::nullopt;
    auto target = extract_dir() / extract_name(app);
    adb::adb(serial, {"pull", app.apk_path, adb::local_operand(target.string())});
    std::error_code ec;
    if (!fs::exists(target, ec)) return std::nullopt;
    return target;
}

// ---- the tools tab's jobs -----------------------------------------------------

std::vector<Installed> load_job(const std::string& serial) { return list(serial, true); }

std::string action_job(const std::string& serial, const std::string& verb, const std::string& package,
                       const std::optional<Installed>& record) {
    if (verb == "clear") return clear_data(serial, package);
    if (verb == "enable") return enable(serial, package);
    if (verb == "disable") return disable(serial, package);
    if (verb == "uninstall") return uninstall(serial, package);
    if (verb == "export") {
        if (!record) return "导出失败";
        auto path = extract(serial, *record);
        return path ? fmt::format("已导出 {}", path->string()) : "导出失败";
    }
    return fmt::format("未知操作 {}", verb);
}

}  // namespace apps_admin
