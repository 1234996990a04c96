// The report commands (screenshot, service start, folder listing, health, SMS
// codes, notifications) and the session keep-alive.

#include <chrono>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "automation/agent.hpp"
#include "base/text.hpp"
#include "automation/macro.hpp"
#include "base/config.hpp"
#include "base/helpers.hpp"
#include "clipboard/notify.hpp"
#include "clipboard/sms.hpp"
#include "files/files.hpp"
#include "link/adb.hpp"
#include "link/auth.hpp"
#include "media/shot.hpp"
#include "panel/health.hpp"
#include "session/apps.hpp"

namespace agent {

namespace {

// A service that answers "stats" as a framed block puts its 4-byte length
// before the text; the line reader keeps those bytes, the beat shows the text.
std::string unframed(std::string reply) {
    if (reply.size() < 4 || reply[0] != '\0') return reply;
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length = length << 8 | static_cast<unsigned char>(reply[static_cast<size_t>(i)]);
    const size_t rest = reply.size() - 4;
    if (length >= rest && length - rest <= 4) reply.erase(0, 4);
    return reply;
}

json::Value float_value(float v) { return json::Value(static_cast<double>(v)); }

template <class T, class F>
json::Value optional_value(const std::optional<T>& v, F&& convert) {
    if (!v) return {};
    return convert(*v);
}

}  // namespace

int screenshot(const std::string& serial, const Args& operands) {
    const std::string name = operands.empty() ? fmt::format("shot-{}.png", stamp()) : operands[0];
    // The name lands in the screenshot folder; one that names another place is refused.
    if (!macro_tool::safe_name(name)) {
        broke("SHOT_FAILED", fmt::format("保存失败：{}", name));
        return 1;
    }
    auto picture = shot::capture_or_why(serial);
    if (!picture) {
        broke("SHOT_FAILED", fmt::format("截图失败：{}", picture.error()));
        return 1;
    }
    auto path = shot::save(*picture, name);
    if (!path) {
        broke("SHOT_FAILED", fmt::format("保存失败：{}", name));
        return 1;
    }
    answer({{"path", text_of(path->string())}, {"width", picture->width}, {"height", picture->height}},
           fmt::format("{} ({}x{})", path->string(), picture->width, picture->height));
    return 0;
}

std::optional<int32_t> report_display(std::string_view report) {
    constexpr std::string_view KEY = "display ";
    size_t at = report.find(KEY);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = report.substr(at + KEY.size());
    rest = rest.substr(0, rest.find(KEY));
    auto words = adb::fields(rest);
    if (words.empty()) return std::nullopt;
    return health::parse_i32(words[0]);
}

std::optional<int32_t> first_virtual_display(std::string_view dumpsys_display) {
    constexpr std::string_view KEY = "mDisplayId=";
    for (size_t at = dumpsys_display.find(KEY); at != std::string_view::npos; at = dumpsys_display.find(KEY, at + 1)) {
        std::string_view rest = dumpsys_display.substr(at + KEY.size());
        size_t n = 0;
        while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
        if (auto v = health::parse_i32(rest.substr(0, n)); v && *v > 0) return v;
    }
    return std::nullopt;
}

int boot_json(const std::string& serial) {
    const std::string report = adb::boot(serial);
    auto display = report_display(report);
    if (!display) display = first_virtual_display(run_phone(serial, "dumpsys display").output);
    if (report.find("失败") != std::string::npos || report.find("缺少") != std::string::npos) {
        broke("BOOT_FAILED", report);
        return 1;
    }
    json::Value shown;
    if (display) shown = display_number(*display);
    answer({{"display", std::move(shown)}, {"report", text_of(report)}}, report);
    return 0;
}

std::string entry_path(std::string_view folder, std::string_view name) {
    std::string_view last = name.substr(name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1);
    std::string out(folder);
    if (!out.ends_with('/')) out += '/';
    return out + std::string(last);
}

int files_json(const std::string& serial, const Args& operands) {
    const std::string folder = operands.empty() ? "/sdcard" : operands[0];
    auto listing = files::list(serial, folder);
    if (!listing) {
        broke("FILES_FAILED", listing.error());
        return 1;
    }
    static constexpr std::string_view KINDS[] = {"dir", "file", "link", "other"};
    json::Array entries;
    for (const auto& e : listing->entries)
        entries.push_back(json::object({{"name", e.name},
                                        {"kind", KINDS[static_cast<size_t>(e.kind)]},
                                        {"size", e.size},
                                        {"modified", e.mtime},
                                        {"mode", e.mode},
                                        {"path", entry_path(listing->path, e.name)}}));
    const size_t count = entries.size();
    answer({{"path", text_of(listing->path)}, {"count", count}, {"entries", std::move(entries)}},
           fmt::format("{}（{} 项）", listing->path, count));
    return 0;
}

int health_json(const std::string& serial) {
    const uint64_t stalled_before = adb::stalls().count, absent_before = adb::absences().count;
    const health::Health h = health::sample(serial);
    if (!h.level) {
        // A battery report cut off (too slow, or without end) or a phone
        // that is not there is no answer rather than one without a level:
        // the command's common check tells which.
        if (adb::stalls().count != stalled_before || adb::absences().count != absent_before) return 0;
        broke("NO_READING", health::NO_LEVEL);
        return 1;
    }
    json::Array temps;
    for (const auto& [zone, c] : h.temps) temps.push_back(json::object({{"zone", zone}, {"c", float_value(c)}}));
    const std::string summary = h.summary();
    answer({{"level", *h.level},
            {"charging", h.charging},
            {"battery_temp", optional_value(h.battery_temp, float_value)},
            {"cpu_temp", optional_value(h.hottest_cpu(), float_value)},
            {"jank", optional_value(h.jank, float_value)},
            {"frames", optional_value(h.frames, [](uint32_t v) { return json::Value(v); })},
            {"temps", std::move(temps)},
            {"summary", text_of(summary)}},
           summary);
    return 0;
}

int sms_json(const std::string& serial, const Args& operands) {
    uint64_t window = operands.empty() ? 300 : health::parse_u64(operands[0]).value_or(300);
    window = std::clamp<uint64_t>(window, 30, 86400);
    auto read = sms::read(serial, std::chrono::seconds(window));
    if (!read) {
        broke("NO_ANSWER", read.error());
        return 1;
    }
    const auto& messages = *read;
    auto best = sms::best_code(messages);
    json::Array rows;
    for (const auto& m : messages)
        rows.push_back(json::object({{"address", m.address}, {"body", m.body}, {"at", m.date}}));
    json::Value code;
    if (best) code = text_of(best->first);
    auto message = best ? fmt::format("最近 {}s 短信 {} 条，验证码 {}", window, messages.size(), best->first)
                        : fmt::format("最近 {}s 短信 {} 条，没有验证码", window, messages.size());
    answer({{"window_seconds", window}, {"messages", std::move(rows)}, {"code", std::move(code)}}, std::move(message));
    return 0;
}

int notify_json(const std::string& serial, const Args& operands) {
    auto read = notify::read(serial);
    if (!read) {
        broke("NO_ANSWER", read.error());
        return 1;
    }
    const auto& notices = *read;
    const uint64_t count = operands.empty() ? 20 : health::parse_u64(operands[0]).value_or(20);
    json::Array rows;
    for (size_t i = 0; i < notices.size() && i < count; ++i) {
        const auto& n = notices[i];
        rows.push_back(json::object(
            {{"package", n.package}, {"title", n.title}, {"text", n.text}, {"at", n.when}, {"line", n.line()}}));
    }
    const size_t returned = rows.size();
    answer({{"count", notices.size()}, {"notifications", std::move(rows)}},
           fmt::format("通知 {} 条（返回 {} 条）", notices.size(), returned));
    return 0;
}

int session_keepalive(const std::string& serial, bool json, const Args& operands) {
    uint64_t interval = operands.empty() ? 60 : health::parse_u64(operands[0]).value_or(60);
    interval = std::clamp<uint64_t>(interval, 5, 300);
    const uint64_t duration = operands.size() < 2 ? 0 : health::parse_u64(operands[1]).value_or(0);
    const std::string host = adb::service_host(serial);
    if (host.empty()) {
        broke("NO_NETWORK", "读不到手机的数据地址（USB 端口转发或 Wi-Fi）");
        return 1;
    }
    const uint16_t port = config::get().net_control_port;
    const auto token = auth::for_phone(serial);
    std::optional<std::string_view> token_view;
    if (token) token_view = *token;
    const bool serving = serving_request();
    const auto deadline = adb::now() + std::chrono::seconds(duration);
    uint64_t beats = 0;
    std::string last;
    while (true) {
        auto reply = apps::line_at(host, port, token_view, "stats");
        if (reply) ++beats;
        last = unframed(reply.value_or(""));
        // A daemon client gets one answer at the end, not the daemon's own output.
        if (json && !serving) {
            std::string line = json::to_text(json::object({{"ok", reply.has_value()}, {"beats", beats}, {"stats", last}}));
            for (auto& c : line)
                if (c == '\n') c = ' ';
            line = std::string(adb::trim(line)) + "\n";
            // plain-safe(line.data()): JSON, whose writer escapes every control character
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
        } else if (!json && !reply) {
            std::fputs(fmt::format("会话没回应（第 {:d} 次心跳之后）：手机侧可能已经退出\n", beats).c_str(), stderr);
        }
        if (duration != 0 && adb::now() >= deadline) break;
        // Served without end, it beats only as long as someone waits for it.
        if (serving && duration == 0) {
            for (uint64_t slept = 0; slept < interval && !requester_gone(); ++slept)
                adb::sleep_for(std::chrono::seconds(1));
            if (requester_gone()) break;
        } else {
            adb::sleep_for(std::chrono::seconds(interval));
        }
    }
    const std::string summary = fmt::format("心跳 {} 次，最后一次回答：{}", beats, last);
    if (serving) answer({{"beats", beats}, {"stats", text_of(last)}}, summary);
    else if (!json) {
        const std::string shown = text::escaped(summary);
        std::fwrite(shown.data(), 1, shown.size(), stdout);
        std::fputc('\n', stdout);
    }
    return 0;
}

}  // namespace agent
