// Daemon round trips over loopback: one request line out, one answer line back.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "automation/agent.hpp"

namespace {

void BM_DaemonRoundTrip(benchmark::State& state) {
    // Every call writes its audit record, as in real use, into a private folder.
    char tmpl[] = "/tmp/vorn-agent-bench-XXXXXX";
    std::filesystem::path dir = ::mkdtemp(tmpl);
    agent::set_audit_dir(dir);
    agent::Daemon daemon(net::listen("127.0.0.1", 0).value(), "BENCH");
    auto socket = net::connect("127.0.0.1", daemon.port(), net::Ms{2000}).value();
    socket.set_nodelay();
    // A refused tap touches no phone: this measures the daemon's own loop.
    const std::string request = "{\"command\": \"--tap\", \"args\": [\"x\"], \"dry_run\": true}\n";
    std::string pending;
    char buf[4096];
    for (auto _ : state) {
        if (socket.write_all(request) != net::Io::ok) {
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
    agent::set_audit_dir(std::nullopt);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_DaemonRoundTrip)->UseRealTime();

}  // namespace
