// The desktop program itself on an X server of its own, against a simulated
// phone: the CPU it uses while idle with the phone adopted (target: at most
// 5 % of one core over 10 s), and the longest turn of its GUI thread while
// every phone call takes 2 s (target: under 50 ms).

#include <benchmark/benchmark.h>

#include "session/rpc.hpp"
#include "support/desktop_run.hpp"

namespace {

using namespace std::chrono_literals;
using desktop_test::Desktop;

constexpr const char* SERIAL = "BENCH01";

// The phone has served its app list: the desktop's start-up work is done.
bool app_list_served(const simtest::SimWorld& world) {
    for (const auto& l : world.log_lines(SERIAL, "rpc"))
        if (l == std::to_string(rpc::type::apps)) return true;
    return false;
}

void BM_IdleDesktopWithPhone(benchmark::State& state) {
    desktop_test::Xvfb x;
    if (x.display().empty()) return state.SkipWithError("Xvfb could not start");
    simtest::SimWorld world;
    world.add_phone(SERIAL, simtest::Kind::Usb, {.apps = 12});
    desktop_test::Home home;
    Desktop d(home, world, x.display());
    if (!d.wait_err("[trace] status display ", 120s) ||
        !Desktop::wait_for([&] { return app_list_served(world); }, 60s))
        return state.SkipWithError("the phone was not adopted");
    std::this_thread::sleep_for(3s);
    double percent = 0;
    for (auto _ : state) {
        const auto cpu0 = desktop_test::cpu_time(d.pid());
        const auto t0 = Desktop::Clock::now();
        std::this_thread::sleep_for(10s);
        const double cpu = std::chrono::duration<double>(desktop_test::cpu_time(d.pid()) - cpu0).count();
        percent = 100.0 * cpu / std::chrono::duration<double>(Desktop::Clock::now() - t0).count();
    }
    state.counters["cpu_percent_of_one_core"] = percent;
}
BENCHMARK(BM_IdleDesktopWithPhone)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_GuiTurnWithSlowPhone(benchmark::State& state) {
    desktop_test::Xvfb x;
    if (x.display().empty()) return state.SkipWithError("Xvfb could not start");
    simtest::SimWorld world;
    world.add_phone(SERIAL, simtest::Kind::Usb, {.apps = 12});
    world.set(SERIAL, "knob:delay_ms", "2000");
    desktop_test::Home home;
    for (auto _ : state) {
        Desktop d(home, world, x.display());
        if (!d.wait_err("[trace] status display ", 300s) ||
            !Desktop::wait_for([&] { return app_list_served(world); }, 120s))
            return state.SkipWithError("the phone was not adopted");
        state.counters["longest_gui_turn_ms"] = d.longest_turn_ms();
    }
}
BENCHMARK(BM_GuiTurnWithSlowPhone)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
