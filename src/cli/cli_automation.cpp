// The automation words the command line answers in its own text: the tap
// target under a point, macro scripts, focus mode and the phone's tasks.

#include <algorithm>
#include <filesystem>
#include <type_traits>
#include <variant>
#include <optional>

#include "automation/focus.hpp"
#include "automation/macro.hpp"
#include "automation/tasks.hpp"
#include "automation/uidump.hpp"
#include "base/config.hpp"
#include "base/helpers.hpp"
#include "base/storage.hpp"
#include "cli/cli_internal.hpp"
#include "link/adb.hpp"
#include "link/auth.hpp"
#include "session/apps.hpp"
#include "shell/workspace.hpp"

namespace cli {

namespace {

std::string on_one_line(std::string text) {
    for (auto& c : text)
        if (c == '\n') c = ' ';
    return text;
}

void ui_target(const std::string& serial, const Operands& ops) {
    const int32_t x = ops.number(1, int32_t{-1}, parse_i32);
    const int32_t y = ops.number(2, int32_t{-1}, parse_i32);
    if (x < 0 || y < 0) {
        err("用法：--ui-target <x> <y>");
        end(1);
    }
    const auto nodes = macro_tool::dump(serial);
    if (!nodes) {
        err("{}", nodes.error());
        end(1);
    }
    auto target = macro_tool::target_at(*nodes, x, y);
    if (!target) {
        err("({},{}) 上没有可命名的控件", x, y);
        end(1);
    }
    out("tap {}", target->label());
}

void macro_run(const std::string& serial, const Operands& ops) {
    const std::string* path = ops.at(1);
    if (!path) {
        err("用法：--macro-run <脚本文件>");
        end(1);
    }
    auto text = storage::read_at(*path);
    if (!text) {
        err("读不了 {}", *path);
        end(1);
    }
    auto read = macro_tool::parse_script_strict(*text);
    if (!read.bad.empty()) {
        for (const auto& b : read.bad) err("第 {} 行无法识别（{}）：{}", b.line, b.message, b.text);
        end(2);
    }
    if (read.steps.empty()) {
        err("宏是空的：一个可执行步骤都没有");
        end(2);
    }
    out("宏：{} 步", read.steps.size());
    std::fflush(stdout);
    auto outcomes = macro_tool::replay(serial, read.steps);
    for (size_t i = 0; i < outcomes.size(); ++i) {
        const std::string step = macro_tool::render_step(read.steps[i]);
        if (outcomes[i]) {
            out("  {}. {} ✗ {}", i + 1, step, *outcomes[i]);
            end(1);
        }
        out("  {}. {}", i + 1, step);
    }
}

void focus_on(const std::string& serial) {
    auto saved = focus::enable(serial);
    if (!saved) {
        err("{}", saved.error());
        end(1);
    }
    out("专注模式已开启：免打扰 + 亮度 {} + 锁定旋转", focus::BRIGHTNESS);
    out("原来的设置已记下：{}", on_one_line(focus::render_snapshot(*saved)));
    if (!saved->unread.empty()) out("读不到手机上{}原来的值：这几项没有改", focus::unread_names(*saved));
}

void focus_off(const std::string& serial) {
    if (focus::restore(serial)) out("专注模式已关闭，设置逐项还原");
    else out("没有记录到专注模式之前的设置，什么都没改");
}

void focus_state(const std::string& serial) {
    out("专注模式：{}", focus::active() ? "开" : "关");
    out("当前：{}", on_one_line(focus::render_snapshot(focus::take(serial))));
}

void task_list(const std::string& serial) {
    auto list = tasks::list(serial);
    if (list.empty()) out("没有在跑的任务");
    for (const auto& t : list)
        out("#{} display={} {} {}/{}{}", t.id, t.display, t.on_computer ? "电脑" : "手机", t.package,
            tasks::activity_tail(t.activity), t.version.empty() ? "" : "  v" + t.version);
}

void handoff(const std::string& serial, const Operands& ops) {
    const std::string* first = ops.at(1);
    if (!first || first->empty() || *first == "list") {
        for (const auto& t : tasks::list(serial))
            out("#{} display={} {}/{}", t.id, t.display, t.package, tasks::activity_tail(t.activity));
        return;
    }
    auto id = parse_u32(*first);
    if (!id) {
        err("任务 id 要是数字（`--handoff list` 能列出来）");
        end(1);
    }
    auto [width, height] = adb::physical_size(serial).value_or(std::pair<uint32_t, uint32_t>{1080, 2400});
    const std::string host = adb::service_host(serial);
    const auto token = auth::resolve(serial);
    std::optional<std::string_view> presented;
    if (token && !token->empty()) presented = *token;
    const uint16_t port = config::get().net_control_port;
    auto screen = apps::screen_blank(host, port, presented, width, height, 480);
    if (!screen) {
        err("手机没能开出空屏（会话在跑吗？）");
        end(1);
    }
    if (tasks::handoff(serial, *id, screen->display)) {
        out("任务 #{} 已接到 display {}（screen {}，{}x{}），原实例未重启", *id, screen->display, screen->id, width,
            height);
        return;
    }
    err("手机拒绝搬移 #{}（安全窗口或锁任务模式？）", *id);
    apps::screen_close(host, port, presented, screen->id);
    end(1);
}

void handback(const std::string& serial, const Operands& ops) {
    const std::string* first = ops.at(1);
    auto id = first ? parse_u32(*first) : std::nullopt;
    if (!id) {
        err("用法：--handback <taskId>");
        end(1);
    }
    if (!tasks::handback(serial, *id)) {
        err("手机没有接受这次搬回");
        end(1);
    }
    out("任务 #{} 已回到手机屏幕", *id);
}

// The restore plan of the last saved window layout; nothing is carried out.
void workspace_plan(const std::string& serial) {
    const auto snapshot = workspace::Workspace::load();
    if (!snapshot) {
        out("还没有工作区快照（桌面端开过窗口后会自动写）");
        return;
    }
    out("上次保存：{} 个窗口（{}）", snapshot->windows.size(), clock_of(int64_t(snapshot->saved_ms / 1000)));
    const auto steps = workspace::plan(*snapshot, tasks::list(serial));
    for (size_t i = 0; i < std::min(steps.size(), snapshot->windows.size()); ++i) {
        const auto& w = snapshot->windows[i];
        const std::string what = std::visit(
            [](const auto& step) -> std::string {
                using S = std::decay_t<decltype(step)>;
                if constexpr (std::is_same_v<S, workspace::Handoff>)
                    return fmt::format("搬到电脑（任务 #{} 还在跑，同一实例）", step.task);
                else if constexpr (std::is_same_v<S, workspace::Launch>)
                    return "任务不在了 → 重新打开";
                else
                    return fmt::format("跳过（{}）", step.reason);
            },
            steps[i]);
        // Floats in their shortest form: 640, not 640.0.
        out("{}. {} {}x{} @({},{}) — {}", i + 1, w.title.empty() ? w.component : w.title, w.width, w.height, w.x, w.y,
            what);
    }
}

}  // namespace

bool run_automation_command(std::string_view word, const std::string& serial, const Operands& ops) {
    if (word == "--ui-target") ui_target(serial, ops);
    else if (word == "--macro-run") macro_run(serial, ops);
    else if (word == "--focus-on") focus_on(serial);
    else if (word == "--focus-off") focus_off(serial);
    else if (word == "--focus-state") focus_state(serial);
    else if (word == "--tasks") task_list(serial);
    else if (word == "--handoff") handoff(serial, ops);
    else if (word == "--handback") handback(serial, ops);
    else if (word == "--workspace") workspace_plan(serial);
    else return false;
    return true;
}

}  // namespace cli
