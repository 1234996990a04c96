#include "panel/monitor.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "base/helpers.hpp"
#include "base/storage.hpp"

namespace monitor {

float panel_height(float window_height) { return std::min(std::max(window_height - 44 - 28, 220.0f), 470.0f); }

Box rect(uint32_t corner, std::pair<float, float> free_at, float w, float h) {
    const float height = panel_height(h);
    switch (corner) {
        case TOP_LEFT: return {14, 58, WIDTH, height};
        case BOTTOM_LEFT: return {14, h - height - 14, WIDTH, height};
        case BOTTOM_RIGHT: return {w - 334, h - height - 14, WIDTH, height};
        case FREE: return {free_at.first, free_at.second, WIDTH, height};
        default: return {w - 334, 58, WIDTH, height};
    }
}

uint32_t snap(const Box& r, float w, float h) {
    const float u = (r.x + 160) / std::max(w, 1.0f);
    const float v = (r.y + 150) / std::max(h, 1.0f);
    if (u < 0.34f) return v > 0.66f ? BOTTOM_LEFT : TOP_LEFT;
    if (u > 0.66f) return v > 0.66f ? BOTTOM_RIGHT : TOP_RIGHT;
    return FREE;
}

std::string_view corner_name(uint32_t corner) {
    switch (corner) {
        case TOP_LEFT: return "top-left";
        case BOTTOM_LEFT: return "bottom-left";
        case BOTTOM_RIGHT: return "bottom-right";
        case FREE: return "free";
        default: return "top-right";
    }
}

std::vector<std::string> kept_lines(std::string_view text) {
    std::vector<std::string> kept;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.starts_with("monitor_dock=")) kept.emplace_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return kept;
}

std::string with_dock(std::string_view text, uint32_t corner) {
    std::string out;
    for (const auto& line : kept_lines(text)) {
        out += line;
        out += '\n';
    }
    return out + fmt::format("monitor_dock={}\n", corner_name(corner));
}

void save_dock_at(const std::filesystem::path& path, uint32_t corner) {
    // Saves run as jobs; two close together must not interleave their
    // read and write, or one would undo the other's line.
    static std::mutex one_at_a_time;
    std::lock_guard lock(one_at_a_time);
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    auto text = storage::read_at(path).value_or("");
    (void)storage::replace_file(path, with_dock(text, corner));
}

Figures figures(const std::deque<proto::Sys>& samples) {
    static const proto::Sys none{};
    const proto::Sys& s = samples.empty() ? none : samples.back();
    Figures f;
    f.cpu = s.cpu;
    f.cores = s.cores.size();
    // 128-bit products: a phone's report never makes the percentages wrap.
    const uint64_t used_memory = s.mem_total > s.mem_available ? s.mem_total - s.mem_available : 0;
    if (s.mem_total > 0)
        f.memory_percent = static_cast<uint32_t>(static_cast<unsigned __int128>(used_memory) * 100 / s.mem_total);
    if (s.disk_total > 0)
        f.disk_percent = static_cast<uint32_t>(
            std::min<unsigned __int128>(static_cast<unsigned __int128>(s.disk_used) * 100 / s.disk_total, UINT32_MAX));
    for (const auto& sample : samples) {
        f.cpu_series.push_back(static_cast<float>(sample.cpu));
        f.temperature_series.push_back(static_cast<float>(sample.temp_centi) / 100.0f - 20.0f);
    }
    for (size_t i = 0; i < std::min<size_t>(s.cores.size(), 8); ++i) {
        const float load = static_cast<float>(s.cores[i]);
        f.core_bars.push_back({std::clamp(load / 100 * 26, 2.0f, 26.0f), s.cores[i] > 80});
    }
    f.memory_text = fmt::format("{} / {}", human_size(used_memory), human_size(s.mem_total));
    f.disk_text = fmt::format("磁盘 {} / {}", human_size(s.disk_used), human_size(s.disk_total));
    f.temperature_text = fmt::format("{:.1f}℃", static_cast<float>(s.temp_centi) / 100.0f);
    f.gpu_text = s.gpu_name.empty() && s.gpu == 0 ? "GPU 不可用" : fmt::format("GPU {}%", s.gpu);
    f.uptime_text = fmt::format("已运行 {} 小时", s.uptime / 3600);
    return f;
}

}  // namespace monitor
