// The desktop shell's frame costs. A desktop with 4 app windows open and 60
// launcher apps: building, laying out and painting one frame headless
// (target: at most 2 ms), with the desktop grid and with the launcher's 60
// tiles. And a 1080 × 2400 stream at 30 pictures a second reaching the
// screen: decoded and converted on a source thread, handed to the GUI
// thread, stored by `FrameReady`, uploaded once and drawn in a real GL
// window (Xvfb); counters: the GUI thread's CPU milliseconds per new frame
// (target: at most 2), the program's own share of them (the rest is the
// software GL driver's front end), the wall-clock milliseconds, which under
// Xvfb include waiting for the driver's threads to paint the whole window
// (a graphics card's work elsewhere), and the frames shown a second against
// the source's.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "app/task.hpp"
#include "app/view.hpp"
#include "bench_support.hpp"
#include "gui/testing.hpp"
#include "gui/window.hpp"
#include "streams/stream.hpp"

namespace {

using bench::Clock;
using bench::seconds_since;

apps::AppEntry app_entry(int i) {
    apps::AppEntry e;
    e.component = "com.example.app" + std::to_string(i) + "/.Main";
    e.label = "应用 " + std::to_string(i);
    std::vector<uint8_t> rgba(96 * 96 * 4);
    for (size_t p = 0; p < rgba.size(); p += 4) {
        rgba[p] = uint8_t(i * 37);
        rgba[p + 1] = uint8_t(i * 91);
        rgba[p + 2] = uint8_t(200 - i);
        rgba[p + 3] = 255;
    }
    e.icon = apps::Icon::from_rgba(96, 96, std::move(rgba));
    e.system = i % 3 == 0 ? std::optional<bool>(true) : std::optional<bool>(false);
    e.launches = uint32_t(i % 7);
    return e;
}

gui::ImageHandle picture(int w, int h, uint8_t shade) {
    return gui::ImageHandle::from_rgba(w, h, std::vector<uint8_t>(size_t(w) * h * 4, shade));
}

// 60 apps, 4 phone windows on displays 1 to 4, each with its last picture.
App desktop() {
    App app = App::make_default(StartSwitches{}, Clock::now());
    app.view = View::Desktop;
    app.status = "就绪";
    for (int i = 0; i < 60; ++i) app.apps.push_back(app_entry(i));
    for (uint32_t n = 1; n <= 4; ++n) {
        apps::Screen s{std::pair<uint32_t, uint32_t>{1080, 2400}, n, int32_t(n + 10)};
        (void)app.open_window(n * 3, n % 2 ? compat::Orientation::Portrait : compat::Orientation::Landscape, s);
        app.frames[n] = picture(540, 1200, uint8_t(n * 40));
    }
    return app;
}

void BM_DesktopFrame(benchmark::State& state) {
    App app = desktop();
    app.launcher_open = state.range(0) != 0;
    gui::testing::Headless ui([&] { return view(app); }, {1280, 800});
    ui.move_to({640, 400});
    for (int i = 0; i < 3; ++i) ui.frame();  // glyphs and icons the first frames add
    for (auto _ : state) benchmark::DoNotOptimize(ui.frame());
    state.counters["windows"] = double(app.windows.size());
    state.counters["apps"] = double(app.apps.size());
}
BENCHMARK(BM_DesktopFrame)->Arg(0)->Arg(1)->ArgName("launcher")->Unit(benchmark::kMillisecond);

// A moving pattern as an Annex-B stream, cut into access units.
std::vector<std::vector<uint8_t>> stream_units(int w, int h, int pictures) {
    auto pending = bench::encode_stream(w, h, pictures);
    auto units = stream::split_access_units(pending);
    if (auto last = stream::take_paused_unit(pending)) units.push_back(std::move(*last));
    return units;
}

void BM_FrameToScreen(benchmark::State& state) {
    constexpr int W = 1080, H = 2400, FPS = 30;
    auto window = gui::Window::open({.title = "bench", .width = 1280, .height = 800, .hidden = true, .offscreen = true});
    if (!window) return state.SkipWithError("no display for the GL window (run under Xvfb)");
    gui::Window& win = **window;
    App app = desktop();
    const auto units = stream_units(W, H, 60);

    double gui_seconds = 0, gui_cpu = 0, own_cpu = 0, paint_seconds = 0, wall = 0;
    int64_t shown = 0, sent = 0;
    for (auto _ : state) {
        auto channel = std::make_shared<stream::Channel<stream::Frame>>(stream::CHANNEL_CAPACITY);
        std::atomic<bool> done{false};
        // The source thread: decode and convert at the source's rate.
        std::thread source([&] {
            stream::Decoder decoder;
            stream::Publisher publisher(channel, std::chrono::milliseconds(0));
            auto next = Clock::now();
            for (const auto& unit : units) {
                stream::Yuv yuv;
                if (decoder.decode(unit.data(), unit.size(), yuv)) sent += publisher.offer(yuv, Clock::now());
                next += std::chrono::microseconds(1'000'000 / FPS);
                std::this_thread::sleep_until(next);
            }
            done = true;
        });
        const auto t0 = Clock::now();
        while (!done || channel->size() > 0) {
            auto frame = channel->try_recv();
            if (!frame) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            // The GUI thread's share: the message, the view, the upload, the draw.
            const auto g0 = Clock::now();
            const double c0 = bench::thread_cpu_seconds();
            Message m(msg::FrameReady{gui::ImageHandle{frame->id, int(frame->width), int(frame->height), frame->rgba},
                                      app.windows.back().source});
            (void)app.update(m);
            win.begin_frame();
            win.ui().frame(view(app));
            win.finish_frame({0, 0, 0, 1});
            const auto painted = Clock::now();
            own_cpu += bench::thread_cpu_seconds() - c0;
            win.present({0, 0, 0, 1});
            gui_seconds += seconds_since(g0);
            paint_seconds += seconds_since(painted);
            gui_cpu += bench::thread_cpu_seconds() - c0;
            ++shown;
        }
        wall += seconds_since(t0);
        source.join();
    }
    if (shown == 0) return state.SkipWithError("no frame reached the GUI thread");
    state.counters["gui_cpu_ms_per_frame"] = gui_cpu * 1000 / double(shown);
    // The program's own share: the message, the view, the layout, the draw
    // lists and the upload call, without the GL driver's work on this thread.
    state.counters["own_cpu_ms_per_frame"] = own_cpu * 1000 / double(shown);
    state.counters["gui_wall_ms_per_frame"] = gui_seconds * 1000 / double(shown);
    state.counters["software_paint_wall_ms"] = paint_seconds * 1000 / double(shown);
    state.counters["fps_shown"] = double(shown) / wall;
    state.counters["fps_source"] = double(sent) / wall;
    // One texture per source shown and the icons: a new frame replaces, never adds.
    state.counters["textures_live"] = double(win.ui().live_textures());
}
BENCHMARK(BM_FrameToScreen)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
