// CPU the simulated phone's service spends streaming three virtual displays
// at 30 fps to connected readers: reported as the counter "cpu_per_core"
// (1.0 = one whole core).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "base/proc.hpp"
#include "support/sim_client.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using sim_client::dial;


std::string ask(const std::string& addr, const std::string& line) {
    int fd = dial(addr, 27180);
    if (fd < 0) return {};
    std::string out = "AUTH benchtoken\n" + line + "\n";
    ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    char buf[256];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ::close(fd);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

void BM_ThreeDisplaysAt30Fps(benchmark::State& state) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    auto w = std::to_string(state.range(0)), h = std::to_string(state.range(1));
    std::string addr = "127.77." + std::to_string(::getpid() % 250 + 1) + ".9";
    auto dir = fs::temp_directory_path() / ("vorn-sim-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "state");
    fs::create_directories(dir / "fs/data/local/tmp");
    std::ofstream(dir / "state/addr") << addr << "\n";
    auto r = proc::run({"sh", "-c", "\"$0\" \"$@\" >/dev/null 2>&1 </dev/null & echo $!",
                        std::string(VORN_SIM_BIN_DIR) + "/vorn-sim-service", "/system/bin", "vorn.VornServer", "--port",
                        "27183", "--fps", "30", "--token", "benchtoken"},
                       {.env = {"VORN_SIM_PHONE=" + dir.string()}});
    pid_t pid = std::stoi(r.out);
    for (int i = 0; i < 100 && ask(addr, "ping") != "ok\n"; ++i) std::this_thread::sleep_for(20ms);

    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        auto reply = ask(addr, "screen blank " + w + " " + h + " 480");
        int id = std::atoi(reply.c_str() + 3);
        readers.emplace_back([&, id] {
            int fd = dial(addr, uint16_t(27183 + 10 + id));
            std::string auth = "AUTH benchtoken\n";
            ::send(fd, auth.data(), auth.size(), MSG_NOSIGNAL);
            char buf[65536];
            while (!stop && ::recv(fd, buf, sizeof buf, 0) > 0) {}
            ::close(fd);
        });
    }
    std::this_thread::sleep_for(1s);
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        auto c0 = cpu_seconds(pid);
        auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(3s);
        cpu += cpu_seconds(pid) - c0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["cpu_per_core"] = cpu / wall;
    stop = true;
    ::kill(pid, SIGTERM);
    for (auto& t : readers) t.join();
    ::waitpid(pid, nullptr, 0);
    fs::remove_all(dir);
}
BENCHMARK(BM_ThreeDisplaysAt30Fps)->Args({1080, 2340})->Args({720, 1280})->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
