// The program as it ships, run as a new user would: a copy of the build's
// executable and modules in a folder of their own, a home that never saw
// setup (no cache, no settings), a private X server. In each of the five
// themes it opens every page, menu, sheet tab and window kind (the start
// switches, the file manager on a folder with a text file, a PDF and a
// picture, the viewer on each kind) and every character it draws has a
// glyph: the font layer's count of characters no font could draw stays
// zero. Screenshots go to build/screenshots/. Without a usable display it
// says so and ends with status 1.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/view.hpp"
#include "base/palette.hpp"
#include "base/picture.hpp"
#include "gui/window.hpp"
#include "shell/geometry.hpp"
#include "support/desktop_run.hpp"
#include "support/seen_pixels.hpp"
#include "support/view_probe.hpp"
// After the program's headers (Xlib's macros).
#include "support/x_screen.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop_test::Desktop;

constexpr const char* SERIAL = "GLYPH01";
constexpr const char* MISSING = "[trace] glyphs missing";

// The executable and the modules it opens, copied to a folder of their own.
fs::path copy_of_build(const fs::path& into) {
    fs::create_directories(into);
    const fs::path build = fs::path(VORN_CLIENT_BIN).parent_path();
    for (const char* file : {"vorn-client", "vorn-client-desktop.so", "vorn-client-qr.so"})
        fs::copy_file(build / file, into / file, fs::copy_options::overwrite_existing);
    return into / "vorn-client";
}

// A one-page PDF with a line of text.
std::string small_pdf() {
    const std::string content = "BT /F1 24 Tf 72 720 Td (vorn) Tj ET";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t at : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// A text file, a PDF and a picture (and a folder) in `dir`.
void fill_folder(const fs::path& dir) {
    fs::create_directories(dir / "相册");
    std::ofstream(dir / "笔记.txt") << "第一行：扫一下 ⟳ ✕\nsecond line\n";
    std::ofstream(dir / "说明.pdf", std::ios::binary) << small_pdf();
    std::vector<uint8_t> rgba(64 * 48 * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = 200, rgba[i + 1] = 90, rgba[i + 2] = 40, rgba[i + 3] = 255;
    ASSERT_TRUE(picture::write_png((dir / "照片.png").string(), 64, 48, rgba).ok());
}

// One way of opening the program: start switches and arguments, then the
// widgets to press one after the other once it is up (found by the message
// they send), each picture saved under the step's name.
struct Step {
    std::string name;
    std::function<bool(const Message&)> press;
};
struct Opening {
    std::string name;
    std::vector<std::string> env;
    std::vector<std::string> args;
    std::vector<Step> steps;
};

template <class M>
std::function<bool(const Message&)> sends(std::function<bool(const M&)> pick) {
    return view_probe::sends<M>(std::move(pick));
}

// The pages the program can open, split in two halves of about equal time.
std::vector<Opening> openings(const fs::path& files, int half) {
    if (half == 0) {
        return {
            {"desktop-power-menu", {"VORN_MENU=power"}, {}, {}},
            {"launcher", {"VORN_MENU=launcher"}, {}, {}},
            {"app-window", {"VORN_LAUNCH=0"}, {}, {}},
            {"files", {"VORN_VIEW=files"}, {}, {{"files-grid", sends<msg::SetFilesGrid>([](const auto& m) { return m.grid; })}}},
            {"viewer-text", {}, {"--viewer", (files / "笔记.txt").string()}, {}},
            {"viewer-pdf", {}, {"--viewer", (files / "说明.pdf").string()}, {}},
            {"viewer-picture", {}, {"--viewer", (files / "照片.png").string()}, {}},
        };
    }
    std::vector<Opening> all;
    for (const char* view : {"pairing", "palette", "overview", "fleet", "monitor", "preview"})
        all.push_back({std::string("view-") + view, {std::string("VORN_VIEW=") + view}, {}, {}});
    Opening panel{"panel", {"VORN_VIEW=panel"}, {}, {}};
    for (uint8_t tab : {1, 2, 3, 4, 5, 6, 7})
        panel.steps.push_back({"panel-" + std::to_string(tab), sends<msg::RefreshPanel>([tab](const auto& m) { return m.tab == tab; })});
    all.push_back(panel);
    Opening settings{"settings", {"VORN_VIEW=settings"}, {}, {}};
    for (uint8_t tab = 1; tab <= 9; ++tab)
        settings.steps.push_back({"settings-" + std::to_string(tab), sends<msg::SettingsTab>([tab](const auto& m) { return m.tab == tab; })});
    all.push_back(settings);
    return all;
}

// Where the widget sending the picked message sits in the program's window,
// from the same view laid out headless for the window's size.
std::optional<gui::Point> place_of(const std::vector<std::string>& env, std::pair<int, int> size,
                                   const std::function<bool(const Message&)>& pick) {
    StartSwitches sw;
    for (const auto& e : env) {
        if (e.starts_with("VORN_VIEW=")) sw.view = e.substr(10);
        if (e.starts_with("VORN_MENU=")) sw.menu = e.substr(10);
    }
    App app = App::make_default(sw, Clock::now());
    app.viewport = {float(size.first), float(size.second)};
    view_probe::Probe probe([&] { return view(app); }, {float(size.first), float(size.second)});
    auto r = view_probe::rect_of(probe.tree(), pick);
    if (!r) return std::nullopt;
    return view_probe::centre(*r);
}

// The ring gauges of a page (78-pixel canvases), from the same view laid
// out headless for the window's size.
std::vector<gui::Rect> gauges_of(const std::vector<std::string>& env, std::pair<int, int> size) {
    StartSwitches sw;
    for (const auto& e : env)
        if (e.starts_with("VORN_VIEW=")) sw.view = e.substr(10);
    App app = App::make_default(sw, Clock::now());
    app.viewport = {float(size.first), float(size.second)};
    // The running program has the phone and its samples: no waiting line
    // above the dials.
    app.serial = SERIAL;
    if (app.monitor) app.monitor->samples.push_back({});
    view_probe::Probe probe([&] { return view(app); }, {float(size.first), float(size.second)});
    std::vector<gui::Rect> out;
    view_probe::walk(probe.tree().node(), [&](const gui::Node& n) {
        if (n.kind == gui::Element::Kind::Canvas && std::abs(n.screen.width - 78) < 0.5f && std::abs(n.screen.height - 78) < 0.5f)
            out.push_back(n.screen);
    });
    return out;
}

// The hardware monitor's dials as the window draws them: read once the
// window has presented frames and two grabs agree with the phone's samples
// in (a value arc, in its dial's own colour, drawn where the layout with
// samples puts one: the phone's memory and disk are never under 5 %), then
// each dial's centre text and track are held to what the eye needs.
void check_monitor_dials(const Desktop& d, const xtest::XScreen& screen, const std::vector<std::string>& env,
                         const std::string& theme) {
    const auto dials = gauges_of(env, screen.size());
    EXPECT_EQ(dials.size(), 3u) << "the monitor's dials";
    ASSERT_TRUE(Desktop::wait_for([&] { return d.presented() > 0; }, 30s)) << d.err();
    seen::Picture shot;
    const bool drawn = Desktop::wait_for(
        [&] {
            auto before = screen.grab(shot.width, shot.height);
            shot.rgba = screen.grab(shot.width, shot.height);
            return before == shot.rgba && std::any_of(dials.begin(), dials.end(), [&](const gui::Rect& g) {
                       return seen::Gauge{g, 6}.value_arc(shot) >= 1.5f;
                   });
        },
        30s);
    ASSERT_TRUE(drawn) << theme << ": no dial's value showed where the layout puts it";
    for (const auto& g : dials)
        for (const auto& fault : seen::gauge_faults(shot, g, 6, false))
            ADD_FAILURE() << theme << " monitor dial at (" << g.x << ", " << g.y << "): " << fault;
}

class ShippedRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (x.display().empty()) GTEST_SKIP() << "Xvfb could not start";
        phone = world.add_phone(SERIAL, simtest::Kind::Usb, {.apps = 12});
        program = copy_of_build(home.dir() / "elsewhere" / "bin");
        fill_folder(phone.sdcard());
        fill_folder(home.dir() / "local");
    }

    // The processes that have the program's instance lock open, a line
    // each: "{pid} {command line}".
    static std::string holders_of(const fs::path& lock) {
        std::string out;
        std::error_code ec;
        for (const auto& proc : fs::directory_iterator("/proc", ec)) {
            const std::string pid = proc.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            std::error_code fd_ec;
            for (const auto& fd : fs::directory_iterator(proc.path() / "fd", fd_ec)) {
                std::error_code link_ec;
                if (fs::read_symlink(fd.path(), link_ec) != lock) continue;
                std::string cmdline;
                std::getline(std::ifstream(proc.path() / "cmdline"), cmdline);
                std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
                out += pid + " " + cmdline + "\n";
            }
        }
        return out;
    }

    // Waits until no program holds the instance lock, so that the next start
    // is no second instance; false when one still does after `timeout`. A
    // wait is told on standard error with who held the lock.
    bool lock_free(std::chrono::milliseconds timeout) {
        const fs::path lock = home.dir() / ".android-vorn" / "instance.lock";
        const auto began = std::chrono::steady_clock::now();
        std::string held_by;
        for (;;) {
            const int fd = ::open(lock.c_str(), O_WRONLY | O_CLOEXEC);
            const bool free = fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            if (fd >= 0) ::close(fd);
            const auto waited = std::chrono::steady_clock::now() - began;
            if (free) {
                if (!held_by.empty())
                    std::cerr << "the instance lock was free after "
                              << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms; held by:\n"
                              << held_by;
                return true;
            }
            if (held_by.empty()) held_by = holders_of(lock) + "(none found)\n";
            if (waited >= timeout) return false;
            std::this_thread::sleep_for(50ms);
        }
    }

    // Runs the program one way; the standard error of the run.
    std::string run(const Opening& o, const std::string& theme, const std::vector<std::string>& more = {}) {
        EXPECT_TRUE(lock_free(20s)) << o.name << ": the instance lock is held by\n"
                                    << holders_of(home.dir() / ".android-vorn" / "instance.lock");
        std::vector<std::string> env = o.env;
        env.push_back("VORN_THEME=" + theme);
        env.insert(env.end(), more.begin(), more.end());
        Desktop d(home, world, x.display(), env, o.args, program.string());
        // Up once the phone's app list is in (the desktop's tiles, the
        // launcher); then a few pictures so that characters drawn for the
        // first time are added and drawn again.
        EXPECT_TRUE(d.wait_err("[trace] apps ", 90s)) << o.name << "\n" << d.err();
        xtest::XConnection xc(x.display());
        auto w = xc.program_window(30s);
        EXPECT_TRUE(w) << o.name;
        std::this_thread::sleep_for(1500ms);
        if (w) {
            xtest::XScreen screen(xc.get(), *w);
            screen.save(o.name + "-" + theme + ".png");
            if (o.name == "view-monitor") check_monitor_dials(d, screen, o.env, theme);
            for (const Step& step : o.steps) {
                auto at = place_of(o.env, screen.size(), step.press);
                EXPECT_TRUE(at) << step.name;
                if (!at) continue;
                screen.click(int(at->x), int(at->y));
                std::this_thread::sleep_for(1200ms);
                screen.save(step.name + "-" + theme + ".png");
            }
        }
        d.signal(SIGTERM);
        EXPECT_TRUE(d.wait_exit(20s)) << o.name;
        return d.err();
    }

    desktop_test::Xvfb x;
    simtest::SimWorld world;
    simtest::SimPhone phone;
    desktop_test::Home home;
    fs::path program;
};

class ShippedDesktop : public ShippedRun, public ::testing::WithParamInterface<std::tuple<const char*, int>> {};

}  // namespace

TEST_P(ShippedDesktop, EveryPageDrawsEveryCharacter) {
    const auto [theme, half] = GetParam();
    for (const Opening& o : openings(home.dir() / "local", half)) {
        SCOPED_TRACE(o.name);
        const std::string err = run(o, theme);
        EXPECT_NE(err.find("[trace] presented "), std::string::npos) << err;
        const auto missing = err.find(MISSING);
        EXPECT_EQ(missing, std::string::npos) << err.substr(missing == std::string::npos ? 0 : missing, 300);
    }
}

INSTANTIATE_TEST_SUITE_P(Themes, ShippedDesktop,
                         ::testing::Combine(::testing::Values("frost", "blue", "graphite", "industrial", "light"),
                                            ::testing::Values(0, 1)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) + "_" + std::to_string(std::get<1>(info.param));
                         });

// The count is real: with a font configuration that offers no fallback faces
// the path bar's reload symbol and the files' emoji have no glyph, and the
// program names them.
TEST_F(ShippedRun, WithoutFallbackFacesTheMissingGlyphsAreNamed) {
    const fs::path conf = home.dir() / "fonts.conf";
    std::ofstream(conf) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
                        << "  <dir>" << (home.dir() / "no-fonts").string() << "</dir>\n"
                        << "  <cachedir>" << (home.dir() / "fc-cache").string() << "</cachedir>\n</fontconfig>\n";
    const std::string err = run({"files-without-fallbacks", {"VORN_VIEW=files"}, {}, {}}, "frost",
                                {"FONTCONFIG_FILE=" + conf.string()});
    EXPECT_NE(err.find(MISSING), std::string::npos) << err;
    for (const char* named : {"U+27F3", "U+1F4C1"}) EXPECT_NE(err.find(named), std::string::npos) << named << err;
}

namespace {

::testing::AssertionResult near(const uint8_t* px, gui::Color want, float tolerance) {
    const float d = std::max({std::abs(px[0] / 255.0f - want.r), std::abs(px[1] / 255.0f - want.g),
                              std::abs(px[2] / 255.0f - want.b)});
    if (d <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << int(px[0]) << ", " << int(px[1]) << ", " << int(px[2]) << ") want ("
                                         << want.r * 255 << ", " << want.g * 255 << ", " << want.b * 255 << ")";
}

gui::Color over(gui::Color base, gui::Color c) {
    return {base.r + (c.r - base.r) * c.a, base.g + (c.g - base.g) * c.a, base.b + (c.b - base.b) * c.a, 1};
}

}  // namespace

// Without a window manager the maximized start keeps the window's first
// size: the frame follows the window it really has, so on a screen larger
// than that the header (across the top) and the dock (centred at the
// bottom) are both in the window.
TEST(ShippedWindow, WithoutAWindowManagerTheFrameFitsTheWindow) {
    desktop_test::Xvfb x("1600x1000x24");
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    simtest::SimWorld world;
    world.add_phone(SERIAL, simtest::Kind::Usb, {.apps = 3});
    desktop_test::Home home;
    const std::string theme = "graphite";
    Desktop d(home, world, x.display(), {"VORN_THEME=" + theme});
    ASSERT_TRUE(d.wait_err("[trace] apps ", 90s)) << d.err();
    xtest::XConnection xc(x.display());
    auto w = xc.program_window(30s);
    ASSERT_TRUE(w);
    xtest::XScreen screen(xc.get(), *w);
    std::this_thread::sleep_for(1500ms);
    int width = 0, height = 0;
    const auto rgba = screen.grab(width, height);
    screen.save("no-window-manager.png");
    ASSERT_GT(width, 0);
    auto at = [&](float px, float py) { return &rgba[(size_t(py) * size_t(width) + size_t(px)) * 4]; };
    const ThemePalette& p = THEME_PALETTES[palette_index(theme)];
    const gui::Color bar = p.frosted ? p.bar : over(p.backdrop_top, p.bar);
    for (auto [px, py] : {std::pair{2.0f, 2.0f}, {float(width) - 3, 2.0f}, {float(width) / 2 - 200, 40.0f}})
        EXPECT_TRUE(near(at(px, py), bar, 8.0f / 255)) << "header bar at " << px << "," << py;
    // The dock: along a row through its strip, the panel is where the
    // picture leaves the wallpaper; it lies inside the strip the desktop
    // gives it, centred in the window.
    const RectF zone = geometry::dock_zone({}, 0, float(width), float(height));
    const int mid = int(zone.y + zone.height / 2);
    auto differs = [&](int px, int from) {
        const uint8_t *a = at(float(px), float(mid)), *b = at(float(from), float(mid));
        return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])}) > 6;
    };
    int left = 0, right = width - 1;
    while (left < width - 1 && !differs(left, 2)) ++left;
    while (right > 0 && !differs(right, width - 3)) --right;
    EXPECT_GE(float(left), zone.x) << "dock's left end";
    EXPECT_LE(float(right), zone.x + zone.width) << "dock's right end";
    EXPECT_GT(right - left, 200) << "dock's width";
    EXPECT_NEAR((left + right) / 2.0f, width / 2.0f, 3) << "the dock is centred";
    d.signal(SIGTERM);
    EXPECT_TRUE(d.wait_exit(20s));
}

// No display to show a window on: neither DISPLAY nor WAYLAND_DISPLAY in
// the environment at all, or a video driver that shows nothing. The program
// says why and ends with status 1 instead of running unseen.
TEST(ShippedWindow, WithoutAUsableDisplayItSaysSoAndEnds) {
    desktop_test::Xvfb x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    desktop_test::Home home;
    struct Case {
        const char* name;
        std::vector<std::string> env;
        std::string cause;
    } cases[] = {
        {"no display variables", {}, "DISPLAY"},
        {"the offscreen driver", {"DISPLAY=" + x.display(), "SDL_VIDEODRIVER=offscreen"}, "offscreen"},
        {"the dummy driver", {"DISPLAY=" + x.display(), "SDL_VIDEODRIVER=dummy"}, "dummy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A bare environment: only what is named here, nothing inherited.
        std::vector<std::string> argv = {"/usr/bin/env", "-i", "HOME=" + home.dir().string(), "PATH=/usr/bin:/bin",
                                         "ANDROID_VORN_CONFIG=" + home.settings().string(), "VORN_NO_MDNS=1",
                                         "XDG_RUNTIME_DIR=" + home.dir().string()};
        argv.insert(argv.end(), c.env.begin(), c.env.end());
        argv.push_back(VORN_CLIENT_BIN);
        // Running unseen would last until the time-out kills it.
        auto out = proc::run(argv, {.timeout = 20s});
        EXPECT_FALSE(out.timed_out) << out.err;
        EXPECT_EQ(out.status, 1) << out.err;
        EXPECT_TRUE(out.err.starts_with("Error: ")) << out.err;
        EXPECT_NE(out.err.find(c.cause), std::string::npos) << out.err;
    }
}
