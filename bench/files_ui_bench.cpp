// The file manager with a folder of 10,000 entries, headless: taking a new
// listing (sorted, selection trimmed), sorting it by another column, and one
// whole frame of the page (build, layout, paint) in the list and in the
// grid. Each should stay within 5 ms, one frame's budget.
//
// And a big download and upload through the handlers' steps: the longest
// wait between two progress reports (`gap_ms`), start and end included,
// against a fast simulated phone.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include <unistd.h>

#include <fmt/format.h>

#include "app/handlers.hpp"
#include "app/view.hpp"
#include "bench_support.hpp"
#include "files/transfers.hpp"
#include "gui/testing.hpp"
#include "support/files_driver.hpp"

namespace {

std::vector<files::Entry> folder(size_t n) {
    std::vector<files::Entry> out;
    for (size_t i = 0; i < n; ++i) {
        files::Entry e;
        e.name = fmt::format("/sdcard/Download/{} 文件 {}.{}", (i * 7919) % n, i, i % 3 ? "jpg" : "bin");
        e.kind = i % 50 == 0 ? files::Kind::Dir : files::Kind::File;
        e.size = (i * 104729) % 100000000;
        e.mtime = 1700000000 + (i * 37) % 10000000;
        out.push_back(std::move(e));
    }
    return out;
}

App listed(size_t n) {
    App app;
    app.files_path = "/sdcard/Download";
    Message m = msg::FilesListed{std::pair<uint64_t, uint64_t>{1, 2}, "/sdcard/Download", folder(n)};
    app.update(m);
    return app;
}

void BM_FilesListed(benchmark::State& state) {
    App app;
    app.serial = "S";  // the thumbnail request walks the listing too
    app.files_path = "/sdcard/Download";
    const auto entries = folder(size_t(state.range(0)));
    for (auto _ : state) {
        Message m = msg::FilesListed{std::nullopt, "/sdcard/Download", entries};
        benchmark::DoNotOptimize(app.update(m));
    }
}
BENCHMARK(BM_FilesListed)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_FilesSortBy(benchmark::State& state) {
    App app = listed(size_t(state.range(0)));
    uint8_t column = 0;
    for (auto _ : state) {
        column = uint8_t((column + 1) % 3);
        Message m = msg::FilesSortBy{column};
        benchmark::DoNotOptimize(app.update(m));
    }
}
BENCHMARK(BM_FilesSortBy)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_FilesFrame(benchmark::State& state) {
    App app = listed(size_t(state.range(0)));
    app.files_grid = state.range(1) != 0;
    app.files_selected = {1, 2, 3};
    gui::testing::Headless ui([&] { return view_files_page(app); }, {1280, 800});
    ui.move_to({600, 300});
    for (auto _ : state) benchmark::DoNotOptimize(ui.frame());
}
BENCHMARK(BM_FilesFrame)->ArgsProduct({{10000}, {0, 1}})->ArgNames({"entries", "grid"})->Unit(benchmark::kMillisecond);

// The longest wait in milliseconds between progress reports of the one
// transfer `start` begins, its start and end included (the last bytes going
// to the disk must not leave the bar standing still), cancelled after five
// seconds at most; none when it failed (a full disk, say).
std::optional<double> worst_gap(const bench::Phone& p, Message start) {
    App app;
    app.serial = p.phone.serial;
    filestest::Driver d(app);
    auto last = bench::Clock::now();
    uint64_t done = 0;
    double worst = 0;
    d.send(std::move(start));
    d.until([&] {
        const bool ended = app.transfers[0].status == "完成" || app.transfers[0].status == "失败";
        if (app.transfers[0].done != done || ended) {
            done = app.transfers[0].done;
            worst = std::max(worst, bench::seconds_since(last) * 1000);
            last = bench::Clock::now();
        }
        return ended;
    }, std::chrono::seconds(5));
    const bool failed = app.transfers[0].status == "失败";
    d.send(msg::TransferFailed{"已取消", 0});
    d.settle();
    if (failed) return std::nullopt;
    return worst;
}

// A sparse gigabyte, and what it left behind removed. Freeing a gigabyte
// costs the disk a while: the next run must not wait for it in its own
// final sync.
void big_file(const std::filesystem::path& path) {
    std::ofstream(path).close();
    std::filesystem::resize_file(path, 1ull << 30);
}
void remove_synced(const std::filesystem::path& path) {
    std::filesystem::remove(path);
    ::sync();
}

void BM_DownloadProgressGap(benchmark::State& state) {
    bench::Phone p(simtest::Kind::Wifi);
    if (!p.ok) {
        state.SkipWithError("the simulated phone's service did not start");
        return;
    }
    big_file(p.phone.sdcard() / "big.bin");
    const auto target = transfers::download_of("/sdcard/big.bin").local_path;
    double worst = 0;
    for (auto _ : state) {
        const auto gap = worst_gap(p, msg::FilesDownload{"/sdcard/big.bin"});
        remove_synced(target);
        if (!gap) state.SkipWithError("the download failed");
        worst = std::max(worst, gap.value_or(0));
    }
    state.counters["gap_ms"] = worst;
}
BENCHMARK(BM_DownloadProgressGap)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UploadProgressGap(benchmark::State& state) {
    bench::Phone p(simtest::Kind::Wifi);
    if (!p.ok) {
        state.SkipWithError("the simulated phone's service did not start");
        return;
    }
    const auto source = p.settings.home() / "big.bin";
    big_file(source);
    double worst = 0;
    for (auto _ : state) {
        const auto gap = worst_gap(p, msg::FilesDropped{{source.string()}});
        remove_synced(p.phone.sdcard() / "Download" / "big.bin");
        if (!gap) state.SkipWithError("the upload failed");
        worst = std::max(worst, gap.value_or(0));
    }
    state.counters["gap_ms"] = worst;
}
BENCHMARK(BM_UploadProgressGap)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
