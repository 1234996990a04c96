// Daemon round trips over loopback: one request line out, one answer line back.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "automation/agent.hpp"

namespace {

// A refused tap touches no phone: this measures the daemon's own loop.
const std::string CHEAP = "{\"command\": \"--tap\", \"args\": [\"x\"], \"dry_run\": true}\n";

// Sends the request and waits for its answer line, once per iteration.
void round_trips(benchmark::State& state, uint16_t port) {
    auto socket = net::connect("127.0.0.1", port, net::Ms{2000}).value();
    socket.set_nodelay();
    std::string pending;
    char buf[4096];
    for (auto _ : state) {
        if (socket.write_all(CHEAP) != net::Io::ok) {
            state.SkipWithError("write failed");
            break;
        }
        while (pending.find('\n') == std::string::npos) {
            auto r = socket.read_some(buf);
            if (r.status != net::Io::ok) {
                state.SkipWithError("read failed");
                break;
            }
            pending.append(buf, r.n);
        }
        if (pending.find('\n') == std::string::npos) break;
        pending.erase(0, pending.find('\n') + 1);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_DaemonRoundTrip(benchmark::State& state) {
    // Every call writes its audit record, as in real use, into a private folder.
    char tmpl[] = "/tmp/vorn-agent-bench-XXXXXX";
    std::filesystem::path dir = ::mkdtemp(tmpl);
    agent::set_audit_dir(dir);
    {
        agent::Daemon daemon(net::listen("127.0.0.1", 0).value(), "BENCH");
        round_trips(state, daemon.port());
    }
    agent::set_audit_dir(std::nullopt);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_DaemonRoundTrip)->UseRealTime();

// One daemon for the whole run, its audit log in a private folder; the
// first of the eight clients makes it, the others wait for it.
uint16_t shared_daemon_port() {
    static agent::Daemon* daemon = [] {
        static char tmpl[] = "/tmp/vorn-agent-bench-XXXXXX";
        agent::set_audit_dir(std::filesystem::path(::mkdtemp(tmpl)));
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(tmpl, ec);
        });
        return new agent::Daemon(net::listen("127.0.0.1", 0).value(), "BENCH");
    }();
    return daemon->port();
}

// The baseline of the daemon's figures: a plain echo server of the same
// shape (a thread per connection, lines in, one answer line per line out,
// the same socket time-outs), answering without reading the request.
uint16_t echo_server_port() {
    static net::Server* server = new net::Server(net::listen("127.0.0.1", 0).value(), [](net::Socket& socket) {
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
    return server->port();
}

// Eight clients at once, each on its own persistent connection, each sending
// the next request when the last answer arrived: the daemon's throughput for
// a cheap word, every request writing its audit record, next to the echo
// server's. The target is 5,000 requests a second in all and at least 0.6×
// the echo server; items_per_second sums the eight clients.
void BM_DaemonEightConnections(benchmark::State& state) { round_trips(state, shared_daemon_port()); }
BENCHMARK(BM_DaemonEightConnections)->Threads(8)->UseRealTime();

void BM_EchoEightConnections(benchmark::State& state) { round_trips(state, echo_server_port()); }
BENCHMARK(BM_EchoEightConnections)->Threads(8)->UseRealTime();

}  // namespace
