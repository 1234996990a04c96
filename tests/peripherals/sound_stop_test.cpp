// The real program's microphone and speaker run as a user runs them
// against a real sound server (PipeWire, its PulseAudio service and
// WirePlumber) and ended with an interrupt, again and again: the session
// manager must live through every stop and go on linking new streams, and
// nothing of the bridge may stay behind.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "app/view.hpp"
#include "base/proc.hpp"
#include "base/text.hpp"
#include "peripherals/audio.hpp"
#include "peripherals/mic.hpp"
#include "support/desktop_run.hpp"
#include "support/peripherals_env.hpp"
#include "support/view_probe.hpp"
// After the program's headers (Xlib's macros).
#include "support/x_input.hpp"

using namespace std::chrono_literals;
using peripherals_test::eventually;

namespace {

// The program started with one word, its standard output read as it comes.
class Run {
public:
    explicit Run(const std::string& word) {
        child_ = proc::spawn({VORN_CLIENT_BIN, word}, {.in = proc::Stream::discard, .out = proc::Stream::pipe});
    }
    bool started() const { return child_.has_value(); }
    // Waits until the output holds the text; false at the limit or the end.
    bool shows(const std::string& text, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (out_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= end || !read_some(100)) return false;
        }
        return true;
    }
    // Ctrl-C, then the exit status within the limit (-1: still running).
    int interrupt(std::chrono::milliseconds limit) {
        ::kill(child_->pid(), SIGINT);
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            read_some(50);
            if (auto status = child_->poll()) return *status;
        }
        return -1;
    }
    const std::string& out() const { return out_; }

private:
    bool read_some(int ms) {
        pollfd p{child_->out(), POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return true;
        char buffer[4096];
        long n = child_->read(buffer, sizeof buffer);
        if (n <= 0) return false;
        out_.append(buffer, size_t(n));
        return true;
    }
    std::optional<proc::Child> child_;
    std::string out_;
};

// Runs the word ten times, each until it shows the text and then stopped
// with Ctrl-C: after every stop the session manager lives and links a new
// stream, and no node or process of the bridge is left.
void ten_stops(peripherals_test::World& w, const std::string& word, const std::string& shows,
               const std::vector<std::string>& nodes, const std::string& process) {
    for (int round = 1; round <= 10; ++round) {
        Run run(word);
        ASSERT_TRUE(run.started());
        // A starved session manager may take most of a minute to link the
        // first stream of a round.
        ASSERT_TRUE(run.shows(shows, 60s)) << "round " << round << ": " << run.out();
        ASSERT_EQ(run.interrupt(20s), 128 + SIGINT) << "round " << round << ": " << run.out();
        EXPECT_TRUE(w.sound.session_manager_alive()) << "the session manager died at stop " << round;
        EXPECT_GT(w.sound.new_stream_heard(), 1000) << "a new stream is not linked after stop " << round;
        for (const auto& node : nodes)
            EXPECT_TRUE(eventually([&] { return !mic::pipewire_node(node); }, 30s)) << node << " left at stop " << round;
        EXPECT_EQ(peripherals_test::processes_with({process}), 0) << "round " << round;
        if (::testing::Test::HasFailure()) return;
    }
}

// The desktop under an X server of its own, with a sound server and a
// phone; the program is pointed at the sound server by `server`.
struct DesktopWorld {
    explicit DesktopWorld(const std::string& serial) { phone = world.add_phone(serial, simtest::Kind::Usb); }
    desktop_test::Xvfb x;
    sound_test::SoundServer sound;
    simtest::SimWorld world;
    simtest::SimPhone phone;
    desktop_test::Home home;
    std::vector<std::string> server() const {
        std::vector<std::string> env;
        for (const char* name : {"XDG_RUNTIME_DIR", "PULSE_SERVER", "DBUS_SESSION_BUS_ADDRESS"})
            env.push_back(std::string(name) + "=" + std::getenv(name));
        return env;
    }
};

}  // namespace

TEST(SoundStops, TenMicrophoneStopsLeaveTheSessionManager) {
    peripherals_test::World w;
    ASSERT_TRUE(w.sound.ready());
    ten_stops(w, "--mic", "麦克风在采集", {"VornMicSink", "VornMic"}, "pw-loopback");
}

TEST(SoundStops, TenSpeakerStopsLeaveTheSessionManager) {
    peripherals_test::World w(simtest::Kind::Usb, true);
    ASSERT_TRUE(w.sound.ready());
    ten_stops(w, "--audio", "播放中", {audio::VIRTUAL_SINK}, "pw-record");
}

// The desktop ends its bridges as a stop by hand does: a SIGTERM of the
// window with the speaker playing (turned on at the phone's adoption by
// its setting) leaves the session manager alive and linking, again and
// again, and the device gone.
TEST(SoundStops, DesktopEndsLeaveTheSessionManager) {
    DesktopWorld w("SOUNDEND1");
    ASSERT_FALSE(w.x.display().empty()) << "Xvfb did not start";
    ASSERT_TRUE(w.sound.ready());
    config::change("audio.enabled", "true");
    for (int round = 1; round <= 3; ++round) {
        desktop_test::Desktop d(w.home, w.world, w.x.display(), w.server());
        ASSERT_TRUE(eventually([] { return peripherals_test::processes_with({"pw-record"}) == 1 && audio::find_null_sink(); },
                               90s))
            << "round " << round << ": the speaker did not start\n" << d.err();
        std::this_thread::sleep_for(1s);
        d.signal(SIGTERM);
        auto status = d.wait_exit(15s);
        ASSERT_TRUE(status) << "still running after SIGTERM\n" << d.err();
        EXPECT_EQ(*status, 0);
        EXPECT_TRUE(w.sound.session_manager_alive()) << "the session manager died at end " << round;
        EXPECT_GT(w.sound.new_stream_heard(), 1000) << "a new stream is not linked after end " << round;
        EXPECT_TRUE(eventually([] { return !audio::find_null_sink(); }, 30s)) << "the device left at end " << round << "\n"
                                                                              << d.err();
        if (::testing::Test::HasFailure()) return;
    }
}

// The desktop's end with the phone microphone switched on ends the phone
// app's microphone too, as the switch does: left running, it went on
// recording and dialling this computer after the window had gone.
TEST(SoundStops, DesktopEndEndsThePhoneMicrophone) {
    DesktopWorld w("MICEND1");
    ASSERT_FALSE(w.x.display().empty()) << "Xvfb did not start";
    ASSERT_TRUE(w.sound.ready());
    config::change("clip.sync", "false");
    const auto apk = w.home.dir() / "vorn-cam.apk";
    std::ofstream(apk) << "package=vorn.cam\nversionCode=3\nactivity=vorn.cam/.CamActivity\n";
    auto env = w.server();
    env.insert(env.end(), {"VORN_VIEW=peripherals", "ANDROID_VORN_CAM_APK=" + apk.string()});
    desktop_test::Desktop d(w.home, w.world, w.x.display(), env);
    ASSERT_TRUE(d.wait_err("[trace] adopt ", 40s)) << d.err();
    x_input::Session xs(w.x.display());
    auto window = xs.window_of(d.pid(), 30s);
    ASSERT_TRUE(window);
    const auto [width, height] = xs.size(*window);

    // Where the tab, laid out headless at the window's size, has the switch.
    StartSwitches sw;
    sw.view = "peripherals";
    App app = App::make_default(sw, Clock::now());
    app.viewport = {float(width), float(height)};
    view_probe::Probe probe([&] { return view(app); }, {float(width), float(height)});
    auto toggle = view_probe::rect_of(probe.tree(), view_probe::sends<msg::ToggleMic>());
    ASSERT_TRUE(toggle) << "no microphone switch";
    ASSERT_TRUE(desktop_test::Desktop::wait_for([&] { return d.presented() > 0; }, 30s)) << d.err();
    const gui::Point at = view_probe::centre(*toggle);
    xs.click(*window, at.x, at.y);
    auto companion = [&] {
        std::string all;
        for (const auto& line : w.world.log_lines(w.phone.serial, "companion")) all += line + "\n";
        return all;
    };
    ASSERT_TRUE(eventually([&] { return companion().find("mic connected") != std::string::npos; }, 60s))
        << companion() << d.err();

    d.signal(SIGTERM);
    auto status = d.wait_exit(15s);
    ASSERT_TRUE(status) << "still running after SIGTERM\n" << d.err();
    EXPECT_EQ(*status, 0);
    auto roles = [&] {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(w.phone.dir / "run"))
            n += desktop_test::read_file(e.path()).find("CamCompanion") != std::string::npos;
        return n;
    };
    EXPECT_TRUE(eventually([&] { return roles() == 0; }, 60s)) << "the phone app's microphone still runs\n" << companion();
    EXPECT_TRUE(eventually([] { return !mic::pipewire_node(mic::SOURCE); }, 30s)) << w.sound.list("sources") << d.err();
}
