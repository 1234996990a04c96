// How long a command word that needs no phone takes from start to end,
// side by side with /bin/true in the same run (goal: the median of 51 runs
// at most 1.5x that of /bin/true). Runs alternate between the two so both
// see the same load; each is spawned the same way, its output thrown away.
// Counters: both medians, their ratio `x_true`, the goal and the load
// average.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "busy.hpp"
#include "support/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int RUNS = 51;

// Wall-clock milliseconds of one run; negative when it did not end with 0.
double run_ms(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::vector<char*> a, e;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    e.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    const auto t0 = Clock::now();
    pid_t pid = 0;
    int status = -1;
    const bool started = ::posix_spawn(&pid, a[0], &files, nullptr, a.data(), e.data()) == 0;
    if (started) ::waitpid(pid, &status, 0);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    posix_spawn_file_actions_destroy(&files);
    return started && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Case {
    const char* name;
    std::vector<std::string> words;
};
const Case CASES[] = {
    {"--version", {"--version"}},
    {"--update-info", {"--update-info"}},
    {"--print-config", {"--print-config"}},
};

void BM_CommandStart(benchmark::State& state) {
    const Case& c = CASES[state.range(0)];
    state.SetLabel(c.name);
    support::TempDir home("vorn-startup");
    const std::vector<std::string> env = {"HOME=" + home.path.string(), "PATH=/usr/bin:/bin", "XDG_CONFIG_HOME=",
                                          "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "VORN_TRACE=", "VORN_UPDATE_FEED="};
    std::vector<std::string> client = {VORN_CLIENT_BIN};
    client.insert(client.end(), c.words.begin(), c.words.end());
    const std::vector<std::string> bare = {"/bin/true"};
    // One run first: it creates the settings file and brings the files into the page cache.
    if (run_ms(client, env) < 0 || run_ms(bare, env) < 0) return state.SkipWithError("the command failed");
    double program = 0, baseline = 0;
    for (auto _ : state) {
        std::vector<double> p, b;
        for (int i = 0; i < RUNS; ++i) {
            b.push_back(run_ms(bare, env));
            p.push_back(run_ms(client, env));
        }
        if (*std::min_element(p.begin(), p.end()) < 0) return state.SkipWithError("the command failed");
        program = median(p);
        baseline = median(b);
        state.SetIterationTime(program / 1000);
    }
    state.counters["median_ms"] = program;
    state.counters["true_median_ms"] = baseline;
    state.counters["x_true"] = program / baseline;
    state.counters["goal"] = 1.5;
    state.counters["load"] = bench::load_average();
}
BENCHMARK(BM_CommandStart)->DenseRange(0, std::size(CASES) - 1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
