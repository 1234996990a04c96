// The registry of known phones at a size no person reaches by hand but a
// script or a long life might: folding and offering 20,000 records.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "link/devices.hpp"

namespace {

devices::Registry many(size_t rows) {
    devices::Registry r;
    r.path = std::filesystem::temp_directory_path() / "vorn-devices-bench.tsv";
    for (size_t i = 0; i < rows; ++i)
        r.known.push_back({fmt::format("10.{}.{}.{}:5555", i >> 16, (i >> 8) & 255, i & 255), "Phone", "Brand",
                           i, i % 7 == 0});
    return r;
}

void BM_ReconcileDistinctPhones(benchmark::State& state) {
    const auto base = many(size_t(state.range(0)));
    const devices::Hints hints;
    for (auto _ : state) {
        auto r = base;
        benchmark::DoNotOptimize(r.reconcile(hints));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReconcileDistinctPhones)->Arg(2000)->Arg(20000)->Complexity();

void BM_ConnectableAmongMany(benchmark::State& state) {
    const auto r = many(size_t(state.range(0)));
    const std::vector<devices::Seen> seen{{"10.0.0.9:41000", "", false, devices::Reach::Lan}};
    const devices::Hints hints;
    for (auto _ : state) benchmark::DoNotOptimize(devices::connectable(r.known, seen, hints));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ConnectableAmongMany)->Arg(2000)->Arg(20000)->Complexity();

}  // namespace
