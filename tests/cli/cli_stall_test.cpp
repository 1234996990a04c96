// An adb that never answers, met by the real binary: every command ends with
// the cause and status 1 instead of an empty success, one time-out each, and
// the daemon takes connections before it has found the phone.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <future>
#include <thread>

#include "base/json.hpp"
#include "support/cli_sim.hpp"

using cli_sim::Ran;
using namespace std::chrono_literals;

namespace {

class CliStalls : public cli_sim::PhoneCli {
protected:
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove(world.home() / "knobs/hang", ec);
        PhoneCli::TearDown();
    }
    // Every adb call of the world hangs while this is set.
    void hang_everything() {
        std::filesystem::create_directories(world.home() / "knobs");
        std::ofstream(world.home() / "knobs/hang") << "";
    }
};

TEST_F(CliStalls, APhoneThatNeverAnswersIsAFailureWithItsCause) {
    // adb still lists the phone and tells its version; the phone's shell hangs.
    world.set(phone.serial, "knob:hang", "^shell");
    struct Case {
        std::vector<std::string> args;
        Ran expect;
    };
    const Case cases[] = {
        {{"--apps"}, {"", "adb 过了 15 秒还没有应答\n", 1}},
        {{"--notifications"}, {"", "adb 过了 20 秒还没有应答\n", 1}},
        {{"--ui-dump", "--json"},
         {"{\n  \"ok\": false,\n  \"error\": {\n    \"code\": \"NO_ANSWER\",\n    \"message\": \"adb 过了 20 秒还没有应答\"\n  }\n}\n", "", 1}},
    };
    // Side by side: each waits for one time-out.
    std::vector<std::future<Ran>> runs;
    for (const auto& c : cases) runs.push_back(std::async(std::launch::async, [this, &c] { return run(c.args); }));
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(runs[i].get(), cases[i].expect) << cli_sim::joined(cases[i].args);
}

TEST_F(CliStalls, AnAdbThatHangsOnEverythingSaysSo) {
    hang_everything();
    const Ran r = run({"--devices"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, "adb 过了 15 秒还没有应答\n");
    EXPECT_EQ(r.out.find("都不在线"), std::string::npos) << r.out;
}

TEST_F(CliStalls, TheDaemonListensBeforeItFindsThePhone) {
    hang_everything();
    const uint16_t port = simtest::SimWorld::free_port_block(1);
    std::string why;
    auto daemon = proc::spawn({VORN_CLIENT_BIN, "--serve", std::to_string(port)},
                              {.in = proc::Stream::discard, .err = proc::Stream::pipe, .env = env()}, &why);
    ASSERT_TRUE(daemon) << why;
    // The phone look-up waits for adb's time-out; the port does not.
    bool connected = false;
    for (int i = 0; i < 250 && !connected; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
        ::close(fd);
        if (!connected) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(connected);
    ::kill(daemon->pid(), SIGTERM);
    EXPECT_EQ(daemon->wait(), 128 + SIGTERM);
}

}  // namespace
