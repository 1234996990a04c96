// The automation daemon as a user runs it (`vorn-client --serve`), next to
// a plain echo server of the same framing, all three as processes of their
// own and measured in turns within one run, so they see the same load.
//
//   BM_DaemonRoundTrip: one round trip at a time to a daemon in this process
//   (its own loop, with its audit record).
//   BM_DaemonServe: rounds of the three servers in rotating order: the echo
//   server, `--serve` with `agent.audit = false`, `--serve` with the audit
//   log. Each turn: eight clients at once on their own kept connections,
//   each sending the next dry-run request when the last answer arrived.
//   Counters: requests a second of each (the medians of the rounds), the
//   ratio of each daemon to the echo server of the same round (median,
//   lowest, highest: target at least 0.8 median), CPU per request of each
//   server process, and the load average when the run ended.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <barrier>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "automation/agent.hpp"
#include "base/config.hpp"
#include "base/proc.hpp"
#include "bench_support.hpp"

namespace {

namespace fs = std::filesystem;

// A refused tap touches no phone: this measures the daemon's own loop.
const std::string CHEAP = "{\"command\": \"--tap\", \"args\": [\"x\"], \"dry_run\": true}\n";

// One request and its answer line; false when the connection failed.
bool round_trip(net::Socket& socket, std::string& pending) {
    char buf[4096];
    if (socket.write_all(CHEAP) != net::Io::ok) return false;
    while (pending.find('\n') == std::string::npos) {
        auto r = socket.read_some(buf);
        if (r.status != net::Io::ok) return false;
        pending.append(buf, r.n);
    }
    pending.erase(0, pending.find('\n') + 1);
    return true;
}

// Sends the request and waits for its answer line, once per iteration.
void round_trips(benchmark::State& state, uint16_t port) {
    auto socket = net::connect("127.0.0.1", port, net::Ms{2000}).value();
    socket.set_nodelay();
    std::string pending;
    for (auto _ : state)
        if (!round_trip(socket, pending)) {
            state.SkipWithError("the exchange failed");
            break;
        }
    state.SetItemsProcessed(state.iterations());
}

void BM_DaemonRoundTrip(benchmark::State& state) {
    // Every call writes its audit record, as in real use, into a private folder.
    char tmpl[] = "/tmp/vorn-agent-bench-XXXXXX";
    fs::path dir = ::mkdtemp(tmpl);
    agent::set_audit_dir(dir);
    {
        agent::Daemon daemon(net::listen("127.0.0.1", 0).value(), "BENCH");
        round_trips(state, daemon.port());
    }
    agent::set_audit_dir(std::nullopt);
    fs::remove_all(dir);
}
BENCHMARK(BM_DaemonRoundTrip)->UseRealTime();

// ---- the echo server, a process of its own -------------------------------

constexpr const char* ECHO_SWITCH = "VORN_BENCH_ECHO_PORT";

// The baseline: a thread per connection, lines in, one answer line per line
// out, the daemon's socket time-outs, answering without reading the request.
[[noreturn]] void echo_server(uint16_t port) {
    net::Server server(net::listen("127.0.0.1", port).value(), [](net::Socket& socket) {
        socket.set_read_timeout(net::Ms{250});
        socket.set_write_timeout(net::Ms{10000});
        const std::string answer = "{\"ok\": false, \"error\": {\"code\": \"BAD_ARGS\"}} \n";
        std::string pending;
        char buf[8192];
        for (;;) {
            auto r = socket.read_some(buf);
            if (r.status == net::Io::timeout) continue;
            if (r.status != net::Io::ok) return;
            pending.append(buf, r.n);
            size_t nl;
            while ((nl = pending.find('\n')) != std::string::npos) {
                pending.erase(0, nl + 1);
                if (socket.write_all(answer) != net::Io::ok) return;
            }
        }
    });
    // Ends with the benchmark, which kills it.
    for (;;) ::pause();
}

// The benchmark program started again with the switch set becomes the echo
// server before its benchmarks are looked at.
const bool ECHO_CHILD = [] {
    if (const char* port = std::getenv(ECHO_SWITCH)) echo_server(uint16_t(std::atoi(port)));
    return false;
}();

// ---- the servers under measure --------------------------------------------

// A free loopback port (free when asked; the servers take it at once).
uint16_t free_port() {
    auto l = net::listen("127.0.0.1", 0).value();
    return l.port();
}

// The CPU seconds the process used so far (user and system).
double process_cpu_seconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Fields 3 to 13, then utime (14) and stime (15).
    for (int i = 3; i <= 13; ++i) rest >> field;
    rest >> utime >> stime;
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

struct Server {
    std::string name;
    uint16_t port = 0;
    proc::Child child;
    std::vector<net::Socket> clients;
    std::vector<double> rates, cpu_per_request;
};

constexpr int CLIENTS = 8;
constexpr int REQUESTS = 1500;  // by each client in each turn

// Eight clients at once, REQUESTS each; the requests a second of the turn.
double turn(Server& s, std::string& error) {
    std::barrier start(CLIENTS + 1);
    std::atomic<bool> failed{false};
    std::vector<std::jthread> threads;
    for (int c = 0; c < CLIENTS; ++c)
        threads.emplace_back([&, c] {
            std::string pending;
            start.arrive_and_wait();
            for (int i = 0; i < REQUESTS && !failed; ++i)
                if (!round_trip(s.clients[size_t(c)], pending)) failed = true;
        });
    const double cpu0 = process_cpu_seconds(s.child.pid());
    start.arrive_and_wait();
    const auto t0 = bench::Clock::now();
    threads.clear();
    const double secs = bench::seconds_since(t0);
    if (failed) {
        error = s.name + ": the exchange failed";
        return 0;
    }
    const double requests = double(CLIENTS) * REQUESTS;
    s.cpu_per_request.push_back((process_cpu_seconds(s.child.pid()) - cpu0) / requests * 1e6);
    return requests / secs;
}

// Its clients once it answers; false when it never did.
bool connect_clients(Server& s) {
    for (int tries = 0; tries < 300; ++tries) {
        auto socket = net::connect("127.0.0.1", s.port, net::Ms{1000});
        if (socket) {
            socket->set_nodelay();
            std::string pending;
            if (round_trip(*socket, pending)) {
                s.clients.push_back(std::move(*socket));
                if (s.clients.size() == CLIENTS) return true;
                continue;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_DaemonServe(benchmark::State& state) {
    bench::Phone p(simtest::Kind::Usb, {{"agent.keepalive_secs", "0"}});
    const fs::path home = p.settings.home();
    // The two daemons differ in their settings file alone.
    std::stringstream text;
    text << std::ifstream(home / "config.conf").rdbuf();
    std::ofstream(home / "unlogged.conf") << config::patch(text.str(), "agent.audit", "false");
    std::ofstream(home / "logged.conf") << config::patch(text.str(), "agent.audit", "true");
    fs::create_directories(home / "data");
    auto env = [&](const std::string& settings) -> std::vector<std::string> {
        return {"PATH=" + (p.world.home() / "bin").string() + ":/usr/bin:/bin",
                "HOME=" + home.string(),
                "ANDROID_VORN_CONFIG=" + (home / settings).string(),
                "ANDROID_VORN_DATA=" + (home / "data").string(),
                "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "VORN_NO_MDNS=1", "VORN_DEBUG=",
                "DISPLAY=", "WAYLAND_DISPLAY="};
    };
    std::vector<Server> servers(3);
    servers[0].name = "echo";
    servers[1].name = "unlogged";
    servers[2].name = "logged";
    for (auto& s : servers) {
        s.port = free_port();
        std::optional<proc::Child> child;
        if (s.name == "echo") {
            auto e = env("config.conf");
            e.push_back(fmt::format("{}={}", ECHO_SWITCH, s.port));
            child = proc::spawn({fs::read_symlink("/proc/self/exe").string()}, {.in = proc::Stream::discard, .out = proc::Stream::discard,
                                                     .err = proc::Stream::discard, .env = e});
        } else {
            child = proc::spawn({VORN_CLIENT_BIN, "--serve", std::to_string(s.port)},
                                {.in = proc::Stream::discard, .out = proc::Stream::discard,
                                 .err = proc::Stream::discard, .env = env(s.name + ".conf")});
        }
        if (!child) return state.SkipWithError(("could not start " + s.name).c_str());
        s.child = std::move(*child);
    }
    auto stop_all = [&] {
        for (auto& s : servers) {
            s.clients.clear();
            s.child.kill();
            s.child.wait();
        }
    };
    for (auto& s : servers)
        if (!connect_clients(s)) {
            stop_all();
            return state.SkipWithError((s.name + " did not answer").c_str());
        }
    std::vector<double> unlogged, logged;
    size_t round = 0;
    std::string error;
    for (auto _ : state) {
        // The order turns each round, so no server always goes first.
        double rate[3] = {};
        for (size_t k = 0; k < servers.size() && error.empty(); ++k) {
            const size_t i = (round + k) % servers.size();
            rate[i] = turn(servers[i], error);
            servers[i].rates.push_back(rate[i]);
        }
        if (!error.empty()) break;
        unlogged.push_back(rate[1] / rate[0]);
        logged.push_back(rate[2] / rate[0]);
        ++round;
    }
    if (!error.empty()) {
        stop_all();
        return state.SkipWithError(error.c_str());
    }
    // What the log wrote: one record a request, or none.
    const bool log_kept = fs::exists(home / "data" / "agent.log");
    stop_all();
    if (!log_kept) return state.SkipWithError("the logged daemon wrote no audit log");
    for (const auto& s : servers) {
        state.counters[s.name + "_requests_per_s"] = median(s.rates);
        state.counters[s.name + "_cpu_us_per_request"] = median(s.cpu_per_request);
    }
    for (auto [name, ratios] : {std::pair{"unlogged", &unlogged}, std::pair{"logged", &logged}}) {
        std::sort(ratios->begin(), ratios->end());
        state.counters[std::string(name) + "_ratio"] = median(*ratios);
        state.counters[std::string(name) + "_ratio_lowest"] = ratios->empty() ? 0 : ratios->front();
        state.counters[std::string(name) + "_ratio_highest"] = ratios->empty() ? 0 : ratios->back();
    }
    state.counters["load"] = bench::load_average();
}
BENCHMARK(BM_DaemonServe)->Iterations(32)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
