// The phone panel's per-frame cost, headless: the performance tab with its
// dials and trend under the hardware monitor full of samples (every chart
// kind the panel draws at once), the health and guard tabs, and the chart
// geometry on its own.

#include <benchmark/benchmark.h>

#include <string>

#include "app/app.hpp"
#include "app/view.hpp"
#include "gui/testing.hpp"
#include "panel/charts.hpp"
#include "panel/ui/panel_pages.hpp"

namespace {

App busy_app() {
    App app = App::make_default(StartSwitches{}, Clock::now());
    app.serial = "R58M";
    app.viewport = {1280, 800};
    gfxinfo::FrameStats stats;
    stats.total = 1200;
    stats.janky = 80;
    stats.jank_pct = 6.7f;
    stats.p50 = 6;
    stats.p90 = 11;
    stats.p95 = 14;
    stats.p99 = 23;
    app.perf_stats = stats;
    for (int i = 0; i < 40; ++i) app.perf_samples.push_back(static_cast<float>((i * 7) % 20));
    app.monitor = Monitor{};
    for (uint32_t i = 0; i < 60; ++i) {
        proto::Sys s;
        s.cpu = (i * 13) % 100;
        s.cores = {i % 100, 40, 60, 85, 10, 20, 30, 99};
        s.mem_total = 8ull << 30;
        s.mem_available = (3ull << 30) + i * (1 << 20);
        s.disk_total = 256ull << 30;
        s.disk_used = 100ull << 30;
        s.temp_centi = 3500 + i * 10;
        s.uptime = 7200;
        app.monitor->push(s);
    }
    health::Device d;
    d.market = "Vorn 测试机";
    d.model = "VX-2024";
    d.soc = "SM8550";
    d.android = "14";
    d.build = "SIM.240101.001";
    d.memtotal = 7'500'000;
    d.memavail = 3'000'000;
    d.storage_used = 128'000'000'000;
    d.storage_total = 256'000'000'000;
    d.width = 1080;
    d.height = 2400;
    d.ppi = 440;
    app.device_facts = d;
    health::Health h;
    h.level = 64;
    h.battery_temp = 31.2f;
    for (int i = 0; i < 10; ++i) h.temps.emplace_back("cpu-" + std::to_string(i), 40.0f + static_cast<float>(i));
    app.health = h;
    for (int i = 0; i < 30; ++i) app.cpu_temps.push_back(40.0f + static_cast<float>(i % 12));
    for (int i = 0; i < 20; ++i) app.ledger.entries.push_back({"com.example.app" + std::to_string(i), "CAMERA", 1, 2, 3000});
    for (int i = 0; i < 7; ++i) app.usage.apps.emplace_back("com.example.app" + std::to_string(i), 3600 - i * 300);
    app.usage.total_secs = 12000;
    app.guard_profile = "night";
    return app;
}

void frames_of(benchmark::State& state, uint8_t tab, bool with_monitor) {
    App app = busy_app();
    app.panel_tab = tab;
    gui::testing::Headless ui(
        [&] {
            if (!with_monitor) return view_phone_panel(app);
            return gui::stack({view_phone_panel(app), view_monitor_window(app)});
        },
        {1280, 800});
    ui.move_to({400, 300});
    ui.frame();
    for (auto _ : state) benchmark::DoNotOptimize(ui.frame());
}

void BM_PanelPerformanceTabAndMonitor(benchmark::State& state) { frames_of(state, 2, true); }
BENCHMARK(BM_PanelPerformanceTabAndMonitor)->Unit(benchmark::kMicrosecond);

void BM_PanelHealthTab(benchmark::State& state) { frames_of(state, 1, false); }
BENCHMARK(BM_PanelHealthTab)->Unit(benchmark::kMicrosecond);

void BM_PanelGuardTab(benchmark::State& state) { frames_of(state, 6, false); }
BENCHMARK(BM_PanelGuardTab)->Unit(benchmark::kMicrosecond);

void BM_ChartGeometry(benchmark::State& state) {
    std::vector<float> samples(60);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>((i * 13) % 100);
    const Rgba c{0.36f, 0.72f, 1, 1};
    for (auto _ : state) {
        benchmark::DoNotOptimize(charts::Gauge{"42%", c, 42, 6}.draw(78, 78));
        benchmark::DoNotOptimize(charts::Trend{samples, c, 100}.draw(292, 54));
        benchmark::DoNotOptimize(charts::Meter{c, 40}.draw(292, 8));
        benchmark::DoNotOptimize(charts::Segments{c, 0.7f, 0.8f}.draw(200, 14));
        benchmark::DoNotOptimize(charts::Flow{true, 0.5f, 0, c, c, c, true, true, false}.draw(120, 20));
        benchmark::DoNotOptimize(charts::Radar{0.3f, c, c, true}.draw(160, 160));
    }
}
BENCHMARK(BM_ChartGeometry)->Unit(benchmark::kMicrosecond);

}  // namespace
