// File transfers against the simulated phone, in wall-clock time, each next
// to its bare baseline measured in the same iteration: the same file sent
// over one loopback TCP connection and written into a file, synced.
//
//   BM_Transfer/<direction>/<phone>/<link>: a 200 MB download or upload
//   through `transfers::run`, from a Wi-Fi phone (its address looked up
//   through adb) or a USB phone (through its adb forward). Counters: MB/s,
//   raw_MB/s, ratio (the transfer's rate over the baseline's), the median
//   and lowest ratio of the iterations; the bytes are checked.
//   BM_ServiceChunks/<direction>: the phone-side service alone, with as
//   many chunk requests in flight on one connection as a transfer keeps,
//   nothing written locally.
//   BM_FilesCommand/<direction>/<phone>/<link>: `vorn-client --files-get`
//   and `--files-put` of 200 MB, the program as a user runs it with its size
//   and SHA-256 checks, next to a bare `adb pull` / `adb push` of the same
//   bytes in the same iteration (goal at a phone's link speed: at least
//   0.9x, and 0.85x with `busy`). Counters as above, with `goal`.
//
// <link> is the simulated link's speed in MB/s (the world's
// `knobs/link_mbps`: every push, pull and forward relay keeps to it, and so
// does the baseline of BM_Transfer); 0 is the computer's own speed. A USB
// cable moves about 40 MB/s, a fast one or Wi-Fi 6 up to about 300. <busy>
// 1 keeps one spinning thread a core running through the whole round.
//
// Every benchmark here reports `load`, the machine's load average over the
// last minute when it ended.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <algorithm>
#include <vector>
#include <string>
#include <thread>

#include "base/config.hpp"
#include "base/proc.hpp"
#include "files/transfers.hpp"
#include "link/adb.hpp"
#include "link/auth.hpp"
#include "session/proto.hpp"
#include "session/rpc.hpp"
#include "bench_support.hpp"
#include "support/session_env.hpp"

namespace fs = std::filesystem;
using bench::Clock;
using bench::seconds_since;

namespace {

constexpr uint64_t FILE_SIZE = 200ull * 1000 * 1000;
constexpr double MB = 1e6;


// Incompressible bytes, made fast: one random megabyte, varied per block.
void make_file(const fs::path& path, uint64_t size) {
    std::mt19937_64 gen(42);
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); i += 8) {
        uint64_t v = gen();
        std::memcpy(&block[i], &v, 8);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (uint64_t at = 0, n = 0; at < size; at += block.size(), ++n) {
        block[n % block.size()] ^= char(n);
        out.write(block.data(), std::streamsize(std::min<uint64_t>(block.size(), size - at)));
    }
}

bool same_bytes(const fs::path& a, const fs::path& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::string bx(1 << 20, '\0'), by(1 << 20, '\0');
    for (;;) {
        x.read(bx.data(), std::streamsize(bx.size()));
        y.read(by.data(), std::streamsize(by.size()));
        if (x.gcount() != y.gcount()) return false;
        if (x.gcount() == 0) return true;
        if (std::memcmp(bx.data(), by.data(), size_t(x.gcount())) != 0) return false;
    }
}

void sync_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The baseline: `from` sent with sendfile over a loopback TCP connection
// (at most `mbps` MB/s when that is not 0), received in 256 KiB reads and
// written into `to`, which is synced.
double raw_copy(const fs::path& from, const fs::path& to, double mbps = 0) {
    auto [listener, port] = session_test::bind_loopback(SOCK_STREAM);
    ::listen(listener, 1);
    std::thread sender([listener = listener, &from, mbps] {
        int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
        off_t at = 0;
        const off_t size = off_t(fs::file_size(from));
        const auto began = Clock::now();
        const size_t piece = mbps > 0 ? size_t(1) << 20 : size_t(size);
        while (at < size && ::sendfile(c, in, &at, std::min(piece, size_t(size - at))) > 0)
            if (mbps > 0)
                std::this_thread::sleep_until(began + std::chrono::duration_cast<Clock::duration>(
                                                          std::chrono::duration<double>(double(at) / (mbps * MB))));
        ::close(in);
        ::close(c);
    });
    const auto t0 = Clock::now();
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::string buffer(256 * 1024, '\0');
    for (ssize_t n; (n = ::recv(s, buffer.data(), buffer.size(), 0)) > 0;)
        for (ssize_t put = 0, w; put < n && (w = ::write(out, buffer.data() + put, size_t(n - put))) > 0;) put += w;
    ::fsync(out);
    ::close(out);
    ::close(s);
    const double secs = seconds_since(t0);
    sender.join();
    ::close(listener);
    return secs;
}


// The counters of a copy measured next to its baseline: both rates, the
// ratio of the summed times, the median, lowest and highest ratio of the
// iterations, the goal for that ratio, and the load average when it ended.
void report_copies(benchmark::State& state, double ours, double raw, std::vector<double> ratios, double goal) {
    std::sort(ratios.begin(), ratios.end());
    const double bytes = double(FILE_SIZE) * double(state.iterations());
    state.counters["MB/s"] = bytes / MB / ours;
    state.counters["raw_MB/s"] = bytes / MB / raw;
    state.counters["ratio"] = raw / ours;
    state.counters["ratio_median"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
    state.counters["ratio_lowest"] = ratios.empty() ? 0 : ratios.front();
    state.counters["ratio_highest"] = ratios.empty() ? 0 : ratios.back();
    if (goal > 0) state.counters["goal"] = goal;
    state.counters["load"] = bench::load_average();
}

// Downloads and uploads, from a Wi-Fi phone and from a USB one, at the
// computer's own speed.
void both_ways_both_links(benchmark::internal::Benchmark* b) {
    b->ArgNames({"up", "usb", "mbps", "busy"})->Args({0, 0, 0, 0})->Args({0, 1, 0, 0})->Args({1, 0, 0, 0})->Args({1, 1, 0, 0});
}

// Downloads and uploads from a USB phone at a cable's speed and at a fast
// link's, on the machine as it is and with `busy`: one spinning thread a
// core (8 busy loops on 8 cores) while both copies of each round run.
void both_ways_at_link_speeds(benchmark::internal::Benchmark* b) {
    b->ArgNames({"up", "usb", "mbps", "busy"});
    for (int mbps : {40, 300})
        for (int busy : {0, 1})
            for (int up : {0, 1}) b->Args({up, 1, mbps, busy});
}

// The goal for a files command's ratio at a phone's link speed: 0.9 of the
// bare copy, 0.85 with every core busy; none at the computer's own speed.
double link_goal(const benchmark::State& state) {
    if (state.range(2) <= 0) return 0;
    return state.range(3) ? 0.85 : 0.9;
}

// The world's link speed for the whole benchmark.
void set_link(const bench::Phone& p, int64_t mbps) {
    if (mbps <= 0) return;
    fs::create_directories(p.world.home() / "knobs");
    std::ofstream(p.world.home() / "knobs" / "link_mbps") << mbps << "\n";
}

void BM_Transfer(benchmark::State& state) {
    const bool up = state.range(0) == 1;
    bench::Phone p(state.range(1) == 1 ? simtest::Kind::Usb : simtest::Kind::Wifi);
    if (!p.ok) return state.SkipWithError("the simulated phone's service did not start");
    set_link(p, state.range(2));
    const fs::path local = p.settings.home() / "bench.bin";  // uploads keep the name
    const fs::path on_phone = p.phone.sdcard() / "bench.bin";
    make_file(up ? local : on_phone, FILE_SIZE);
    double ours = 0, raw = 0;
    std::vector<double> ratios;
    const bench::Busy busy(state.range(3) ? 1 : 0);
    for (auto _ : state) {
        const fs::path baseline = p.settings.home() / "baseline.bin";
        const double bare = raw_copy(up ? local : on_phone, baseline, double(state.range(2)));
        raw += bare;
        fs::remove(baseline);

        auto t = up ? transfers::upload_of(local, "/sdcard") : transfers::download_of("/sdcard/bench.bin");
        if (up) fs::remove(on_phone);
        const auto t0 = Clock::now();
        auto r = transfers::run(p.phone.serial, t);
        if (up) sync_file(on_phone);
        const double secs = seconds_since(t0);
        if (!r) return state.SkipWithError(("the transfer failed: " + r.error()).c_str());
        state.SetIterationTime(secs);
        ours += secs;
        ratios.push_back(bare / secs);
        if (!same_bytes(up ? local : on_phone, up ? on_phone : t.local_path))
            return state.SkipWithError("the bytes differ");
        if (!up) fs::remove(t.local_path);
    }
    report_copies(state, ours, raw, std::move(ratios), 0);
}
BENCHMARK(BM_Transfer)->Apply(both_ways_both_links)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Transfer)->Apply(both_ways_at_link_speeds)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The service's own pace: what it serves or stores, with the client only
// sending requests and reading replies.
void BM_ServiceChunks(benchmark::State& state) {
    const bool up = state.range(0) == 1;
    bench::Phone p(simtest::Kind::Wifi);
    if (!p.ok) return state.SkipWithError("the simulated phone's service did not start");
    constexpr uint64_t size = 64ull << 20;
    constexpr uint64_t chunk = transfers::TRANSFER_CHUNK;
    if (!up) make_file(p.phone.sdcard() / "bench.bin", size);
    const std::string data(chunk, 'u');
    auto link = rpc::Connection::open(p.phone.addr, uint16_t(config::get().net_control_port + 6), *auth::current());
    if (!link) return state.SkipWithError("no connection");
    double wall = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        size_t in_flight = 0;
        for (uint64_t at = 0; at < size || in_flight > 0;) {
            for (; in_flight < transfers::IN_FLIGHT && at < size; ++in_flight, at += chunk) {
                bool sent = up ? link->send(rpc::type::write_chunk, rpc::write_chunk_head("/sdcard/up.bin", at, chunk), data)
                               : link->send(rpc::type::read_chunk, rpc::read_chunk_request("/sdcard/bench.bin", at, chunk));
                if (!sent) return state.SkipWithError("send failed");
            }
            auto reply = link->receive();
            if (!reply || reply->payload.size() < (up ? 2 : chunk)) return state.SkipWithError("no reply");
            --in_flight;
        }
        wall += seconds_since(t0);
    }
    state.counters["MB/s"] = double(size) * double(state.iterations()) / MB / wall;
    state.counters["load"] = bench::load_average();
}
BENCHMARK(BM_ServiceChunks)->ArgName("up")->Arg(0)->Arg(1)->UseRealTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);

// Seconds one run of the program took; negative when it failed.
double timed_run(std::vector<std::string> argv, const std::vector<std::string>& env) {
    const auto t0 = Clock::now();
    auto r = proc::run(argv, {.timeout = std::chrono::minutes(2), .env = env});
    const double secs = seconds_since(t0);
    if (!r.success()) std::fprintf(stderr, "%s: status %d\n%s%s", argv[0].c_str(), r.status, r.out.c_str(), r.err.c_str());
    return r.success() ? secs : -1;
}

void BM_FilesCommand(benchmark::State& state) {
    const bool up = state.range(0) == 1;
    bench::Phone p(state.range(1) == 1 ? simtest::Kind::Usb : simtest::Kind::Wifi);
    if (!p.ok) return state.SkipWithError("the simulated phone's service did not start");
    set_link(p, state.range(2));
    const fs::path home = p.settings.home();
    const fs::path local = home / "bench.bin";
    const fs::path on_phone = p.phone.sdcard() / "bench.bin";
    make_file(up ? local : on_phone, FILE_SIZE);
    fs::create_directories(p.phone.sdcard() / "Download");
    const std::string adb = (p.world.home() / "bin" / "adb").string();
    const std::vector<std::string> env = {"PATH=" + (p.world.home() / "bin").string() + ":/usr/bin:/bin",
                                          "HOME=" + home.string(),
                                          "ANDROID_VORN_CONFIG=" + (home / "config.conf").string(),
                                          "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=",
                                          "ANDROID_VORN_DATA=", "VORN_NO_MDNS=1", "VORN_DEBUG=",
                                          "DISPLAY=", "WAYLAND_DISPLAY="};
    const fs::path fetched = home / "Downloads" / "android-vorn-files" / "bench.bin";
    const fs::path put = p.phone.sdcard() / "Download" / "bench.bin";
    double ours = 0, raw = 0;
    std::vector<double> ratios;
    const bench::Busy busy(state.range(3) ? 1 : 0);
    for (auto _ : state) {
        const fs::path baseline = up ? p.phone.sdcard() / "baseline.bin" : home / "baseline.bin";
        const double bare = up ? timed_run({adb, "-s", p.phone.serial, "push", local.string(), "/sdcard/baseline.bin"}, env)
                               : timed_run({adb, "-s", p.phone.serial, "pull", "/sdcard/bench.bin", baseline.string()}, env);
        fs::remove(baseline);
        const double secs = up ? timed_run({VORN_CLIENT_BIN, "--files-put", local.string(), "/sdcard/Download"}, env)
                               : timed_run({VORN_CLIENT_BIN, "--files-get", "/sdcard/bench.bin"}, env);
        if (bare < 0) return state.SkipWithError("the bare copy failed");
        if (secs < 0) return state.SkipWithError("the command failed");
        if (!same_bytes(up ? local : on_phone, up ? put : fetched)) return state.SkipWithError("the bytes differ");
        fs::remove(up ? put : fetched);
        state.SetIterationTime(secs);
        ours += secs;
        raw += bare;
        ratios.push_back(bare / secs);
    }
    report_copies(state, ours, raw, std::move(ratios), link_goal(state));
}
BENCHMARK(BM_FilesCommand)->Apply(both_ways_both_links)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilesCommand)->Apply(both_ways_at_link_speeds)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
