// What the desktop costs for what it shows: the real program on an X server
// of its own (software GL) against a simulated phone holding many apps,
// notifications, texts and clipboard entries.
//
// - BM_IdlePage: CPU of the idle program with one page, tab or menu open
//   (target: at most 5 % of one core for every page, also with 1,000 apps and
//   10,000 entries), over three windows of 6 s (three rounds of the panel's
//   2-s refresh each): the median and the highest.
// - BM_CoveredWindows: CPU and CPU per shown picture with N app windows
//   opened at one spot while the front one streams (target: 8 windows, 7 of
//   them covered, at most 1.2 times the cost of one).
// - BM_NoticePolls: the resident size after the first and after the last of
//   N notification polls of the panel (target: within 5 %), how many of the
//   polls took a list in, and the CPU the program used meanwhile; with
//   `changing` 1 one notification of the phone's list changes every 2 s, so
//   the list is parsed again at every poll.
//
// Each reports `load`, the machine's load average when it ended.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "session/rpc.hpp"
#include "support/desktop_run.hpp"
#include "bench_support.hpp"

namespace {

using namespace std::chrono_literals;
using desktop_test::Desktop;
namespace fs = std::filesystem;

constexpr const char* SERIAL = "BENCH01";

// The start-up switches that open one page.
struct Page {
    const char* name;
    const char* view;
    const char* menu = "";
    const char* tab = "";
};

const Page PAGES[] = {
    {"desktop", ""},           {"launcher", "", "launcher"}, {"power", "", "power"},   {"pairing", "pairing"},
    {"files", "files"},        {"preview", "preview"},      {"overview", "overview"}, {"palette", "palette"},
    {"fleet", "fleet"},        {"monitor", "monitor"},      {"panel", "panel"},       {"health", "health"},
    {"perf", "perf"},
    {"clip", "clip"},          {"tools", "tools"},          {"devices", "devices"},   {"guard", "guard"},
    {"tasks", "tasks"},        {"settings", "settings"},    {"settings/clock", "settings", "", "clock"},
    {"settings/desktop", "settings", "", "desktop"},         {"settings/phone", "settings", "", "phone"},
    {"settings/input", "settings", "", "input"},             {"settings/sync", "settings", "", "sync"},
    {"settings/net", "settings", "", "net"},                 {"settings/agent", "settings", "", "agent"},
    {"settings/about", "settings", "", "about"},
};
constexpr int PAGE_COUNT = int(std::size(PAGES));

int page_index(std::string_view name) {
    for (int i = 0; i < PAGE_COUNT; ++i)
        if (PAGES[i].name == name) return i;
    return 0;
}

// The phone's notifications and texts, and the computer's clipboard history:
// `entries` of each.
void seed_entries(const simtest::SimPhone& phone, const desktop_test::Home& home, int entries) {
    const uint64_t now_ms = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
    {
        std::ofstream out(phone.state("notifications.tsv"));
        for (int i = 0; i < entries; ++i)
            out << fmt::format("com.example.app{}\tt{}\t{}\t标题 {}\t第 {} 条通知的正文\t\n", i % 50, i, now_ms - uint64_t(i) * 1000,
                               i, i);
    }
    {
        std::ofstream out(phone.state("sms.tsv"));
        for (int i = 0; i < entries; ++i)
            out << fmt::format("{}\t1069{:04}\t{}\t1\t1\t您的验证码是 {:06}，5 分钟内有效\n", i + 1, i % 10000,
                               now_ms - uint64_t(i) * 60000, (i * 7919) % 1000000);
    }
    fs::create_directories(home.dir() / ".android-vorn");
    std::ofstream out(home.dir() / ".android-vorn" / "clipboard.log");
    for (int i = 0; i < entries; ++i)
        out << fmt::format("{}\t{}\t{}\t剪贴板条目 {} https://example.com/{}\n", now_ms / 1000 - uint64_t(i) * 60,
                           i % 97 == 0 ? 1 : 0, i % 2 ? "phone" : "pc", i, i);
}

// The phone has served its app list and the desktop holds all of it.
bool apps_shown(const simtest::SimWorld& world, const Desktop& d, int apps) {
    bool served = false;
    for (const auto& l : world.log_lines(SERIAL, "rpc"))
        if (l == std::to_string(rpc::type::apps)) served = true;
    if (!served) return false;
    // The list holds the phone's own apps besides the ones it was given.
    const std::string text = d.err(), mark = "[trace] apps ";
    const auto at = text.rfind(mark);
    return at != std::string::npos && std::stoi(text.substr(at + mark.size())) >= apps;
}

// Percent of one core the process used over `span`.
double cpu_percent(const Desktop& d, std::chrono::seconds span) {
    const auto cpu0 = desktop_test::cpu_time(d.pid());
    const auto t0 = Desktop::Clock::now();
    std::this_thread::sleep_for(span);
    const double cpu = std::chrono::duration<double>(desktop_test::cpu_time(d.pid()) - cpu0).count();
    return 100.0 * cpu / std::chrono::duration<double>(Desktop::Clock::now() - t0).count();
}

// The resident size now (VmRSS), in MiB.
double resident_mib(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

struct Scene {
    desktop_test::Xvfb x;
    simtest::SimWorld world;
    desktop_test::Home home;
    simtest::SimPhone phone;
    std::optional<Desktop> desktop;

    // A phone with `apps` apps and `entries` of each list; the program with
    // these environment settings, once the phone is adopted. False when it
    // did not get that far.
    bool start(int apps, int entries, std::vector<std::string> env) {
        if (x.display().empty()) return false;
        phone = world.add_phone(SERIAL, simtest::Kind::Usb, {.apps = apps});
        seed_entries(phone, home, entries);
        desktop.emplace(home, world, x.display(), std::move(env));
        return desktop->wait_err("[trace] status display ", 120s) &&
               Desktop::wait_for([&] { return apps_shown(world, *desktop, apps); }, 180s);
    }
};

void BM_IdlePage(benchmark::State& state) {
    const Page& page = PAGES[state.range(0)];
    const int apps = int(state.range(1)), entries = int(state.range(2));
    state.SetLabel(page.name);
    Scene scene;
    if (!scene.start(apps, entries,
                     {fmt::format("VORN_VIEW={}", page.view), fmt::format("VORN_MENU={}", page.menu),
                      fmt::format("VORN_TAB={}", page.tab)}))
        return state.SkipWithError("the phone was not adopted");
    // Icons, the first polls and the first pictures settle.
    std::this_thread::sleep_for(5s);
    std::vector<double> percents;
    for (auto _ : state)
        for (int window = 0; window < 3; ++window) percents.push_back(cpu_percent(*scene.desktop, 6s));
    std::sort(percents.begin(), percents.end());
    state.counters["cpu_percent_of_one_core"] = percents[percents.size() / 2];
    state.counters["cpu_percent_highest"] = percents.back();
    state.counters["resident_mib"] = resident_mib(scene.desktop->pid());
    state.counters["load"] = bench::load_average();
}

// Every page with the largest lists; the launcher at every app count; the
// pages holding lists at both entry counts.
void idle_page_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"page", "apps", "entries"});
    for (int p = 0; p < PAGE_COUNT; ++p) b->Args({p, 1000, 10000});
    for (int apps : {12, 200}) {
        b->Args({page_index("launcher"), apps, 10000});
        b->Args({page_index("desktop"), apps, 10000});
    }
    for (const char* name : {"clip", "panel", "desktop"}) b->Args({page_index(name), 1000, 100});
}
BENCHMARK(BM_IdlePage)->Apply(idle_page_args)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_CoveredWindows(benchmark::State& state) {
    const int windows = int(state.range(0));
    std::string launch;
    for (int i = 0; i < windows; ++i) launch += fmt::format("{}{}", i ? "," : "", i);
    Scene scene;
    if (!scene.start(12, 0, {"VORN_LAUNCH=" + launch, "VORN_MAXIMIZE=1"}))
        return state.SkipWithError("the phone was not adopted");
    Desktop& d = *scene.desktop;
    if (!d.wait_err(fmt::format(" windows={} ", windows), 120s))
        return state.SkipWithError("the windows did not open");
    std::this_thread::sleep_for(5s);
    double percent = 0, per_picture_ms = 0;
    for (auto _ : state) {
        const size_t shown0 = d.presented();
        const auto cpu0 = desktop_test::cpu_time(d.pid());
        percent = cpu_percent(d, 8s);
        const double cpu_ms = double((desktop_test::cpu_time(d.pid()) - cpu0).count());
        const size_t shown = d.presented() - shown0;
        per_picture_ms = shown ? cpu_ms / double(shown) : 0;
    }
    state.counters["cpu_percent_of_one_core"] = percent;
    state.counters["cpu_ms_per_shown_picture"] = per_picture_ms;
    state.counters["windows_skipped"] = double(d.skipped_windows());
}
BENCHMARK(BM_CoveredWindows)->ArgName("windows")->Arg(1)->Arg(4)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The dumps of the notification list the phone has served so far.
size_t notice_polls(const simtest::SimWorld& world) {
    size_t n = 0;
    for (const auto& argv : world.adb_calls(SERIAL))
        for (const auto& a : argv)
            if (a.find("dumpsys notification") != std::string::npos) ++n;
    return n;
}

// Every 2 s the newest notification of the phone's list gets a new text,
// until the scope ends.
class ChangingNotice {
public:
    ChangingNotice(const simtest::SimPhone& phone, int entries)
        : worker_([path = phone.state("notifications.tsv"), entries](std::stop_token stop) {
              for (uint64_t round = 1; !stop.stop_requested(); ++round) {
                  for (int i = 0; i < 20 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(100ms);
                  const uint64_t now_ms = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       std::chrono::system_clock::now().time_since_epoch())
                                                       .count());
                  std::string text;
                  for (int i = 0; i < entries; ++i)
                      text += fmt::format("com.example.app{}\tt{}\t{}\t标题 {}\t第 {} 条通知的正文{}\t\n", i % 50, i,
                                          now_ms - uint64_t(i) * 1000, i, i, i == 0 ? fmt::format("（第 {} 次改动）", round) : "");
                  // Replaced whole, as the phone's list changes at once.
                  const auto temp = path.string() + ".new";
                  std::ofstream(temp) << text;
                  fs::rename(temp, path);
              }
          }) {}

private:
    std::jthread worker_;
};

void BM_NoticePolls(benchmark::State& state) {
    const int entries = int(state.range(0));
    const size_t polls = size_t(state.range(1));
    const bool changing = state.range(2) == 1;
    Scene scene;
    if (!scene.start(12, entries, {"VORN_VIEW=panel"})) return state.SkipWithError("the phone was not adopted");
    Desktop& d = *scene.desktop;
    std::optional<ChangingNotice> changes;
    if (changing) changes.emplace(scene.phone, entries);
    double first = 0, last = 0, percent = 0;
    for (auto _ : state) {
        // The first poll has been taken in once the second one was asked for.
        if (!Desktop::wait_for([&] { return notice_polls(scene.world) >= 2; }, 120s))
            return state.SkipWithError("the panel did not poll");
        first = resident_mib(d.pid());
        const auto cpu0 = desktop_test::cpu_time(d.pid());
        const auto t0 = Desktop::Clock::now();
        if (!Desktop::wait_for([&] { return notice_polls(scene.world) >= polls + 1; }, std::chrono::seconds(polls * 10)))
            return state.SkipWithError("the panel stopped polling");
        last = resident_mib(d.pid());
        percent = 100.0 * std::chrono::duration<double>(desktop_test::cpu_time(d.pid()) - cpu0).count() /
                  std::chrono::duration<double>(Desktop::Clock::now() - t0).count();
    }
    changes.reset();
    state.counters["resident_mib_after_first"] = first;
    state.counters["resident_mib_after_last"] = last;
    state.counters["growth_percent"] = first > 0 ? 100.0 * (last - first) / first : 0;
    state.counters["cpu_percent_of_one_core"] = percent;
    // An unchanging list: one poll takes it in, the others find the same
    // dump. A changing one is taken in at about every poll.
    state.counters["lists_taken_in"] = double(Desktop::occurrences(d.err(), "[trace] notices replaced"));
    state.counters["polls_kept"] = double(Desktop::occurrences(d.err(), "[trace] notices kept"));
    state.counters["load"] = bench::load_average();
}
BENCHMARK(BM_NoticePolls)
    ->ArgNames({"entries", "polls", "changing"})
    ->Args({10000, 100, 0})
    ->Args({10000, 100, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
