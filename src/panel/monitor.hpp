#pragma once
// The hardware-monitor window's pure parts: where it sits for each corner,
// where a drag lets it snap, what it shows of the phone's system samples,
// and the one line of the UI-state file that remembers its corner.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "session/proto.hpp"

namespace monitor {

inline constexpr float WIDTH = 320;
inline constexpr size_t SAMPLES = 60;

// Corner codes; FREE keeps the position the window was dropped at.
enum Corner : uint32_t { TOP_LEFT = 0, TOP_RIGHT = 1, BOTTOM_LEFT = 2, BOTTOM_RIGHT = 3, FREE = 4 };

struct Box {
    float x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Box&, const Box&) = default;
};

// The window's height in a main window `window_height` high: 220..470.
float panel_height(float window_height);
// The window's rectangle for a corner (or the free position) in a W × H window.
Box rect(uint32_t corner, std::pair<float, float> free_at, float window_width, float window_height);
// The corner a dropped window snaps to, FREE in the middle third.
uint32_t snap(const Box& r, float window_width, float window_height);

// ---- the UI-state file ----------------------------------------------------------

// "top-left", "top-right", "bottom-left", "bottom-right", "free".
std::string_view corner_name(uint32_t corner);
// Every line of the text but the "monitor_dock=" lines, in order.
std::vector<std::string> kept_lines(std::string_view text);
// The whole new text: the kept lines, then "monitor_dock={name}\n".
std::string with_dock(std::string_view text, uint32_t corner);
// Rewrites the file's dock line; every failure is ignored.
void save_dock_at(const std::filesystem::path& path, uint32_t corner);

// ---- what the window shows --------------------------------------------------------

struct CoreBar {
    float height = 2;  // 2..26 px
    bool hot = false;  // above 80 %
};

struct Figures {
    uint32_t cpu = 0;
    size_t cores = 0;
    uint32_t memory_percent = 0;
    uint32_t disk_percent = 0;
    std::vector<float> cpu_series;
    std::vector<float> temperature_series;  // °C − 20, so 0..60 spans 20..80 °C
    std::vector<CoreBar> core_bars;         // the first 8 cores
    std::string memory_text;                // "{used} / {total}"
    std::string disk_text;                  // "磁盘 {used} / {total}"
    std::string temperature_text;           // "{:.1f}℃"
    std::string gpu_text;
    std::string uptime_text;
};

// From the newest sample (an all-zero one when there is none).
Figures figures(const std::deque<proto::Sys>& samples);

}  // namespace monitor
