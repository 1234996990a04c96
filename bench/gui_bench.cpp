// The toolkit's per-frame cost, headless: building, laying out and painting
// a page of about 500 elements, and the parts of it on their own.

#include <benchmark/benchmark.h>

#include <string>

#include "gui/node.hpp"
#include "gui/testing.hpp"
#include "gui/theme.hpp"

namespace {

// 100 rows of five elements each: a hover row button holding an icon, a
// label, a pill and a switch, all inside a scrollable over the wallpaper.
gui::Element page() {
    gui::Children rows;
    for (int i = 0; i < 100; ++i) {
        gui::Element r = gui::row({gui::icon(0xE158, 16), gui::text("应用 " + std::to_string(i)).size(13),
                                   gui::space(gui::fill(), gui::shrink()), gui::toggle_switch(i % 2 == 0)});
        r.spacing(8).align_y(gui::Align::Center);
        gui::Element b = gui::button(r).width(gui::fill()).padding(gui::Padding(6, 10));
        b.style(gui::ButtonStyle(gui::style::menu_row)).on_press(i);
        rows.push_back(b);
    }
    gui::Element list = gui::scrollable("bench", gui::column(rows).spacing(2).padding(12));
    gui::Element card = gui::container(list).width(gui::fixed(480)).padding(8).style(gui::style::launcher_panel());
    return gui::surface(gui::container(card).center().width(gui::fill()).height(gui::fill()));
}

void BM_BuildLayoutPaintPage(benchmark::State& state) {
    gui::testing::Headless ui(page, {1280, 800});
    ui.move_to({640, 400});
    for (auto _ : state) benchmark::DoNotOptimize(ui.frame());
}
BENCHMARK(BM_BuildLayoutPaintPage)->Unit(benchmark::kMicrosecond);

void BM_BuildPage(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(page());
}
BENCHMARK(BM_BuildPage)->Unit(benchmark::kMicrosecond);

void BM_LayoutPage(benchmark::State& state) {
    gui::testing::Headless ui(page, {1280, 800});  // brings up the fonts
    gui::Element p = page();
    for (auto _ : state) benchmark::DoNotOptimize(gui::testing::measure(p, {1280, 800}));
}
BENCHMARK(BM_LayoutPage)->Unit(benchmark::kMicrosecond);

void BM_FrostedWallpaper(benchmark::State& state) {
    gui::testing::Headless ui([] { return gui::wallpaper(); }, {1920, 1080});
    for (auto _ : state) benchmark::DoNotOptimize(ui.frame());
}
BENCHMARK(BM_FrostedWallpaper)->Unit(benchmark::kMicrosecond);

}  // namespace
