// The real vorn-client on an X server against a simulated phone: it finds
// the phone, boots its service with the launch line, loads the app list and
// keeps the link; it ends the session on SIGTERM, also when the phone no
// longer answers; a second instance steps back; a pulled phone shows the
// link down and comes back without a restart; a slow phone never stalls the
// window; and with nothing happening the window sleeps.

#include <gtest/gtest.h>

#include <png.h>

#include <fstream>
#include <mutex>

#include <algorithm>
#include <functional>

#include "link/adb.hpp"
#include "session/rpc.hpp"
#include "support/desktop_run.hpp"
#include "support/png_bytes.hpp"

using namespace std::chrono_literals;
using desktop_test::Desktop;

namespace {

constexpr const char* SERIAL = "R58M31";
const std::string BOOTED = "[trace] status display ";

class DesktopRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (x.display().empty()) GTEST_SKIP() << "Xvfb could not start";
        phone = world.add_phone(SERIAL, simtest::Kind::Usb, {.apps = 3});
        world.set(SERIAL, "settings:system:screen_off_timeout", "60000");
        world.set(SERIAL, "lock_disabled", "false");
    }

    // The shell commands the phone received, in order.
    std::vector<std::string> shell_commands() const {
        std::vector<std::string> out;
        for (const auto& argv : world.adb_calls(SERIAL)) {
            auto at = std::find(argv.begin(), argv.end(), "shell");
            if (at != argv.end() && at + 1 != argv.end()) out.push_back(*(at + 1));
        }
        return out;
    }
    size_t launches() const {
        size_t n = 0;
        for (const auto& c : shell_commands()) n += c.find("app_process /system/bin vorn.VornServer") != std::string::npos;
        return n;
    }
    // The phone served its app list (the RPC request for it).
    bool app_list_served() const {
        for (const auto& l : world.log_lines(SERIAL, "rpc"))
            if (l == std::to_string(rpc::type::apps)) return true;
        return false;
    }
    size_t control_lines(const std::string& start) const {
        size_t n = 0;
        for (const auto& l : world.log_lines(SERIAL, "control")) n += l.find(start) != std::string::npos;
        return n;
    }

    desktop_test::Xvfb x;
    simtest::SimWorld world;
    desktop_test::Home home;
    simtest::SimPhone phone;
};

}  // namespace

TEST_F(DesktopRun, AdoptsThePhoneKeepsTheLinkAndEndsTheSessionOnSigterm) {
    Desktop d(home, world, x.display());
    ASSERT_TRUE(d.wait_err(BOOTED, 120s)) << d.err();

    // The service was launched with exactly the launch line of its token.
    auto token = adb::parse_session_token(desktop_test::read_file(phone.tmp() / "vorn-session.json"));
    ASSERT_TRUE(token);
    const std::string line = "rm -f /data/local/tmp/vorn.log; " + adb::launch_command(*token, adb::BootMode::Normal);
    auto commands = shell_commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), line), commands.end()) << line;

    // The launcher list was asked for and served.
    ASSERT_TRUE(Desktop::wait_for([&] { return app_list_served(); }, 60s)) << d.err();

    // The heartbeat: the idle settings first, then pings.
    ASSERT_TRUE(Desktop::wait_for([&] { return control_lines("ping") >= 1; }, 30s));
    EXPECT_GE(control_lines("config idle="), 1u) << testing::PrintToString(world.log_lines(SERIAL, "control"));

    const size_t before = world.adb_calls(SERIAL).size();
    d.signal(SIGTERM);
    auto status = d.wait_exit(20s);
    ASSERT_TRUE(status) << "still running after SIGTERM\n" << d.err();
    EXPECT_EQ(*status, 0);

    // The session end: the screen settings given back in their order, and
    // beside them the notice cancelled and the service stopped.
    std::vector<std::string> after;
    auto calls = world.adb_calls(SERIAL);
    for (size_t i = before; i < calls.size(); ++i) {
        auto at = std::find(calls[i].begin(), calls[i].end(), "shell");
        if (at != calls[i].end() && at + 1 != calls[i].end()) after.push_back(*(at + 1));
    }
    const std::vector<std::string> order = {"svc power stayon false", "settings put system screen_off_timeout 60000",
                                            "locksettings set-disabled false"};
    auto at = after.begin();
    for (const auto& want : order) {
        at = std::find(at, after.end(), want);
        ASSERT_NE(at, after.end()) << "missing or out of order: " << want << "\n" << d.err();
    }
    for (const std::string want : {"cmd notification cancel vorn-mode 2>/dev/null", "pkill -f 'vorn[.]VornServer'"})
        EXPECT_NE(std::find(after.begin(), after.end(), want), after.end()) << "missing: " << want << "\n" << d.err();
    EXPECT_EQ(world.state(SERIAL, "settings/system").find("screen_off_timeout=2147483647"), std::string::npos);
}

TEST_F(DesktopRun, EndsOnSigtermWhenThePhoneStopsAnswering) {
    Desktop d(home, world, x.display());
    ASSERT_TRUE(d.wait_err(BOOTED, 120s)) << d.err();
    world.set(SERIAL, "knob:hang", "");
    d.signal(SIGTERM);
    // The phone hangs every call for good; the way out does not wait for it.
    auto status = d.wait_exit(15s);
    world.clear(SERIAL, "knob:hang");
    ASSERT_TRUE(status) << d.err();
    EXPECT_EQ(*status, 0);
}

TEST_F(DesktopRun, ASecondInstanceStepsBack) {
    Desktop first(home, world, x.display());
    ASSERT_TRUE(first.wait_err("[trace] status ", 60s)) << first.err();
    Desktop second(home, world, x.display());
    auto status = second.wait_exit(30s);
    ASSERT_TRUE(status) << second.err();
    EXPECT_EQ(*status, 0);
    EXPECT_NE(second.err().find("已经有一个客户端在运行；先关掉它再启动（或从任务栏切回那个窗口）。\n"), std::string::npos)
        << second.err();
    EXPECT_FALSE(first.wait_exit(200ms)) << "the first instance is untouched";
}

TEST_F(DesktopRun, APulledPhoneShowsTheLinkDownAndComesBack) {
    Desktop d(home, world, x.display());
    ASSERT_TRUE(d.wait_err(BOOTED, 120s)) << d.err();
    ASSERT_TRUE(Desktop::wait_for([&] { return control_lines("ping") >= 1; }, 30s));

    world.set(SERIAL, "state", "offline");
    ASSERT_TRUE(d.wait_err("[net] adb link down", 40s)) << d.err();
    world.set(SERIAL, "state", "device");
    ASSERT_TRUE(d.wait_err("[net] adb link up", 20s)) << d.err();
    const size_t pings = control_lines("ping");
    EXPECT_TRUE(Desktop::wait_for([&] { return control_lines("ping") > pings; }, 20s)) << "the heartbeat goes on";

    // The service itself gone: the desktop notices and starts it again.
    const size_t started = launches();
    world.adb({"-s", SERIAL, "shell", "pkill -f 'vorn[.]VornServer'"});
    ASSERT_TRUE(d.wait_err("[trace] status 会话已退出，正在重新启动…", 60s)) << d.err();
    ASSERT_TRUE(d.wait_err(BOOTED, 120s, 2)) << d.err();
    EXPECT_GT(launches(), started);
    EXPECT_FALSE(d.wait_exit(10ms)) << "no restart of the program";
}

TEST_F(DesktopRun, ASlowPhoneNeverStallsTheWindow) {
    world.set(SERIAL, "knob:delay_ms", "2000");
    Desktop d(home, world, x.display());
    ASSERT_TRUE(d.wait_err(BOOTED, 300s)) << d.err();
    ASSERT_TRUE(Desktop::wait_for([&] { return app_list_served(); }, 120s)) << d.err();
    // Every phone call takes 2 s: one made on the GUI thread would show as a
    // turn that long. (The frame-gap target itself is measured in the bench.)
    const double longest = d.longest_turn_ms();
    RecordProperty("longest_gui_turn_ms", std::to_string(longest));
    EXPECT_GT(longest, 0.0) << d.err();
    EXPECT_LT(longest, 1000.0) << d.err();
}

namespace {

// A grey PNG of side x side pixels, all one shade: a few hundred kilobytes
// that decode to side² bytes and more.
std::string flat_png(uint32_t side) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), n);
        },
        nullptr);
    png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    std::vector<png_byte> row(side, 0x80);
    for (uint32_t y = 0; y < side; ++y) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace

// Any installed app chooses its icon. One of 16000 x 16000 pixels in a few
// hundred kilobytes is refused from its header, one of a single pixel whose
// data unpacks to a gigabyte before that data is unpacked, one whose data
// goes without its zlib header behind a `CgBI` chunk for the same gigabyte
// as soon as the chunk is seen: the desktop takes about what it takes with
// the phone's own icons, well under 300 MB, the icons are decoded off the
// window's thread, and SIGTERM still ends it at once.
TEST(DesktopIcons, HostileAppIconsNeitherFillMemoryNorHoldOffSigterm) {
    desktop_test::Xvfb x;
    if (x.display().empty()) GTEST_SKIP() << "Xvfb could not start";
    struct Case {
        const char* what;
        std::string icon;  // empty: the phone's own icons
    };
    const Case cases[] = {
        {"the phone's own icons", ""},
        {"16000 x 16000 in a few hundred kilobytes", flat_png(16000)},
        {"one pixel unpacking to a gigabyte", png_bytes::bomb(1ull << 30)},
        {"CgBI after IHDR, unpacking to a gigabyte", png_bytes::cgbi_bomb(1ull << 30, 1)},
    };
    double own_mib = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_LT(c.icon.size(), 1200000u);  // about a megabyte
        simtest::SimWorld world;
        auto phone = world.add_phone(SERIAL, simtest::Kind::Usb, {.apps = 3});
        if (!c.icon.empty())
            for (const auto& e : std::filesystem::directory_iterator(phone.dir / "state/icons"))
                std::ofstream(e.path(), std::ios::binary | std::ios::trunc) << c.icon;
        desktop_test::Home home;
        // The open launcher builds a tile of each app; the icon worker
        // decodes their icons meanwhile.
        Desktop d(home, world, x.display(), {"VORN_MENU=launcher"});
        ASSERT_TRUE(d.wait_err(BOOTED, 120s)) << d.err();
        const std::string built = "[trace] launcher tiles built ";
        ASSERT_TRUE(d.wait_err(built, 60s)) << d.err();
        const std::string err = d.err();
        const size_t at = err.find(built) + built.size();
        // Every tile's icon has been to the worker once.
        const std::string tiles = err.substr(at, err.find('\n', at) - at);
        ASSERT_TRUE(d.wait_err("[trace] icons decoded " + tiles + "\n", 60s)) << d.err();
        const double peak = desktop_test::max_resident_mib(d.pid());
        RecordProperty(c.what, std::to_string(peak));
        EXPECT_GT(peak, 0.0);
        EXPECT_LT(peak, 300);
        if (c.icon.empty()) own_mib = peak;
        else EXPECT_LT(peak, own_mib + 64) << "with the phone's own icons: " << own_mib << " MiB";

        // A hostile icon must not hold off the end: the way out's own bound
        // for the phone (2 s) and a little; the phone's own set the measure
        // only.
        d.signal(SIGTERM);
        const auto allowed = c.icon.empty() ? 60s : 5s;
        auto status = d.wait_exit(allowed);
        ASSERT_TRUE(status) << "still running " << allowed.count() << " s after SIGTERM\n" << d.err();
        EXPECT_EQ(*status, 0);
    }
}

TEST_F(DesktopRun, IdleWithAPhoneTheWindowSleeps) {
    // The desktop, and the clipboard tab with sync on and the phone linked
    // (its figure once bounced a dot at every tick while nothing happened).
    for (const char* page : {"", "clip"}) {
        SCOPED_TRACE(page);
        Desktop d(home, world, x.display(), {std::string("VORN_VIEW=") + page});
        // The service booted for the first page is taken over by the next.
        ASSERT_TRUE(d.wait_err("[trace] apps ", 120s)) << d.err();
        ASSERT_TRUE(Desktop::wait_for([&] { return app_list_served(); }, 60s)) << d.err();
        std::this_thread::sleep_for(3s);
        const size_t before = d.presented();
        std::this_thread::sleep_for(5s);
        // A window that drew every tick would show about 150 pictures here; an
        // idle one shows only what changed (a late job result, the clock).
        EXPECT_LE(d.presented() - before, 6u) << d.err();
        EXPECT_GT(before, 0u) << d.err();
    }
}

TEST(DesktopStart, WithoutADisplayTheToolkitErrorEndsWithStatus1) {
    simtest::SimWorld world;
    desktop_test::Home home;
    struct Case {
        const char* name;
        std::string display;
    };
    const Case cases[] = {{"no display named", ""}, {"a display nobody serves", ":97"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desktop d(home, world, c.display);
        auto status = d.wait_exit(30s);
        ASSERT_TRUE(status) << d.err();
        EXPECT_EQ(*status, 1);
        EXPECT_EQ(d.err().rfind("Error: ", 0) == 0 || d.err().find("\nError: ") != std::string::npos, true) << d.err();
    }
}

// `make run` as a user starts it: the script sets up its simulated phone and
// the desktop reaches the adopted phone without any action; ended with
// SIGTERM, the desktop leaves and the script takes the phone world down.
TEST(DesktopStart, MakeRunAdoptsItsSimulatedPhone) {
    desktop_test::Xvfb x;
    if (x.display().empty()) GTEST_SKIP() << "Xvfb could not start";
    desktop_test::Home home;
    const std::string script = std::string(VORN_SOURCE_DIR) + "/scripts/run-demo";
    const auto world = home.dir() / "demo";
    auto down = [&] {
        proc::run({(simtest::SimWorld::bin() / "vorn-phone-sim").string(), "down"},
                  {.timeout = 20s, .env = {"VORN_SIM_HOME=" + world.string()}});
    };
    struct Down {
        std::function<void()> f;
        ~Down() { f(); }
    } guard{down};
    const std::vector<std::string> env = {"HOME=" + home.dir().string(),
                                          "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                          "DISPLAY=" + x.display(),
                                          "WAYLAND_DISPLAY=",
                                          "SDL_VIDEODRIVER=x11",
                                          "LIBGL_ALWAYS_SOFTWARE=1",
                                          "XDG_CONFIG_HOME=",
                                          "XDG_DATA_HOME=",
                                          "ANDROID_VORN_CONFIG=" + home.settings().string(),
                                          "ANDROID_VORN_DATA=",
                                          "ANDROID_VORN_DEX=",
                                          "VORN_SIM_HOME=" + world.string(),
                                          "VORN_BUILD_DIR=" + std::string(VORN_BINARY_DIR),
                                          "VORN_NO_MDNS=1",
                                          "VORN_TRACE=1"};
    std::string error;
    auto child = proc::spawn({"/bin/bash", script},
                             {.in = proc::Stream::discard, .out = proc::Stream::discard, .err = proc::Stream::pipe,
                              .env = env},
                             &error);
    ASSERT_TRUE(child) << error;
    std::string err;
    std::mutex err_lock;
    const int fd = child->take_err();
    std::thread reader([&] {
        char buf[4096];
        for (long n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
            std::lock_guard g(err_lock);
            err.append(buf, size_t(n));
        }
        ::close(fd);
    });
    // The desktop's pid is the script's child; its adoption shows in its
    // trace once the phone-side service answered it.
    std::optional<int> desktop;
    const bool adopted = Desktop::wait_for(
        [&] {
            if (!desktop) desktop = desktop_test::child_named(child->pid(), "vorn-client");
            {
                std::lock_guard g(err_lock);
                if (err.find("[trace] status display ") == std::string::npos) return false;
            }
            return desktop && desktop_test::read_file(world / "phones/DEMO01/log/control.log").find("ping") != std::string::npos;
        },
        180s);
    if (desktop) ::kill(*desktop, SIGTERM);
    std::optional<int> status;
    const bool ended = Desktop::wait_for([&] { return (status = child->poll()).has_value(); }, 30s);
    if (!ended) {
        child->kill();
        child->wait();
    }
    reader.join();
    ASSERT_TRUE(adopted) << err;
    ASSERT_TRUE(ended) << err;
    EXPECT_EQ(status, 0) << err;
    EXPECT_NE(err.find("[trace] status display "), std::string::npos) << err;
}
