// File transfer chunks over loopback against the simulated phone's service:
// 256 KiB writes and reads through the RPC, one connection per chunk as the
// transfers make them; reported as bytes per second.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/proc.hpp"
#include "session/rpc.hpp"
#include "files/transfers.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr uint16_t SERVICE_PORT = 27283;           // control 27280, RPC 27286
constexpr uint16_t RPC_PORT = SERVICE_PORT - 3 + 6;
constexpr uint64_t FILE_SIZE = 16 * transfers::TRANSFER_CHUNK;

// One simulated phone's service in a private folder for the benchmark's life.
struct Service {
    std::string addr = "127.78." + std::to_string(::getpid() % 250 + 1) + ".9";
    fs::path dir = fs::temp_directory_path() / ("vorn-files-bench-" + std::to_string(::getpid()));
    pid_t pid = -1;

    Service() {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        fs::create_directories(dir / "state");
        fs::create_directories(dir / "fs/sdcard");
        fs::create_directories(dir / "fs/data/local/tmp");
        std::ofstream(dir / "state/addr") << addr << "\n";
        auto r = proc::run({"sh", "-c", "\"$0\" \"$@\" >/dev/null 2>&1 </dev/null & echo $!",
                            std::string(VORN_SIM_BIN_DIR) + "/vorn-sim-service", "/system/bin", "vorn.VornServer",
                            "--port", std::to_string(SERVICE_PORT), "--token", "benchtoken"},
                           {.env = {"VORN_SIM_PHONE=" + dir.string()}});
        pid = std::stoi(r.out);
        for (int i = 0; i < 100 && !rpc::list(addr, RPC_PORT, "benchtoken", "/sdcard"); ++i)
            std::this_thread::sleep_for(20ms);
    }
    ~Service() {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

void BM_UploadChunks(benchmark::State& state) {
    Service s;
    const std::string chunk(transfers::TRANSFER_CHUNK, 'u');
    for (auto _ : state)
        for (uint64_t at = 0; at < FILE_SIZE; at += chunk.size())
            if (!rpc::write_chunk(s.addr, RPC_PORT, "benchtoken", "/sdcard/bench.bin", at, chunk))
                return state.SkipWithError("the service refused a chunk");
    state.SetBytesProcessed(int64_t(state.iterations() * FILE_SIZE));
}
BENCHMARK(BM_UploadChunks)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_DownloadChunks(benchmark::State& state) {
    Service s;
    std::ofstream(s.dir / "fs/sdcard/bench.bin", std::ios::binary) << std::string(FILE_SIZE, 'd');
    for (auto _ : state)
        for (uint64_t at = 0; at < FILE_SIZE; at += transfers::TRANSFER_CHUNK) {
            auto c = rpc::read_chunk(s.addr, RPC_PORT, "benchtoken", "/sdcard/bench.bin", at,
                                     uint32_t(transfers::TRANSFER_CHUNK));
            if (!c || c->data.size() != transfers::TRANSFER_CHUNK)
                return state.SkipWithError("the service sent no chunk");
            benchmark::DoNotOptimize(c->data.data());
        }
    state.SetBytesProcessed(int64_t(state.iterations() * FILE_SIZE));
}
BENCHMARK(BM_DownloadChunks)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
