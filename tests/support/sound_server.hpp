#pragma once
// A real sound server of the test's own: PipeWire with its PulseAudio
// service and session manager on a private session bus, in a scratch runtime
// folder (mode 0700), with one null sink "vornsink" as the default output
// whose monitor records what is played. XDG_RUNTIME_DIR, PULSE_SERVER and
// DBUS_SESSION_BUS_ADDRESS point this process and its children at it. Every
// server process is ended by its own id; the folder is removed.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "base/proc.hpp"
#include "peripherals/sound.hpp"
#include "support/update_scratch.hpp"

namespace sound_test {

// The root mean square of 16-bit little-endian samples.
inline double rms(const std::string& pcm) {
    double sum = 0;
    size_t n = pcm.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        int16_t s = int16_t(uint16_t(uint8_t(pcm[2 * i])) | uint16_t(uint8_t(pcm[2 * i + 1])) << 8);
        sum += double(s) * s;
    }
    return n ? std::sqrt(sum / double(n)) : 0;
}

// The frequency of a tone in mono 16-bit samples at 48 kHz, from the periods
// between its rising zero crossings: the mean of the middle half of them, so
// that the few periods a loaded real-time graph tears (a dropped or silenced
// period, pieces of a recording put together) do not move it.
inline double frequency(const std::string& pcm) {
    const size_t n = pcm.size() / 2;
    std::vector<size_t> periods;
    std::optional<size_t> rose;
    int16_t last = 0;
    for (size_t i = 0; i < n; ++i) {
        int16_t s = int16_t(uint16_t(uint8_t(pcm[2 * i])) | uint16_t(uint8_t(pcm[2 * i + 1])) << 8);
        if (i > 0 && last < 0 && s >= 0) {
            if (rose) periods.push_back(i - *rose);
            rose = i;
        }
        last = s;
    }
    if (periods.size() < 4) return 0;
    std::sort(periods.begin(), periods.end());
    double sum = 0;
    const size_t from = periods.size() / 4, to = periods.size() - periods.size() / 4;
    for (size_t i = from; i < to; ++i) sum += double(periods[i]);
    return 48000.0 * double(to - from) / sum;
}

class SoundServer {
public:
    SoundServer() {
        char tmpl[] = "/tmp/vorn-sound-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        ::chmod(dir_.c_str(), 0700);
        const std::string run = dir_.string();
        env_.emplace(std::initializer_list<std::pair<const char*, std::optional<std::string>>>{
            {"XDG_RUNTIME_DIR", run},
            {"PULSE_SERVER", "unix:" + run + "/pulse/native"},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + run + "/bus"},
            {"PIPEWIRE_RUNTIME_DIR", std::nullopt},
            {"PIPEWIRE_REMOTE", std::nullopt}});
        env = {"HOME=" + run, "XDG_STATE_HOME=" + run + "/state", "XDG_CONFIG_HOME=" + run + "/config",
               "PATH=/usr/bin:/bin"};
        servers_.resize(4);
        start(DBUS, {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + run + "/bus"});
        wait_for([&] { return std::filesystem::exists(dir_ / "bus"); });
        start(PIPEWIRE, {"/usr/bin/pipewire"});
        wait_for([&] { return std::filesystem::exists(dir_ / "pipewire-0"); });
        start(PULSE, {"/usr/bin/pipewire-pulse"});
        start(MANAGER, {"/usr/bin/wireplumber"});
        wait_for([&] { return tool({"/usr/bin/pactl", "info"}).success(); });
        // The default output the tests play into and record from.
        tool({"/usr/bin/pactl", "load-module", "module-null-sink", "sink_name=vornsink"});
        tool({"/usr/bin/pactl", "set-default-sink", "vornsink"});
        wait_for([&] { return default_sink() == "vornsink"; });
    }
    ~SoundServer() {
        // Children of the tests that still talk to the server go first.
        while (!servers_.empty()) servers_.pop_back();
        env_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    const std::filesystem::path& dir() const { return dir_; }

    // Ends the session manager (WirePlumber), as when it crashes: the links
    // it made go with it and nothing links new streams.
    void kill_session_manager() { end(MANAGER); }
    // Starts the session manager again after it was ended; whether it serves
    // the graph (its "default" metadata there) within the time: a WirePlumber
    // started again under running streams now and then lives on without ever
    // publishing it.
    bool start_session_manager() {
        if (!servers_[MANAGER].valid() || servers_[MANAGER].poll()) start(MANAGER, {"/usr/bin/wireplumber"});
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < limit) {
            if (sound::session_manager_in(sound::parse_graph(dump()))) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }
    // Whether the session manager is still the one started (not crashed).
    bool session_manager_alive() { return servers_[MANAGER].valid() && !servers_[MANAGER].poll(); }
    int session_manager_pid() const { return servers_[MANAGER].pid(); }
    // Ends and starts again the PulseAudio service (pipewire-pulse).
    void stop_pulse_service() { end(PULSE); }
    void start_pulse_service() {
        if (servers_[PULSE].valid()) return;
        start(PULSE, {"/usr/bin/pipewire-pulse"});
        wait_for([&] { return tool({"/usr/bin/pactl", "info"}).success(); });
    }
    // A new stream played into the default output with pacat, listened for
    // on its monitor until the tone is heard or the time is up (a loaded
    // machine may link it late): the root mean square of the loudest tenth of
    // a second heard, 0 when nothing linked the stream.
    double new_stream_heard(std::chrono::seconds limit = std::chrono::seconds(60)) const {
        const std::string tone = (dir_ / "probe-tone.raw").string();
        if (!std::filesystem::exists(tone)) {
            std::string pcm;
            for (int i = 0; i < 48000 * 10; ++i) {
                const auto v = int16_t(std::lround(8000 * std::sin(2 * M_PI * 440.0 * i / 48000.0)));
                for (int c = 0; c < 2; ++c) pcm += {char(v & 0xff), char((v >> 8) & 0xff)};
            }
            std::ofstream(tone, std::ios::binary) << pcm;
        }
        const std::vector<std::string> play{"/usr/bin/pacat",    "--latency-msec=50", "--raw",        "--format=s16le",
                                            "--rate=48000",      "--channels=2",      tone};
        const auto end = std::chrono::steady_clock::now() + limit;
        std::optional<proc::Child> player;
        double loudest = 0;
        while (loudest <= 1000 && std::chrono::steady_clock::now() < end) {
            if (!player || player->poll()) player = proc::spawn(play, {.in = proc::Stream::discard});
            loudest = std::max(loudest, rms(record(19200)));
        }
        return loudest;
    }
    // Destroys every node of that name (pw-cli destroy); how many there were.
    int destroy_nodes(const std::string& name) const {
        const json::Value graph = sound::parse_graph(dump());
        int n = 0;
        for (const auto& o : *graph.as_array())
            if (sound::node_name(o) == name)
                if (auto id = sound::node_id(o)) {
                    tool({"/usr/bin/pw-cli", "destroy", std::to_string(*id)});
                    ++n;
                }
        return n;
    }

    bool ready() const {
        for (const auto& s : servers_)
            if (!s.valid()) return false;
        return tool({"/usr/bin/pactl", "info"}).success();
    }
    std::string default_sink() const {
        auto run = tool({"/usr/bin/pactl", "get-default-sink"});
        std::string name = run.out;
        while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
        return name;
    }
    // Samples (16-bit, two channels, 48 kHz) heard on the sink for about the
    // given number of bytes; empty when nothing could be recorded.
    std::string record(size_t bytes) const { return record_from("vornsink.monitor", 2, bytes); }
    // Samples recorded from a source by name, `channels` interleaved.
    std::string record_from(const std::string& source, int channels, size_t bytes) const {
        auto run = proc::run({"/bin/sh", "-c",
                              "exec /usr/bin/parec --latency-msec=20 --device=" + source +
                                  " --raw --format=s16le --rate=48000 --channels=" + std::to_string(channels) +
                                  " | head -c " + std::to_string(bytes)},
                             {.timeout = std::chrono::seconds(15)});
        return run.out;
    }
    // The streams playing into the server right now, one line each.
    std::string streams() const { return tool({"/usr/bin/pactl", "list", "short", "sink-inputs"}).out; }
    // Lines of `pactl list short KIND` (sinks, sources, modules).
    std::string list(const std::string& kind) const { return tool({"/usr/bin/pactl", "list", "short", kind}).out; }
    // The graph as pw-dump prints it.
    std::string dump() const { return tool({"/usr/bin/pw-dump"}).out; }

private:
    static proc::Output tool(const std::vector<std::string>& argv) {
        return proc::run(argv, {.input = std::string(), .timeout = std::chrono::seconds(10)});
    }
    template <class Ready>
    static void wait_for(Ready ready) {
        for (int i = 0; i < 400 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }

    enum { DBUS, PIPEWIRE, PULSE, MANAGER };
    // Each server ends with this process even when it dies without running
    // its destructors.
    void start(int which, std::vector<std::string> argv) {
        argv.insert(argv.begin(), {"/usr/bin/setpriv", "--pdeathsig", "TERM"});
        if (auto c = proc::spawn(argv, {.in = proc::Stream::discard, .env = env})) servers_[which] = std::move(*c);
    }
    void end(int which) {
        servers_[which].kill();
        servers_[which].wait();
    }

    std::filesystem::path dir_;
    std::vector<std::string> env;
    std::optional<update_test::EnvScope> env_;
    std::vector<proc::Child> servers_;
};

}  // namespace sound_test
