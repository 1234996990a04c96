// Capture to screen: the real program on an X server of its own opens an app
// window on a simulated phone whose service paints each 1080 × 2400 picture
// with the time it was made (30 a second), and the bench reads the screen as
// fast as it can. Each stamp's age when it first shows on the screen is one
// sample (targets: median at most 50 ms, 95th percentile at most 80 ms).
// With `busy`, three spinning threads a core keep every core loaded. Each
// median is set against its reference: one source interval plus the
// program's own mean decoding time of a picture in the same run; and it must
// not grow from the run's first third to its last.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <regex>
#include <vector>

#include "../sim/service/stamp.hpp"
#include "busy.hpp"
#include "base/config.hpp"
#include "shell/geometry.hpp"
#include "support/desktop_run.hpp"
// After the program's headers (Xlib's macros).
#include "support/x_screen.hpp"

namespace {

using namespace std::chrono_literals;
using desktop_test::Desktop;

constexpr const char* SERIAL = "LATENCY1";
// The first app in the desktop's order, which the launch list opens, shown at
// the size the bench asks for.
constexpr const char* PACKAGE = "com.android.launcher3";
constexpr uint32_t PW = 1080, PH = 2400;
constexpr double SOURCE_INTERVAL_MS = 1000.0 / 30;

// The program's own mean decoding time of a picture so far, from its last
// "[stats] ... avg_decode=Nms" line; none without one.
std::optional<double> program_decode_ms(const std::string& err) {
    const std::string mark = "avg_decode=";
    const auto at = err.rfind(mark);
    if (at == std::string::npos) return std::nullopt;
    return std::stod(err.substr(at + mark.size()));
}

double median_of(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The display the window runs on, from the service's display table: its width and height.
std::optional<std::pair<uint32_t, uint32_t>> display_size(const simtest::SimWorld& world, uint32_t source) {
    auto row = world.display_row(SERIAL, source);
    if (!row) return std::nullopt;
    return std::pair{uint32_t(std::stoul((*row)[3])), uint32_t(std::stoul((*row)[4]))};
}

// Where each stamp cell's middle is on the screen, and the band that holds them all.
struct Reader {
    std::vector<std::pair<int, int>> points;  // bit 0..23 of row 0, then of row 1, in window pixels
    int left = 0, top = 0, width = 0, height = 0;

    Reader(const RectF& rect, uint32_t w, uint32_t h) {
        const float s = std::min(rect.width / float(w), (rect.height - geometry::TITLE) / float(h));
        const float ox = rect.x + (rect.width - float(w) * s) / 2;
        const float oy = rect.y + geometry::TITLE + (rect.height - geometry::TITLE - float(h) * s) / 2;
        int right = 0, bottom = 0;
        left = top = 1 << 30;
        for (int row = 0; row < 2; ++row)
            for (int bit = 0; bit < capture_stamp::BITS; ++bit) {
                const auto c = capture_stamp::cell(bit, row);
                const int x = int(ox + float((c.x + c.width / 2) * w) * s);
                const int y = int(oy + float((c.y + c.height / 2) * h) * s);
                points.emplace_back(x, y);
                left = std::min(left, x), top = std::min(top, y);
                right = std::max(right, x), bottom = std::max(bottom, y);
            }
        width = right - left + 1, height = bottom - top + 1;
    }

    // The stamp on the screen now; none while no whole stamp shows.
    std::optional<uint32_t> read(Display* d, Window win) const {
        XImage* img = XGetImage(d, win, left, top, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
        if (!img) return std::nullopt;
        auto bright = [&](std::pair<int, int> p) {
            const unsigned long px = XGetPixel(img, p.first - left, p.second - top);
            return ((px >> 16 & 0xFF) + (px >> 8 & 0xFF) + (px & 0xFF)) / 3;
        };
        uint32_t v = 0;
        bool whole = true;
        for (int bit = 0; bit < capture_stamp::BITS && whole; ++bit) {
            const auto on = bright(points[size_t(bit)]), off = bright(points[size_t(bit + capture_stamp::BITS)]);
            // A cell and its inverse far apart on either side of the middle grey.
            whole = (on > 170 && off < 85) || (on < 85 && off > 170);
            v = v << 1 | (on > off);
        }
        XDestroyImage(img);
        if (!whole) return std::nullopt;
        return v;
    }
};

void BM_CaptureToScreen(benchmark::State& state) {
    desktop_test::Xvfb x;
    if (x.display().empty()) return state.SkipWithError("Xvfb could not start");
    simtest::SimWorld world;
    world.add_phone(SERIAL, simtest::Kind::Usb, {.apps = 1});
    world.set(SERIAL, "knob:stamp", "");
    desktop_test::Home home;
    {
        std::ifstream in(home.settings());
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        text = config::patch(text, "net.framed_video", state.range(0) ? "true" : "false");
        std::ofstream(home.settings()) << text << "\n[compat]\n" << PACKAGE << " = " << PW << "x" << PH << "\n";
    }
    // VORN_DEBUG: the program's stats lines carry its decoding time.
    Desktop d(home, world, x.display(), {"VORN_LAUNCH=0", "VORN_DEBUG=1"});
    if (!d.wait_err("[trace] window ", 120s)) return state.SkipWithError("no app window opened");
    std::smatch m;
    const std::string err = d.err();
    if (!std::regex_search(err, m, std::regex(R"(\[trace\] window \S+ source=(\d+))")))
        return state.SkipWithError("the window's source is not in the trace");
    std::optional<std::pair<uint32_t, uint32_t>> size;
    Desktop::wait_for([&] { return (size = display_size(world, uint32_t(std::stoul(m[1])))).has_value(); }, 20s);
    if (!size || *size != std::pair{PW, PH}) return state.SkipWithError("the app's display is not 1080 × 2400");

    xtest::XConnection xc(x.display());
    const auto win = xc.program_window(30s);
    if (!win) return state.SkipWithError("the program's window is not on the screen");
    xtest::XScreen screen(xc.get(), *win);
    const auto [sw, sh] = screen.size();
    const auto [W, H] = geometry::area({float(sw), float(sh)});
    const RectF rect = geometry::clamp_rect(geometry::new_window_rect(0, *size, W, H), W, H);
    const Reader reader(rect, size->first, size->second);
    // Pictures flowing: the first whole stamp.
    if (!Desktop::wait_for([&] { return reader.read(xc.get(), *win).has_value(); }, 30s)) {
        screen.save("latency-no-stamp.png");
        return state.SkipWithError("no stamp on the screen (see build/screenshots/latency-no-stamp.png)");
    }
    std::this_thread::sleep_for(2s);

    const bench::Busy busy(state.range(1) ? 3 : 0);
    const double load0 = bench::load_average();
    std::vector<double> ages;
    double seconds = 0;
    for (auto _ : state) {
        std::optional<uint32_t> last;
        const auto t0 = Desktop::Clock::now();
        while (Desktop::Clock::now() - t0 < 10s) {
            const auto v = reader.read(xc.get(), *win);
            const uint32_t now = capture_stamp::now_ms();
            if (v && v != last) {
                if (last) ages.push_back(double(capture_stamp::age_ms(*v, now)));
                last = v;
            }
            std::this_thread::sleep_for(1ms);
        }
        seconds += std::chrono::duration<double>(Desktop::Clock::now() - t0).count();
    }
    if (ages.empty()) return state.SkipWithError("no stamp changed on the screen");
    const size_t third = ages.size() / 3;
    const double early = median_of({ages.begin(), ages.begin() + long(third)});
    const double late = median_of({ages.end() - long(third), ages.end()});
    const auto decode = program_decode_ms(d.err());
    if (!decode) return state.SkipWithError("the program's decoding time is not in its stats lines");
    const double reference = SOURCE_INTERVAL_MS + *decode;
    std::sort(ages.begin(), ages.end());
    auto at = [&](double q) { return ages[std::min(ages.size() - 1, size_t(q * double(ages.size())))]; };
    state.counters["median_ms"] = at(0.5);
    state.counters["p95_ms"] = at(0.95);
    state.counters["max_ms"] = ages.back();
    state.counters["pictures_shown_per_s"] = double(ages.size()) / seconds;
    state.counters["reference_ms"] = reference;
    state.counters["median_over_reference"] = at(0.5) / reference;
    state.counters["last_third_over_first"] = early > 0 ? late / early : 0;
    state.counters["load_at_start"] = load0;
    state.counters["load_at_end"] = bench::load_average();
}
BENCHMARK(BM_CaptureToScreen)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"framed", "busy"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
