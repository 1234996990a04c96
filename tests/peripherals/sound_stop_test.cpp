// The real program's microphone and speaker run as a user runs them
// against a real sound server (PipeWire, its PulseAudio service and
// WirePlumber) and ended with an interrupt, again and again: the session
// manager must live through every stop and go on linking new streams, and
// nothing of the bridge may stay behind.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/proc.hpp"
#include "base/text.hpp"
#include "peripherals/audio.hpp"
#include "peripherals/mic.hpp"
#include "support/desktop_run.hpp"
#include "support/peripherals_env.hpp"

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
        ASSERT_TRUE(run.shows(shows, 30s)) << "round " << round << ": " << run.out();
        ASSERT_EQ(run.interrupt(20s), 128 + SIGINT) << "round " << round << ": " << run.out();
        EXPECT_TRUE(w.sound.session_manager_alive()) << "the session manager died at stop " << round;
        EXPECT_GT(w.sound.new_stream_heard(), 1000) << "a new stream is not linked after stop " << round;
        for (const auto& node : nodes)
            EXPECT_TRUE(eventually([&] { return !mic::pipewire_node(node); })) << node << " left at stop " << round;
        EXPECT_EQ(peripherals_test::processes_with({process}), 0) << "round " << round;
        if (::testing::Test::HasFailure()) return;
    }
}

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
    desktop_test::Xvfb x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    sound_test::SoundServer sound;
    ASSERT_TRUE(sound.ready());
    simtest::SimWorld world;
    world.add_phone("SOUNDEND1", simtest::Kind::Usb);
    desktop_test::Home home;
    config::change("audio.enabled", "true");
    std::vector<std::string> server;
    for (const char* name : {"XDG_RUNTIME_DIR", "PULSE_SERVER", "DBUS_SESSION_BUS_ADDRESS"})
        server.push_back(std::string(name) + "=" + std::getenv(name));
    for (int round = 1; round <= 3; ++round) {
        desktop_test::Desktop d(home, world, x.display(), server);
        ASSERT_TRUE(eventually([] { return peripherals_test::processes_with({"pw-record"}) == 1 && audio::find_null_sink(); },
                               90s))
            << "round " << round << ": the speaker did not start\n" << d.err();
        std::this_thread::sleep_for(1s);
        d.signal(SIGTERM);
        auto status = d.wait_exit(15s);
        ASSERT_TRUE(status) << "still running after SIGTERM\n" << d.err();
        EXPECT_EQ(*status, 0);
        EXPECT_TRUE(sound.session_manager_alive()) << "the session manager died at end " << round;
        EXPECT_GT(sound.new_stream_heard(), 1000) << "a new stream is not linked after end " << round;
        EXPECT_TRUE(eventually([] { return !audio::find_null_sink(); })) << "the device left at end " << round;
        if (::testing::Test::HasFailure()) return;
    }
}
