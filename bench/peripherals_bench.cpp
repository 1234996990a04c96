// The two sound pumps at full speed, to show what they cost per second of
// sound: the speaker's attempt (capture chunks framed and written to the
// phone) and the microphone's pump (records read, measured and handed to the
// writer). Stand-in tools on PATH deliver or swallow the sound as fast as
// they can, and a peer thread plays the phone; the counter core_share is the
// process's CPU time (less the peer's) per second of sound carried, so 0.05
// means 5 % of one core at 48 kHz.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "base/config.hpp"
#include "base/net.hpp"
#include "peripherals/audio.hpp"
#include "peripherals/bridge.hpp"
#include "peripherals/mic.hpp"
#include "session/proto.hpp"
#include "support/session_env.hpp"
#include "support/update_scratch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int CHUNKS = 5000;  // 100 s of sound per round

double process_cpu() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double thread_cpu() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void tool(const fs::path& dir, const std::string& name, const std::string& body) {
    std::ofstream(dir / name) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(dir / name, fs::perms::owner_all);
}

// A private HOME and a tools folder first on PATH.
struct Scene {
    session_test::SettingsScope settings;
    fs::path tools = settings.home() / "tools";
    std::optional<update_test::EnvScope> env;
    Scene() {
        fs::create_directories(tools);
        std::string text(config::DEFAULT_TEXT);
        text = config::patch(text, "audio.virtual_sink", "false");
        text = config::patch(text, "audio.sink", "bench");
        settings.write(text);
        env.emplace(std::initializer_list<std::pair<const char*, std::optional<std::string>>>{
            {"PATH", tools.string() + ":/usr/bin:/bin"}, {"VORN_AUDIO_DEBUG", std::nullopt}, {"VORN_MIC_DEBUG", std::nullopt}});
    }
};

void BM_SpeakerAttempt(benchmark::State& state) {
    Scene scene;
    // The capture: CHUNKS chunks of silence as fast as the pipe takes them.
    tool(scene.tools, "pw-record",
         "case \"$1\" in --help) echo --container; exit 0;; esac\nexec head -c " +
             std::to_string(size_t(CHUNKS) * audio::CHUNK) + " /dev/zero");
    double share_sum = 0;
    for (auto _ : state) {
        auto listener = net::listen("127.0.0.1", 0);
        if (!listener) {
            state.SkipWithError("no listener");
            return;
        }
        std::atomic<double> peer_cpu{0};
        std::atomic<long> records{0};
        std::jthread phone([&] {
            auto s = listener->accept(5s);
            if (!s) return;
            s->set_read_timeout(5s);
            const double t0 = thread_cpu();
            bridge::read(*s, 1 << 20);
            s->write_all(bridge::frame(audio::type::hello_ok, ""));
            bridge::read(*s, 1 << 20);
            s->write_all(bridge::frame(audio::type::start_ok, ""));
            while (auto r = bridge::read(*s, 1 << 20)) {
                ++records;
                if (r->type == audio::type::stop) break;
            }
            peer_cpu = thread_cpu() - t0;
        });
        audio::Attempt a;
        a.host = "127.0.0.1";
        a.port = listener->port();
        a.token = "t";
        a.sink = "bench";
        a.stop = std::make_shared<std::atomic<bool>>(false);
        a.stats = std::make_shared<audio::StatsBox>();
        a.control = std::make_shared<audio::Control>();
        a.target_cell = std::make_shared<std::atomic<uint32_t>>(60);
        a.raise = std::make_shared<std::atomic<bool>>(false);
        a.raise_lock = std::make_shared<std::mutex>();
        a.last_raise = std::make_shared<std::chrono::steady_clock::time_point>();
        a.present = [](const std::string&) { return true; };
        const double cpu0 = process_cpu();
        auto out = audio::session(a);
        phone.join();
        const double cpu = process_cpu() - cpu0 - peer_cpu;
        if (out.text != "采集进程结束" || a.stats->stats.played_ms != uint64_t(CHUNKS) * 20) {
            state.SkipWithError(("attempt ended with " + out.text).c_str());
            return;
        }
        share_sum += cpu / (CHUNKS * 0.02);
    }
    state.counters["core_share"] = share_sum / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * CHUNKS * int64_t(audio::CHUNK));
}
BENCHMARK(BM_SpeakerAttempt)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_MicrophonePump(benchmark::State& state) {
    Scene scene;
    // An empty graph, a loopback that only waits, and a writer that swallows.
    tool(scene.tools, "pw-dump", "echo '[]'");
    tool(scene.tools, "pw-cli", "exit 0");
    tool(scene.tools, "pw-loopback", "exec sleep 600");
    tool(scene.tools, "ffmpeg", "exec cat > /dev/null");
    update_test::EnvScope runtime{{"XDG_RUNTIME_DIR", std::nullopt}};
    if (!mic::start("BenchSink", "BenchSource")) {
        state.SkipWithError("the link did not start");
        return;
    }
    const std::string pcm(1920, '\x10');  // 20 ms of mono sound
    const std::string record = bridge::frame(3, pcm);
    double share_sum = 0;
    for (auto _ : state) {
        auto s = net::connect("127.0.0.1", mic::port(), 5s);
        if (!s) {
            state.SkipWithError("no connection");
            break;
        }
        const double t0 = thread_cpu(), cpu0 = process_cpu();
        s->write_all(bridge::frame(1, proto::text(1, "")));
        for (int i = 0; i < CHUNKS; ++i) s->write_all(record);
        const double sender = thread_cpu() - t0;
        s->close();
        const float expected = float(CHUNKS) * 0.02f;
        for (int i = 0; i < 600; ++i) {
            auto st = mic::stats();
            if (st.status == "手机断开" && st.seconds >= expected - 0.001f) break;
            std::this_thread::sleep_for(5ms);
        }
        share_sum += (process_cpu() - cpu0 - sender) / (CHUNKS * 0.02);
        std::this_thread::sleep_for(400ms);  // the link waits 300 ms before it accepts again
    }
    mic::stop();
    state.counters["core_share"] = share_sum / double(std::max<int64_t>(1, state.iterations()));
    state.SetBytesProcessed(int64_t(state.iterations()) * CHUNKS * int64_t(pcm.size()));
}
BENCHMARK(BM_MicrophonePump)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
