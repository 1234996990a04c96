// The human-readable reports of the dual words (a screenshot, the service
// boot, a folder listing, the health line, the screen's controls, one control
// found, recent SMS codes, notifications): what a shell user sees without
// --json. They need no automation switch and leave no audit record.

#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "automation/agent.hpp"
#include "base/helpers.hpp"
#include "base/text.hpp"
#include "clipboard/notify.hpp"
#include "clipboard/sms.hpp"
#include "files/files.hpp"
#include "link/adb.hpp"
#include "media/shot.hpp"
#include "panel/health.hpp"

namespace agent {

namespace {

using text::pad_left;
using text::pad_right;

// The report so far: printed once it is whole, so a report that failed on
// the way prints nothing of it.
thread_local std::string REPORT;

// One report line. Names and texts come from the phone: a control byte in
// them is shown escaped, never sent to the terminal.
template <class... Args>
void line(fmt::format_string<Args...> f, Args&&... args) {
    REPORT += text::escaped(fmt::format(f, std::forward<Args>(args)...));
    REPORT += '\n';
}

// Why the report failed, printed in its place.
thread_local std::string FAILURE;

template <class... Args>
int failure(fmt::format_string<Args...> f, Args&&... args) {
    FAILURE += text::escaped(fmt::format(f, std::forward<Args>(args)...));
    FAILURE += '\n';
    return 1;
}

const std::string* operand(const Args& operands, size_t n) {
    return n >= 1 && n <= operands.size() ? &operands[n - 1] : nullptr;
}

int shot(const std::string& serial, const Args& operands) {
    const std::string* given = operand(operands, 1);
    const std::string name = given ? *given : fmt::format("shot-{}.png", stamp());
    auto picture = shot::capture_or_why(serial);
    if (!picture) return failure("截图失败：{}", picture.error());
    // The picture stays in the screenshot folder: a name is a name, not a path.
    const bool plain = !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
    auto saved = plain ? shot::save(*picture, name) : std::nullopt;
    if (!saved) return failure("保存失败：{}", name);
    line("{} ({}x{})", saved->string(), picture->width, picture->height);
    return 0;
}

std::string_view kind_label(files::Kind kind) {
    switch (kind) {
        case files::Kind::Dir: return "目录";
        case files::Kind::File: return "文件";
        case files::Kind::Link: return "链接";
        case files::Kind::Other: break;
    }
    return "其他";
}

// The phone's health; no report at all when the battery level was not read.
int health_report(const std::string& serial) {
    const health::Health h = health::sample(serial);
    if (!h.level) return failure("{}", health::NO_LEVEL);
    line("{}", h.summary());
    return 0;
}

int listing(const std::string& serial, const Args& operands) {
    const std::string* given = operand(operands, 1);
    auto listed = files::list(serial, given ? *given : std::string("/sdcard"));
    if (!listed) return failure("{}", listed.error());
    line("{}（{} 项）", listed->path, listed->entries.size());
    for (size_t i = 0; i < listed->entries.size() && i < 60; ++i) {
        const auto& e = listed->entries[i];
        const std::string size = e.kind == files::Kind::Dir ? std::string("-") : files::human_size(e.size);
        line("  {} {}  {}  {}", pad_right(kind_label(e.kind), 5), pad_left(size, 9), e.mode,
             files::join(listed->path, files::label(e.name)));
    }
    return 0;
}

// The part of a resource id after its last "/".
std::string_view short_id(std::string_view id) {
    const size_t slash = id.rfind('/');
    return slash == std::string_view::npos ? id : id.substr(slash + 1);
}

int ui_dump_text(const std::string& serial) {
    const auto nodes = macro_tool::dump(serial);
    if (!nodes) return failure("{}", nodes.error());
    line("控件 {} 个", nodes->size());
    for (const auto& n : *nodes) {
        if (n.text.empty() && n.resource_id.empty()) continue;
        const auto c = n.center().value_or(macro_tool::Point{});
        line("  {} {} {},{}", pad_right(n.resource_id.empty() ? "-" : short_id(n.resource_id), 14),
             pad_right(one_line(n.text, 26), 28), c.x, c.y);
    }
    return 0;
}

int ui_find_text(const std::string& serial, const Args& operands) {
    const std::string* wanted = operand(operands, 1);
    if (!wanted) return failure("用法：--ui-find <文字或 resource-id>");
    const bool id = wanted->find_first_of(":/") != std::string::npos;
    const auto target = macro_tool::Target::selector(id ? macro_tool::Target::Kind::Id : macro_tool::Target::Kind::Text,
                                                     *wanted);
    const auto nodes = macro_tool::dump(serial);
    if (!nodes) return failure("{}", nodes.error());
    auto found = macro_tool::locate(*nodes, target);
    if (!found) return failure("屏幕上没有 {}", target.label());
    line("{} → {},{}", target.label(), found->x, found->y);
    return 0;
}

int sms_codes(const std::string& serial) {
    const auto read = sms::read(serial, std::chrono::seconds(300));
    if (!read) return failure("{}", read.error());
    const auto& messages = *read;
    line("最近 5 分钟短信 {} 条", messages.size());
    for (size_t i = 0; i < messages.size() && i < 5; ++i)
        line("  {}  {}", messages[i].address, one_line(messages[i].body, 48));
    auto best = sms::best_code(messages);
    if (!best) line("没有找到验证码");
    else line("验证码 {}（来自 {}）", best->first, best->second.address);
    return 0;
}

int notifications(const std::string& serial) {
    const auto notices = notify::read(serial);
    if (!notices) return failure("{}", notices.error());
    line("通知 {} 条", notices->size());
    for (size_t i = 0; i < notices->size() && i < 20; ++i)
        line("  [{}] {}", (*notices)[i].package, one_line((*notices)[i].line(), 70));
    return 0;
}

}  // namespace

int plain_report(const std::string& serial, std::string_view word, const Args& operands) {
    REPORT.clear();
    FAILURE.clear();
    const uint64_t stalled_before = adb::stalls().count;
    const uint64_t absent_before = adb::absences().count;
    adb::StallEndsRuns once;
    int status = 0;
    if (word == "--shot") status = shot(serial, operands);
    else if (word == "--boot") line("{}", adb::boot(serial));
    else if (word == "--files") status = listing(serial, operands);
    else if (word == "--health") status = health_report(serial);
    else if (word == "--ui-dump") status = ui_dump_text(serial);
    else if (word == "--ui-find") status = ui_find_text(serial, operands);
    else if (word == "--sms-codes") status = sms_codes(serial);
    else if (word == "--notifications") status = notifications(serial);
    // Whatever the report made of an adb run cut off at its time limit, it
    // is no report: the cause instead.
    if (adb::stalls().count != stalled_before) {
        REPORT.clear();
        FAILURE = adb::stalls().latest + "\n";
        status = 1;
    } else if (adb::absences().count != absent_before) {
        REPORT.clear();
        FAILURE = phone_gone(serial) + "\n";
        status = 1;
    }
    std::fwrite(REPORT.data(), 1, REPORT.size(), stdout);
    std::fflush(stdout);
    std::fwrite(FAILURE.data(), 1, FAILURE.size(), stderr);
    REPORT.clear();
    FAILURE.clear();
    return status;
}

}  // namespace agent
