#include "panel/panel_text.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "base/helpers.hpp"

namespace panel_text {

float panel_width(float window_width) { return window_width >= 1920 ? 440.0f : 408.0f; }

float header_dot_alpha(float phase) {
    return 0.45f + 0.45f * (0.5f + 0.5f * std::sin(2 * std::numbers::pi_v<float> * phase));
}

std::string short_name(std::string_view package) {
    auto dot = package.rfind('.');
    return std::string(dot == std::string_view::npos ? package : package.substr(dot + 1));
}

std::string notice_text(const notify::Notice& notice) {
    std::string line = notice.line();
    if (line == "（无正文）") line = fmt::format("{} · （无正文）", short_name(notice.package));
    return one_line(line, 44);
}

uint32_t dial_value(float value) {
    if (!(value > 0)) return 0;
    return static_cast<uint32_t>(std::min(value, 100.0f));
}

std::array<uint32_t, 3> perf_dials(const gfxinfo::FrameStats& stats) {
    return {dial_value(stats.jank_pct), dial_value(stats.p90 * 4), dial_value(stats.p99 * 2)};
}

std::string verdict(const gfxinfo::FrameStats& stats) {
    const float ratio = stats.p50 > 0 ? stats.p99 / stats.p50 : 0.0f;
    if (ratio > 3) return fmt::format("长尾偏重：P99 是 P50 的 {:.1f} 倍，说明偶发卡顿明显", ratio);
    if (stats.jank_pct > 10) return "持续掉帧：多数帧都慢，先看是否温度墙或后台抢占";
    return fmt::format("帧时间分布正常（P99/P50 = {:.1f}）", ratio);
}

uint32_t storage_weight(const std::optional<health::Device>& device) {
    if (!device) return 0;
    const float ratio = device->storage_ratio();
    if (!(ratio > 0.01f)) return 0;
    const auto p = static_cast<uint32_t>(std::lround(std::min(ratio, 1.0f) * 100));
    return std::clamp<uint32_t>(p, 3, 100);
}

std::string storage_text(const std::optional<health::Device>& device) {
    if (!device) return "—";
    return fmt::format("{:.0f} GB / {:.0f} GB", static_cast<double>(device->storage_used) / 1e9,
                       static_cast<double>(device->storage_total) / 1e9);
}

std::string device_name(const std::optional<health::Device>& device) { return device ? device->name() : "—"; }

std::vector<std::pair<std::string, std::string>> fact_rows(const health::Device& d,
                                                           const std::optional<health::Health>& sample) {
    std::vector<std::pair<std::string, std::string>> rows;
    if (!d.soc.empty()) rows.emplace_back("处理器", d.soc);
    if (sample) {
        const char* charging = sample->charging ? " · 充电中" : "";
        const std::string level = sample->level ? fmt::format("{}%", *sample->level) : std::string("电量读不到");
        const std::string temp = sample->battery_temp ? fmt::format(" · {:.1f}℃", *sample->battery_temp) : std::string();
        rows.emplace_back("电池", d.cap > 0 ? fmt::format("{} mAh · {}{}", d.cap, level, charging)
                                            : fmt::format("{}{}{}", level, charging, temp));
    } else if (d.cap > 0) {
        rows.emplace_back("电池", fmt::format("{} mAh", d.cap));
    }
    if (auto ram = d.ram_gb()) rows.emplace_back("运行内存", fmt::format("{:.1f} GB · 可用 {:.1f} GB", ram->first, ram->second));
    if (!d.android.empty() && !d.build.empty()) rows.emplace_back("软件版本", fmt::format("Android {} · {}", d.android, d.build));
    else if (!d.android.empty()) rows.emplace_back("软件版本", fmt::format("Android {}", d.android));
    else if (!d.build.empty()) rows.emplace_back("软件版本", d.build);
    if (d.width > 0 && d.height > 0) {
        if (auto inches = d.inches())
            rows.emplace_back("屏幕", fmt::format("{:.1f} 英寸 · {}×{}", std::floor(*inches * 10) / 10, d.width, d.height));
        else
            rows.emplace_back("屏幕", fmt::format("{}×{}", d.width, d.height));
    }
    if (!d.model.empty()) rows.emplace_back("型号", d.model);
    return rows;
}

TemperatureBars temperature_bars(const std::vector<float>& history) {
    const size_t n = std::min(history.size(), TEMPERATURE_SLOTS);
    const auto first = history.end() - static_cast<std::ptrdiff_t>(n);
    float scale = 1;
    for (auto it = first; it != history.end(); ++it)
        if (!std::isnan(*it)) scale = std::max(scale, *it);
    scale = std::max(scale, 60.0f);
    TemperatureBars bars;
    bars.placeholders = TEMPERATURE_SLOTS - n;
    for (auto it = first; it != history.end(); ++it) {
        float h = *it / scale * 40;
        bars.heights.push_back(std::isnan(h) ? 2.0f : std::clamp(h, 2.0f, 40.0f));
    }
    return bars;
}

std::string sample_age(uint64_t seconds) {
    if (seconds < 60) return "刚刚";
    return fmt::format("{}:{:02} 前", seconds / 60, seconds % 60);
}

std::string duration_text(uint64_t seconds) {
    if (seconds >= 3600) return fmt::format("{} h {} m", seconds / 3600, seconds % 3600 / 60);
    return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
}

std::string ledger_subtitle(std::optional<uint64_t> age_seconds, size_t entries) {
    if (!age_seconds) return "还没采样：点右边收一次";
    return fmt::format("{}采样 · 共 {} 条", sample_age(*age_seconds), entries);
}

std::string usage_subtitle(const guard::Usage& usage, std::string_view unread) {
    if (!unread.empty()) return fmt::format("今日前台读不到：{}", unread);
    return fmt::format("今日前台 {} · 前 {} 个应用", duration_text(usage.total_secs),
                       std::min(usage.apps.size(), USAGE_ROWS));
}

float usage_percent(uint64_t seconds, uint64_t longest) {
    return static_cast<float>(static_cast<double>(seconds) / static_cast<double>(std::max<uint64_t>(longest, 1)) * 100);
}

std::string profile_subtitle(const std::optional<std::string>& current) {
    if (!current) return "三个可还原的档位，点一下就应用";
    if (auto p = guard::profile(*current)) return fmt::format("当前：{} · 还原可回到应用前", p->title);
    return fmt::format("当前：{}", *current);
}

std::string ledger_row_detail(const guard::Entry& entry) {
    return fmt::format("{} · {}s", clock_of(std::max<int64_t>(entry.last_ms, 0) / 1000), entry.duration_ms / 1000);
}

}  // namespace panel_text
