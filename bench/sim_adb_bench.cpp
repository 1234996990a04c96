// Round trips through the simulated adb: what every phone-facing test pays per call.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "base/proc.hpp"

namespace {

namespace fs = std::filesystem;

struct World {
    fs::path home;
    std::string adb;
    World() {
        std::string pattern = (fs::temp_directory_path() / "vorn-sim-bench-XXXXXX").string();
        home = ::mkdtemp(pattern.data());
        ::setenv("VORN_SIM_HOME", home.c_str(), 1);
        proc::run({std::string(VORN_SIM_BIN_DIR) + "/vorn-phone-sim", "add", "BENCH1"});
        adb = (home / "bin/adb").string();
    }
    ~World() {
        proc::run({std::string(VORN_SIM_BIN_DIR) + "/vorn-phone-sim", "down"});
        std::error_code ec;
        fs::remove_all(home, ec);
    }
};

void BM_AdbShellEcho(benchmark::State& state) {
    World w;
    for (auto _ : state) {
        auto r = proc::run({w.adb, "-s", "BENCH1", "shell", "echo hi"});
        if (r.out != "hi\n") state.SkipWithError("unexpected output");
    }
}
BENCHMARK(BM_AdbShellEcho)->Unit(benchmark::kMillisecond);

void BM_AdbDevices(benchmark::State& state) {
    World w;
    for (auto _ : state) benchmark::DoNotOptimize(proc::run({w.adb, "devices", "-l"}));
}
BENCHMARK(BM_AdbDevices)->Unit(benchmark::kMillisecond);

}  // namespace
