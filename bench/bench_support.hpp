#pragma once
// Shared by the benchmarks: wall-clock seconds, and one simulated phone: a
// private HOME whose settings have ports of their own, a world with the
// phone, and its session service booted through the real phone link.

#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "busy.hpp"
#include "base/config.hpp"
#include "link/adb.hpp"
#include "link/auth.hpp"
#include "session/rpc.hpp"
#include "support/session_env.hpp"
#include "support/h264_writer.hpp"
#include "support/sim_world.hpp"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The CPU time the calling thread has used, in seconds.
inline double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The machine's load over the last minute (`load_average`): every figure
// here moves with it, so the benchmarks report it beside their own.

// A moving pattern encoded as an Annex-B stream: one IDR, then P pictures.
inline std::vector<uint8_t> encode_stream(int w, int h, int pictures) {
    simtest::H264Writer writer(w, h, 8'000'000);
    std::vector<uint8_t> yuv(size_t(w) * h * 3 / 2);
    std::vector<uint8_t> out;
    for (int n = 0; n < pictures; ++n) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) yuv[size_t(y) * w + x] = uint8_t((x + y + n * 7) ^ (x / 32 * 16));
        std::memset(yuv.data() + size_t(w) * h, 128 + n % 32, size_t(w) * h / 2);
        auto unit = writer.picture(yuv);
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

struct Phone {
    session_test::SettingsScope settings;
    simtest::SimWorld world;
    simtest::SimPhone phone;
    bool ok = false;  // the service answers on its RPC port

    // Settings with ports of their own and these (key, value) changes.
    explicit Phone(simtest::Kind kind, const std::vector<std::pair<std::string, std::string>>& changes = {}) {
        std::string text = simtest::SimWorld::settings_with_own_ports();
        for (const auto& [key, value] : changes) text = config::patch(text, key, value);
        settings.write(text);
        phone = world.add_phone("", kind);
        std::ofstream(settings.home() / "vorn-server.dex") << "dex";
        ::setenv("ANDROID_VORN_DEX", (settings.home() / "vorn-server.dex").c_str(), 1);
        (void)adb::boot_blocking(phone.serial, adb::BootMode::Normal);
        const std::string host = adb::service_host(phone.serial);
        const uint16_t port = uint16_t(config::get().net_control_port + 6);
        for (int i = 0; i < 250 && !ok; ++i) {
            ok = auth::current() && rpc::Connection::open(host, port, *auth::current()).has_value();
            if (!ok) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~Phone() { ::unsetenv("ANDROID_VORN_DEX"); }
    Phone(const Phone&) = delete;
    Phone& operator=(const Phone&) = delete;
};

}  // namespace bench
