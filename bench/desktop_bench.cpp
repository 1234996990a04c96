// The desktop program itself on an X server of its own, against a simulated
// phone: the CPU it uses while idle with the phone adopted (target: at most
// 5 % of one core over 10 s) and its largest resident size by then (target:
// at most 150 MB), and the longest turn of its GUI thread while
// every phone call takes 2 s (target: under 50 ms; also with `busy`, 16 busy
// loops), up to the adoption, up to the phone-side service's start, up to an
// app window's display and its first picture, and in all after 8 s of
// streaming, with
// beside it the longest time a picture took to be drawn and shown (on the
// window's drawing thread, so not part of a turn), the thread's own CPU time
// in its longest turn and the most CPU time any one turn took (a turn far
// longer than its CPU time waited for the processor, a lock or the disk;
// the longest turn's line with its stages goes to standard error); and how soon an open app
// window shows live pictures again once the phone-side service was killed,
// and once the phone was unplugged and plugged back (target: 5 s each, also
// with `busy`: three spinning threads a core, a load of 30 on 8 cores), with
// the longest GUI turn during those cycles. Ratios are against the targets.

#include <benchmark/benchmark.h>

#include <signal.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "busy.hpp"
#include "app/app.hpp"
#include "base/config.hpp"
#include "session/rpc.hpp"
#include "shell/geometry.hpp"
#include "app/view.hpp"
#include "support/desktop_run.hpp"
#include "support/view_probe.hpp"
// After the program's headers (Xlib's macros).
#include "support/x_input.hpp"

namespace {

using namespace std::chrono_literals;
using desktop_test::Desktop;

constexpr const char* SERIAL = "BENCH01";
constexpr double TURN_TARGET_MS = 50, BACK_TARGET_S = 5;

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
    state.counters["max_resident_mib"] = desktop_test::max_resident_mib(d.pid());
}
BENCHMARK(BM_IdleDesktopWithPhone)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_GuiTurnWithSlowPhone(benchmark::State& state) {
    desktop_test::Xvfb x;
    if (x.display().empty()) return state.SkipWithError("Xvfb could not start");
    simtest::SimWorld world;
    world.add_phone(SERIAL, simtest::Kind::Usb, {.apps = 12});
    world.set(SERIAL, "knob:delay_ms", "2000");
    desktop_test::Home home;
    const bench::Busy busy(unsigned(state.range(0)));
    const double load0 = bench::load_average();
    for (auto _ : state) {
        // The first app opens in a window as soon as the list is there.
        Desktop d(home, world, x.display(), {"VORN_LAUNCH=0"});
        if (!d.wait_err("[trace] status display ", 300s) ||
            !Desktop::wait_for([&] { return app_list_served(world); }, 120s))
            return state.SkipWithError("the phone was not adopted");
        if (!d.wait_err("[trace] window ", 120s) || !d.wait_err("[trace] publish ", 120s))
            return state.SkipWithError("the app window showed no picture");
        // Streaming for a while.
        std::this_thread::sleep_for(8s);
        // The stages apart: up to the adoption, then the phone-side
        // service's start (up to its display), then the app window's
        // display, then its first picture and the streaming after it.
        state.counters["longest_turn_to_adopt_ms"] = d.longest_turn_ms_before("[trace] adopt ");
        state.counters["longest_turn_to_service_ms"] = d.longest_turn_ms_before("[trace] status display ");
        state.counters["longest_turn_to_window_ms"] = d.longest_turn_ms_before("[trace] window ");
        state.counters["longest_turn_to_picture_ms"] = d.longest_turn_ms_before("[trace] publish ");
        state.counters["longest_gui_turn_ms"] = d.longest_turn_ms();
        // Its thread's own CPU time in it: far less than the turn, the
        // thread waited to be scheduled.
        state.counters["longest_turn_cpu_ms"] = d.longest_turn_cpu_ms();
        state.counters["busiest_turn_cpu_ms"] = d.busiest_turn_cpu_ms();
        state.counters["over_target"] = d.longest_turn_ms() / TURN_TARGET_MS;
        fmt::print(stderr, "{}\n", d.longest_turn_line());
        const std::string e = d.err();
        if (const auto at = e.rfind("[trace] busiest gui turn "); at != std::string::npos)
            fmt::print(stderr, "{}\n", e.substr(at, e.find('\n', at) - at));
        state.counters["longest_present_ms"] = d.longest_present_ms();
    }
    state.counters["load_at_start"] = load0;
    state.counters["load_at_end"] = bench::load_average();
}
// `busy`: spinning threads per core (2: 16 busy loops on 8 cores).
BENCHMARK(BM_GuiTurnWithSlowPhone)->Arg(0)->Arg(2)->ArgName("busy")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// From `away` (no `back`: the phone itself recovers) or else from `back`,
// until the window that lost its display has a new one and a picture of it
// was handed to the screen; -1 when that did not happen.
double seconds_until_live(Desktop& d, const std::function<void()>& away, const std::function<void()>& back) {
    const size_t lost = Desktop::occurrences(d.err(), "lost its display");
    auto t0 = Desktop::Clock::now();
    away();
    if (!d.wait_err("lost its display", 60s, lost + 1)) return -1;
    const size_t seen = d.err().rfind("lost its display");
    if (back) {
        std::this_thread::sleep_for(2s);
        back();
        t0 = Desktop::Clock::now();
    }
    const bool live = Desktop::wait_for(
        [&] {
            const std::string e = d.err().substr(seen);
            const auto window = e.find("[trace] window ");
            return window != std::string::npos && e.find("[trace] publish ", window) != std::string::npos;
        },
        120s);
    return live ? std::chrono::duration<double>(Desktop::Clock::now() - t0).count() : -1;
}

void BM_WindowBackAfterServiceOrPhoneGone(benchmark::State& state) {
    desktop_test::Xvfb x;
    if (x.display().empty()) return state.SkipWithError("Xvfb could not start");
    simtest::SimWorld world;
    world.add_phone(SERIAL, simtest::Kind::Usb, {.apps = 12});
    desktop_test::Home home;
    Desktop d(home, world, x.display(), {"VORN_LAUNCH=0"});
    if (!d.wait_err("[trace] window ", 120s) || !d.wait_err("[trace] publish ", 60s))
        return state.SkipWithError("the first window showed no picture");
    const bench::Busy busy(state.range(0) ? 3 : 0);
    const double load0 = bench::load_average();
    double killed = -1, unplugged = -1;
    for (auto _ : state) {
        killed = seconds_until_live(
            d,
            [&] {
                if (auto pid = world.service_pid(SERIAL)) ::kill(*pid, SIGKILL);
            },
            {});
        unplugged = seconds_until_live(
            d, [&] { world.remove_phone(SERIAL); },
            [&] { world.add_phone(SERIAL, simtest::Kind::Usb, {.apps = 12}); });
    }
    if (killed < 0 || unplugged < 0) return state.SkipWithError("the window did not come back");
    state.counters["service_killed_s"] = killed;
    state.counters["phone_unplugged_s"] = unplugged;
    state.counters["killed_over_target"] = killed / BACK_TARGET_S;
    state.counters["unplugged_over_target"] = unplugged / BACK_TARGET_S;
    state.counters["longest_gui_turn_ms"] = d.longest_turn_ms();
    state.counters["load_at_start"] = load0;
    state.counters["load_at_end"] = bench::load_average();
}
BENCHMARK(BM_WindowBackAfterServiceOrPhoneGone)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("busy")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The process's resident size (VmRSS, MiB) and its threads and open descriptors.
struct Footprint {
    double resident_mib = 0;
    size_t threads = 0, descriptors = 0;
};
Footprint footprint(int pid) {
    Footprint f;
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("VmRSS:")) f.resident_mib = std::stod(line.substr(6)) / 1024.0;
        if (line.starts_with("Threads:")) f.threads = size_t(std::stoul(line.substr(8)));
    }
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++f.descriptors;
    return f;
}

void BM_WindowOpenClose(benchmark::State& state) {
    constexpr const char* PACKAGE = "com.android.launcher3";
    constexpr uint32_t PW = 1080, PH = 2400;
    const int cycles = int(state.range(0));
    desktop_test::Xvfb x;
    if (x.display().empty()) return state.SkipWithError("Xvfb could not start");
    simtest::SimWorld world;
    world.add_phone(SERIAL, simtest::Kind::Usb, {.apps = 1});
    desktop_test::Home home;
    {
        // The window's display at a known size, so its title bar is where
        // the bench reckons it.
        std::ifstream in(home.settings());
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(home.settings()) << text << "\n[compat]\n" << PACKAGE << " = " << PW << "x" << PH << "\n";
    }
    Desktop d(home, world, x.display(), {"VORN_LAUNCH=0"});
    x_input::Session xs(x.display());
    if (!xs.ok()) return state.SkipWithError("no connection to the X server");
    const auto win = xs.window_of(d.pid(), 60s);
    if (!win || !d.wait_err("[trace] window ", 120s) || !d.wait_err("[trace] publish ", 60s))
        return state.SkipWithError("the first window showed no picture");
    const auto [sw, sh] = xs.size(*win);
    const auto [W, H] = geometry::area({float(sw), float(sh)});
    const RectF rect = geometry::clamp_rect(geometry::new_window_rect(0, std::pair{PW, PH}, W, H), W, H);
    const gui::Point close{rect.x + rect.width - 24, rect.y + geometry::TITLE / 2};
    // The first tile of the desktop, where the same view puts it with no window open.
    App laid = App::make_default(StartSwitches{}, std::chrono::steady_clock::now());
    laid.serial = SERIAL;
    apps::AppEntry entry;
    entry.component = std::string(PACKAGE) + "/.Launcher";
    entry.label = "Launcher";
    laid.apps.push_back(entry);
    laid.viewport = {float(sw), float(sh)};
    view_probe::Probe probe([&] { return view(laid); }, {float(sw), float(sh)});
    const auto tile = view_probe::rect_of(probe.tree(), view_probe::sends<msg::LaunchApp>());
    if (!tile) return state.SkipWithError("the desktop shows no app tile");
    const gui::Point open = view_probe::centre(*tile);

    // Settled with the window open and streaming.
    std::this_thread::sleep_for(5s);
    const Footprint first = footprint(d.pid());
    const double load0 = bench::load_average();
    int done = 0;
    for (auto _ : state) {
        for (; done < cycles; ++done) {
            const size_t closed = Desktop::occurrences(d.err(), " windows=0 ");
            xs.click(*win, close.x, close.y);
            if (!d.wait_err(" windows=0 ", 30s, closed + 1)) break;
            const size_t opened = Desktop::occurrences(d.err(), "[trace] window ");
            xs.click(*win, open.x, open.y);
            if (!d.wait_err("[trace] window ", 30s, opened + 1)) break;
            // Streaming again before the next close.
            const std::string e = d.err();
            const size_t at = e.rfind("[trace] window ");
            if (!Desktop::wait_for([&] { return d.err().find("[trace] publish ", at) != std::string::npos; }, 30s)) break;
            std::this_thread::sleep_for(1s);
        }
    }
    static std::string failed;
    failed = fmt::format("cycle {} did not close and open the window", done + 1);
    if (done < cycles) return state.SkipWithError(failed.c_str());
    std::this_thread::sleep_for(5s);
    const Footprint last = footprint(d.pid());
    state.counters["resident_mib_first"] = first.resident_mib;
    state.counters["resident_mib_last"] = last.resident_mib;
    state.counters["growth_mib"] = last.resident_mib - first.resident_mib;
    state.counters["growth_over_target"] = (last.resident_mib - first.resident_mib) / 20.0;
    state.counters["threads_first"] = double(first.threads);
    state.counters["threads_last"] = double(last.threads);
    state.counters["descriptors_first"] = double(first.descriptors);
    state.counters["descriptors_last"] = double(last.descriptors);
    state.counters["load_at_start"] = load0;
    state.counters["load_at_end"] = bench::load_average();
}
BENCHMARK(BM_WindowOpenClose)->ArgName("cycles")->Arg(30)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
