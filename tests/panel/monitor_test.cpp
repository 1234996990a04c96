// The hardware-monitor window's geometry, snapping, remembered corner and the
// figures it shows of the phone's system samples.

#include "panel/monitor.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/fixture.hpp"

namespace {

class ScratchDir {
public:
    ScratchDir() {
        char tmpl[] = "/tmp/vorn-monitor-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
};

}  // namespace

TEST(MonitorGeometry, HeightAndCorners) {
    struct Height {
        float window, panel;
    };
    for (const auto& c : {Height{600, 470}, Height{250, 220}, Height{400, 328}, Height{800, 470}})
        EXPECT_EQ(monitor::panel_height(c.window), c.panel) << c.window;

    struct Corner {
        uint32_t code;
        monitor::Box box;
    };
    const Corner cases[] = {
        {monitor::TOP_LEFT, {14, 58, 320, 470}},       {monitor::TOP_RIGHT, {946, 58, 320, 470}},
        {monitor::BOTTOM_LEFT, {14, 316, 320, 470}},   {monitor::BOTTOM_RIGHT, {946, 316, 320, 470}},
        {monitor::FREE, {300, 120, 320, 470}},         {9, {946, 58, 320, 470}},
    };
    for (const auto& c : cases) EXPECT_EQ(monitor::rect(c.code, {300, 120}, 1280, 800), c.box) << c.code;
}

TEST(MonitorGeometry, DropSnapsByTheReferencePoint) {
    // The reference point is (x + 160, y + 150) against the 1000 × 1000 window.
    struct Case {
        float ref_x, ref_y;
        uint32_t corner;
    };
    const Case cases[] = {{200, 500, monitor::TOP_LEFT},     {200, 700, monitor::BOTTOM_LEFT},
                          {500, 100, monitor::FREE},         {500, 900, monitor::FREE},
                          {800, 100, monitor::TOP_RIGHT},    {800, 700, monitor::BOTTOM_RIGHT},
                          {340, 660, monitor::FREE},         {660, 660, monitor::FREE}};
    for (const auto& c : cases)
        EXPECT_EQ(monitor::snap({c.ref_x - 160, c.ref_y - 150, 320, 470}, 1000, 1000), c.corner)
            << c.ref_x << "," << c.ref_y;
}

TEST(MonitorDock, LineFilterAndNames) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(monitor::kept_lines("monitor_dock\nx=monitor_dock=1\nmonitor_dock=top-left\nmonitor_dock="),
              (Lines{"monitor_dock", "x=monitor_dock=1"}));
    EXPECT_TRUE(monitor::kept_lines("").empty());
    EXPECT_EQ(monitor::kept_lines("a\r\nb\n\nc"), (Lines{"a", "b", "", "c"}));
    EXPECT_EQ(monitor::with_dock("", monitor::FREE), "monitor_dock=free\n");
    EXPECT_EQ(monitor::with_dock("other=1\r\nmonitor_dock=bottom-left\nlast=2", monitor::TOP_RIGHT),
              "other=1\nlast=2\nmonitor_dock=top-right\n");
    for (uint32_t c = 0; c < 5; ++c)
        EXPECT_EQ(monitor::corner_name(c),
                  (std::array<std::string_view, 5>{"top-left", "top-right", "bottom-left", "bottom-right", "free"})[c]);
}

TEST(MonitorDock, SaveKeepsOtherLinesAndMakesTheFolder) {
    ScratchDir scratch;
    const auto path = scratch.dir() / "nested" / ".android-vorn" / "ui-state";
    monitor::save_dock_at(path, monitor::BOTTOM_RIGHT);
    EXPECT_EQ(simtest::slurp(path), "monitor_dock=bottom-right\n");

    std::ofstream(path, std::ios::binary) << "theme=x\r\nmonitor_dock=bottom-left\nlast=2";
    monitor::save_dock_at(path, monitor::TOP_RIGHT);
    EXPECT_EQ(simtest::slurp(path), "theme=x\nlast=2\nmonitor_dock=top-right\n");

    // Bytes that are not text are not kept line by line: the dock line alone.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "\xff\xfe\n";
    monitor::save_dock_at(path, monitor::TOP_LEFT);
    EXPECT_EQ(simtest::slurp(path), "monitor_dock=top-left\n");

    // A folder where the file should be: nothing is written, nothing thrown.
    const auto blocked = scratch.dir() / "blocked";
    std::filesystem::create_directories(blocked / "ui-state");
    monitor::save_dock_at(blocked / "ui-state", monitor::FREE);
    EXPECT_TRUE(std::filesystem::is_directory(blocked / "ui-state"));
}

TEST(MonitorFigures, FromTheNewestSample) {
    auto none = monitor::figures({});
    EXPECT_EQ(none.cpu, 0u);
    EXPECT_EQ(none.memory_percent, 0u);
    EXPECT_EQ(none.disk_percent, 0u);
    EXPECT_EQ(none.gpu_text, "GPU 不可用");
    EXPECT_EQ(none.temperature_text, "0.0℃");
    EXPECT_EQ(none.uptime_text, "已运行 0 小时");
    EXPECT_TRUE(none.core_bars.empty());

    proto::Sys s;
    s.cpu = 37;
    s.cores = {81, 80, 0, 50, 1, 2, 3, 4, 5, 6, 7, 8};
    s.mem_total = 8ull << 30;
    s.mem_available = 2ull << 30;
    s.disk_total = 200;
    s.disk_used = 50;
    s.temp_centi = 4150;
    s.uptime = 7199;
    std::deque<proto::Sys> samples{proto::Sys{}, s};
    samples.front().cpu = 10;
    samples.front().temp_centi = 2000;
    auto f = monitor::figures(samples);
    EXPECT_EQ(f.cpu, 37u);
    EXPECT_EQ(f.cores, 12u);
    EXPECT_EQ(f.memory_percent, 75u);
    EXPECT_EQ(f.disk_percent, 25u);
    EXPECT_EQ(f.memory_text, "6.0 GB / 8.0 GB");
    EXPECT_EQ(f.disk_text, "磁盘 50 B / 200 B");
    EXPECT_EQ(f.temperature_text, "41.5℃");
    EXPECT_EQ(f.uptime_text, "已运行 1 小时");
    EXPECT_EQ(f.gpu_text, "GPU 不可用");
    EXPECT_EQ(f.cpu_series, (std::vector<float>{10, 37}));
    EXPECT_EQ(f.temperature_series, (std::vector<float>{0, 21.5f}));
    ASSERT_EQ(f.core_bars.size(), 8u);
    EXPECT_TRUE(f.core_bars[0].hot);
    EXPECT_FALSE(f.core_bars[1].hot);
    EXPECT_FLOAT_EQ(f.core_bars[1].height, 20.8f);
    EXPECT_FLOAT_EQ(f.core_bars[2].height, 2);

    s.gpu_name = "Adreno";
    s.mem_available = s.mem_total * 2;  // more free than there is: none used
    s.disk_used = UINT64_MAX;           // a report beyond reason does not wrap
    s.disk_total = 1;
    auto odd = monitor::figures({s});
    EXPECT_EQ(odd.gpu_text, "GPU 0%");
    EXPECT_EQ(odd.memory_percent, 0u);
    EXPECT_EQ(odd.disk_percent, UINT32_MAX);
}
