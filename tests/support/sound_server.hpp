#pragma once
// A real PulseAudio sound server of the test's own: a scratch runtime folder
// (mode 0700), one null sink "vornsink" whose monitor records what is
// played, and a private socket named by PULSE_SERVER for this process and
// its children. Ended by its process id; the folder is removed.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "base/proc.hpp"
#include "support/update_scratch.hpp"

namespace sound_test {

class SoundServer {
public:
    SoundServer() {
        char tmpl[] = "/tmp/vorn-sound-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        ::chmod(dir_.c_str(), 0700);
        socket_ = (dir_ / "pulse.sock").string();
        env_.emplace(std::initializer_list<std::pair<const char*, std::optional<std::string>>>{
            {"PULSE_SERVER", "unix:" + socket_}, {"XDG_RUNTIME_DIR", dir_.string()}});
        server_ = proc::spawn({"/usr/bin/pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--system=false", "-n",
                               "-L", "module-null-sink sink_name=vornsink",
                               "-L", "module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1"},
                              {.in = proc::Stream::discard, .env = {"HOME=" + dir_.string(), "PATH=/usr/bin:/bin"}});
        for (int i = 0; i < 200 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ~SoundServer() {
        server_.reset();
        env_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    bool ready() const {
        return server_ && proc::run({"/usr/bin/pactl", "info"}, {.timeout = std::chrono::seconds(5)}).success();
    }
    // Samples (16-bit, two channels, 48 kHz) heard on the sink for about the
    // given number of bytes; empty when nothing could be recorded.
    std::string record(size_t bytes) const {
        auto run = proc::run({"/bin/sh", "-c",
                              "exec /usr/bin/parec --latency-msec=20 --device=vornsink.monitor --raw --format=s16le "
                              "--rate=48000 --channels=2 | head -c " + std::to_string(bytes)},
                             {.timeout = std::chrono::seconds(10)});
        return run.out;
    }
    // The streams playing into the server right now, one line each.
    std::string streams() const {
        return proc::run({"/usr/bin/pactl", "list", "short", "sink-inputs"}, {.timeout = std::chrono::seconds(5)}).out;
    }

private:
    std::filesystem::path dir_;
    std::string socket_;
    std::optional<update_test::EnvScope> env_;
    std::optional<proc::Child> server_;
};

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

}  // namespace sound_test
