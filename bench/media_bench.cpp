// 1080p playback: the player's frames at the clip's own rate, and the GUI
// thread's share of it, the per-tick hand-over (taking the newest picture
// from the run's slot). The counters give the pictures per second that
// reached the GUI against the clip's rate, and the hand-over time per picture
// (the budget is 2 ms). BM_PlayerWindow1080p measures the GUI thread's whole
// part of a shown picture: the poll, building the player window's body,
// laying it out and painting it (headless: no texture upload).

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/app.hpp"
#include "app/view.hpp"
#include "gui/testing.hpp"
#include "media/video.hpp"
#include "support/media_files.hpp"
#include "support/session_env.hpp"

namespace {

const std::filesystem::path& clip_1080p() {
    static const std::filesystem::path path = [] {
        char tmpl[] = "/tmp/vorn-bench-media-XXXXXX";
        std::filesystem::path dir = ::mkdtemp(tmpl);
        auto clip = dir / "clip-1080p.mp4";
        media_test::make_clip(clip, 6, 1920, 1080, 30);
        return clip;
    }();
    return path;
}

void BM_Playback1080p(benchmark::State& state) {
    auto prepared = video::prepare("", clip_1080p().string());
    if (!prepared) {
        state.SkipWithError(prepared.error().c_str());
        return;
    }
    prepared->audio_out = video::AudioOut::None;  // pictures only: the GUI's part
    using clock = std::chrono::steady_clock;
    double handover_s = 0, playing_s = 0;
    uint64_t pictures = 0;
    for (auto _ : state) {
        auto player = video::Player::start(*prepared);
        uint64_t last = 0;
        const auto begin = clock::now();
        std::optional<clock::time_point> first_picture;
        while (player.playing) {
            const auto t0 = clock::now();
            player.poll();
            handover_s += std::chrono::duration<double>(clock::now() - t0).count();
            if (player.frame && player.frame->id != last) {
                last = player.frame->id;
                if (!first_picture) first_picture = clock::now();
                else ++pictures;
            }
            // The GUI's tick is 33 ms; a faster poll shows the reader's own pace.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (clock::now() - begin > std::chrono::seconds(30)) break;
        }
        if (first_picture) playing_s += std::chrono::duration<double>(clock::now() - *first_picture).count();
    }
    state.counters["clip_fps"] = prepared->fps;
    state.counters["shown_fps"] = playing_s > 0 ? double(pictures) / playing_s : 0;
    state.counters["handover_ms_per_picture"] = pictures ? handover_s * 1000.0 / double(pictures) : 0;
    state.counters["frame_w"] = prepared->width;
    state.counters["frame_h"] = prepared->height;
}
BENCHMARK(BM_Playback1080p)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_PlayerWindow1080p(benchmark::State& state) {
    session_test::SettingsScope settings;
    auto prepared = video::prepare("", clip_1080p().string());
    if (!prepared) {
        state.SkipWithError(prepared.error().c_str());
        return;
    }
    prepared->audio_out = video::AudioOut::None;
    App app = App::make_default({}, std::chrono::steady_clock::now());
    gui::testing::Headless ui([&] { return view_viewer_window_body(app, {1100, 760}); }, {1100, 760});
    using clock = std::chrono::steady_clock;
    double gui_s = 0, worst_ms = 0;
    uint64_t pictures = 0;
    for (auto _ : state) {
        app.video = std::make_shared<video::Player>(video::Player::start(*prepared));
        uint64_t last = 0;
        const auto begin = clock::now();
        while (app.video->playing && clock::now() - begin < std::chrono::seconds(30)) {
            // One turn of the GUI thread at the tick's pace: poll, then the frame.
            const auto t0 = clock::now();
            app.video->poll();
            ui.frame();
            const double took = std::chrono::duration<double>(clock::now() - t0).count();
            if (app.video->frame && app.video->frame->id != last) {
                last = app.video->frame->id;
                gui_s += took;
                worst_ms = std::max(worst_ms, took * 1000);
                ++pictures;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
        app.video.reset();
    }
    state.counters["gui_ms_per_picture"] = pictures ? gui_s * 1000.0 / double(pictures) : 0;
    state.counters["gui_ms_worst"] = worst_ms;
    state.counters["pictures"] = double(pictures);
}
BENCHMARK(BM_PlayerWindow1080p)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
