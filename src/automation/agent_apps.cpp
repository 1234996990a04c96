// The app commands: launching with a check that the app really came to the
// front, the launcher activity of a package, the package actions and the APK
// copy.

#include <array>
#include <chrono>

#include <fmt/format.h>

#include "automation/agent.hpp"
#include "base/shell_quote.hpp"
#include "link/adb.hpp"
#include "panel/apps_admin.hpp"
#include "panel/health.hpp"

namespace agent {

namespace {

using namespace std::chrono_literals;

std::string first_line_trimmed(std::string_view text) { return std::string(adb::trim(text.substr(0, text.find('\n')))); }

std::string first_nonblank_line(std::string_view text) {
    for (auto line : adb::lines(text))
        if (!adb::trim(line).empty()) return std::string(adb::trim(line));
    return {};
}

std::string kill_command(const std::string& package) { return "am force-stop " + files::quote(package); }

struct Action {
    std::string_view verb;
    std::string_view command;  // the package is appended as a quoted word
};
constexpr std::array<Action, 5> ACTIONS = {{{"已结束", "am force-stop"},
                                            {"已清空数据", "pm clear"},
                                            {"已卸载", "pm uninstall --user 0"},
                                            {"已停用", "pm disable-user --user 0"},
                                            {"已启用", "pm enable"}}};

}  // namespace

std::optional<std::pair<uint32_t, uint32_t>> phone_size(const std::string& serial) {
    return wm_size_of(run_phone(serial, "wm size").output, true);
}

std::optional<std::string> parse_resolved(std::string_view output) {
    auto lines = adb::lines(output);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        auto line = adb::trim(*it);
        if (line.find('/') != std::string_view::npos && line.find_first_of(" \t") == std::string_view::npos)
            return std::string(line);
    }
    return std::nullopt;
}

std::optional<std::string> resolve_component(const std::string& serial, const std::string& package) {
    return parse_resolved(
        run_phone(serial, "cmd package resolve-activity --brief -c android.intent.category.LAUNCHER " + files::quote(package))
            .output);
}

Foreground parse_foreground(std::string_view output) {
    Foreground fg;
    for (auto line : adb::lines(output)) {
        if (line.find("topResumedActivity") == std::string_view::npos &&
            line.find("mResumedActivity") == std::string_view::npos)
            continue;
        if (size_t at = line.find("u0 "); at != std::string_view::npos) {
            std::string_view rest = line.substr(at + 3);
            rest = rest.substr(0, rest.find("u0 "));
            fg.text = std::string(rest.substr(0, rest.find(' ')));
        }
        if (size_t at = line.find("boundsRect("); at != std::string_view::npos) {
            std::string_view rest = line.substr(at + 11);
            rest = rest.substr(0, rest.find("boundsRect("));
            rest = rest.substr(0, rest.find(')'));
            std::vector<uint32_t> numbers;
            size_t i = 0;
            while (i < rest.size()) {
                if (rest[i] < '0' || rest[i] > '9') {
                    ++i;
                    continue;
                }
                size_t start = i;
                while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
                if (auto v = health::parse_u32(rest.substr(start, i - start))) numbers.push_back(*v);
            }
            if (numbers.size() >= 4) fg.edges = std::pair{numbers[2], numbers[3]};
        }
    }
    return fg;
}

Foreground foreground_with_display(const std::string& serial) {
    return parse_foreground(run_phone(serial, "dumpsys activity activities").output);
}

bool placed(const Foreground& fg, std::string_view package, std::optional<std::pair<uint32_t, uint32_t>> size,
            bool on_display) {
    if (fg.text.find(package) == std::string::npos) return false;
    if (!fg.edges || !size) return true;
    const bool fills = *fg.edges == *size;
    return on_display ? !fills : fills;
}

int launch(const std::string& serial, std::optional<int32_t> display, const Args& operands) {
    if (operands.empty()) {
        bad("BAD_ARGS", "用法：--launch <包名 | 包名/Activity> [--display N]");
        return 2;
    }
    const std::string& operand = operands[0];
    const std::string package = operand.substr(0, operand.find('/'));
    if (package.empty()) {
        bad("BAD_ARGS", "包名是空的");
        return 2;
    }
    std::string component = operand;
    if (operand.find('/') == std::string::npos) component = resolve_component(serial, package).value_or(package);
    std::string prefix;
    if (display) {
        prefix = fmt::format("--display {:d} ", *display);
        if (!adb::move_task_to_display(serial, package, *display)) {
            run_phone(serial, kill_command(package));
            adb::sleep_for(600ms);
        }
    }
    const std::string comp = files::quote(component), pkg = files::quote(package);
    const std::array<std::string, 3> attempts = {
        fmt::format("am start -W {}-n {}", prefix, comp),
        fmt::format("am start -W {}--activity-clear-top -n {}", prefix, comp),
        fmt::format("monkey -p {} -c android.intent.category.LAUNCHER 1", pkg)};
    std::string said;
    for (const auto& attempt : attempts) {
        said = first_nonblank_line(run_phone(serial, attempt).output);
        auto size = phone_size(serial);
        for (int look = 0; look < 3; ++look) {
            adb::sleep_for(500ms);
            auto fg = foreground_with_display(serial);
            if (placed(fg, package, size, display.has_value())) {
                json::Value shown;
                if (display) shown = display_number(*display);
                answer({{"package", text_of(package)},
                        {"component", text_of(component)},
                        {"display", std::move(shown)},
                        {"foreground", text_of(fg.text)},
                        {"attempt", text_of(attempt)}},
                       fmt::format("已打开 {}（前台 {}）", component, fg.text));
                return 0;
            }
        }
    }
    // The task stack can hold a stale instance that no start brings forward.
    run_phone(serial, kill_command(package));
    adb::sleep_for(350ms);
    const std::string restart = run_phone(serial, attempts[0]).output;
    adb::sleep_for(900ms);
    auto fg = foreground_with_display(serial);
    if (fg.text.find(package) != std::string::npos && placed(fg, package, phone_size(serial), display.has_value())) {
        answer({{"package", text_of(package)},
                {"component", text_of(component)},
                {"foreground", text_of(fg.text)},
                {"attempt", "force-stop + am start"},
                {"side_effects", json::Array{"app_restarted"}}},
               fmt::format("已重开 {}（任务栈卡住，先 force-stop 再启动；前台 {}）", component, fg.text));
        return 0;
    }
    broke("LAUNCH_FAILED",
          fmt::format("{} 没能到前台（系统回答：{} / {}）。常见原因：被系统后台启动管理拦住、它只在别的屏幕上启动、"
                      "或者窗口被别的应用挡住",
                      package, said, first_line_trimmed(restart)));
    return 1;
}

int resolve(const std::string& serial, const Args& operands) {
    if (operands.empty() || operands[0].empty()) {
        bad("BAD_ARGS", "用法：--resolve <包名>");
        return 2;
    }
    auto component = resolve_component(serial, operands[0]);
    if (!component) {
        broke("NOT_FOUND",
              fmt::format("解析不出 {} 的启动组件（没装？或者它没有 launcher activity）", operands[0]));
        return 1;
    }
    answer({{"package", text_of(operands[0])}, {"component", text_of(*component)}}, *component);
    return 0;
}

int app_control(const std::string& serial, const Globals& globals, const Args& operands, int action) {
    if (operands.empty() || operands[0].empty()) {
        bad("BAD_ARGS", "用法：--app-<动作> <包名>");
        return 2;
    }
    const std::string& package = operands[0];
    const Action& a = ACTIONS.at(static_cast<size_t>(action));
    const std::string command = fmt::format("{} {}", a.command, files::quote(package));
    if (action == 0) {
        if (globals.dry_run) {
            answer({{"dry_run", true}, {"would_run", text_of(command)}}, fmt::format("干跑：将要执行 `{}`", command));
            return 0;
        }
    } else if (auto stop = guard(globals, command, package)) {
        return *stop;
    }
    auto run = run_phone(serial, command);
    const std::string report = first_line_trimmed(run.output);
    if (!run.started) {
        broke("APP_FAILED", fmt::format("{}：adb 启动不了：{}", command, run.why));
        return 1;
    }
    // "Failed" too: that is how the package manager refuses to clear an unknown package.
    for (std::string_view word : {"Exception", "Failure", "Failed", "Error"})
        if (run.output.find(word) != std::string::npos) {
            broke("APP_FAILED", fmt::format("{}：{}", command, report));
            return 1;
        }
    answer({{"package", text_of(package)}, {"command", text_of(command)}, {"report", text_of(report)}},
           fmt::format("{} {}（{}）", a.verb, package, report));
    return 0;
}

int app_apk(const std::string& serial, const Args& operands) {
    if (operands.empty() || operands[0].empty()) {
        bad("BAD_ARGS", "用法：--app-apk <包名>");
        return 2;
    }
    const std::string& package = operands[0];
    std::optional<apps_admin::Installed> row;
    for (auto& r : apps_admin::list(serial, false))
        if (r.package == package) {
            row = r;
            break;
        }
    if (!row) {
        broke("NOT_FOUND", fmt::format("没有安装 {}", package));
        return 1;
    }
    auto local = apps_admin::extract(serial, *row);
    if (!local) {
        broke("APK_FAILED", fmt::format("导出失败：{}", row->apk_path));
        return 1;
    }
    answer({{"package", text_of(package)}, {"local_path", text_of(local->string())}}, local->string());
    return 0;
}

}  // namespace agent
