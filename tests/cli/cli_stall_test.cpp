// An adb that never answers, met by the real binary: every command ends with
// the cause and status 1 instead of an empty success, one time-out each, and
// the daemon takes connections before it has found the phone.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "base/json.hpp"
#include "support/cli_sim.hpp"

using cli_sim::Ran;
using namespace std::chrono_literals;

namespace {

using cli_sim::connect_when_listening;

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

// The automation words look the phone up themselves: a listing adb did not
// answer is their failure at once, not a reason to ask adb again.
TEST_F(CliStalls, EveryAutomationWordWaitsForOneTimeOut) {
    hang_everything();
    const char* words[] = {"--tap", "--long-press", "--swipe", "--text", "--key", "--wake", "--svc", "--launch",
                           "--resolve", "--shell", "--setting-get", "--setting-set", "--app-kill", "--app-clear",
                           "--app-enable", "--app-disable", "--app-uninstall", "--app-apk", "--shot", "--boot",
                           "--files", "--health", "--notifications", "--sms-codes", "--ui-dump", "--ui-find",
                           "--ui-text", "--screen-new", "--screen-info", "--screen-list", "--screen-shot",
                           "--screen-close", "--screen-remove", "--screen-record", "--session-keepalive"};
    struct Timed {
        Ran ran;
        std::chrono::steady_clock::duration took;
    };
    std::vector<std::future<Timed>> runs;
    for (const char* word : words)
        runs.push_back(std::async(std::launch::async, [this, word] {
            const auto start = std::chrono::steady_clock::now();
            Ran r = run({word});
            return Timed{r, std::chrono::steady_clock::now() - start};
        }));
    // One time-out of the listing (15 s) and the program's own start, well
    // short of two.
    constexpr auto ONE = std::chrono::milliseconds(15000 * 3 / 2);
    for (size_t i = 0; i < std::size(words); ++i) {
        const Timed t = runs[i].get();
        EXPECT_EQ(t.ran, (Ran{"", "adb 过了 15 秒还没有应答\n", 1})) << words[i];
        EXPECT_LT(t.took, ONE) << words[i];
    }
}

// The daemon started while adb hangs keeps its port and answers every
// request with the cause, then serves the phone once adb answers again.
TEST_F(CliStalls, TheDaemonAnswersWhileAdbHangs) {
    hang_everything();
    cli_sim::ServedDaemon daemon(env());
    ASSERT_TRUE(daemon.child) << daemon.why;
    ASSERT_GE(daemon.fd, 0);
    auto ask = [&daemon](const std::string& request) { return daemon.ask(request); };
    // Past the listing's time-out, and again at once for the next request.
    for (int i = 0; i < 2; ++i) {
        const std::string reply = ask(R"({"command": "--wake"})");
        EXPECT_NE(reply.find("\"code\": \"NO_ANSWER\""), std::string::npos) << i << ": " << reply;
        EXPECT_NE(reply.find("\"message\": \"adb 过了 15 秒还没有应答\""), std::string::npos) << i << ": " << reply;
    }
    EXPECT_FALSE(daemon.child->poll()) << "the daemon ended";
    std::filesystem::remove(world.home() / "knobs/hang");
    std::string reply;
    for (int i = 0; i < 40 && (reply.empty() || reply.find("NO_ANSWER") != std::string::npos); ++i) {
        std::this_thread::sleep_for(500ms);
        reply = ask(R"({"command": "--wake"})");
    }
    EXPECT_NE(reply.find("\"ok\": true"), std::string::npos) << reply;
}

TEST_F(CliStalls, TheDaemonListensBeforeItFindsThePhone) {
    hang_everything();
    const uint16_t port = simtest::SimWorld::free_port_block(1);
    std::string why;
    auto daemon = proc::spawn({VORN_CLIENT_BIN, "--serve", std::to_string(port)},
                              {.in = proc::Stream::discard, .err = proc::Stream::pipe, .env = env()}, &why);
    ASSERT_TRUE(daemon) << why;
    // The phone look-up waits for adb's time-out; the port does not.
    const int fd = connect_when_listening(port);
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
    ::kill(daemon->pid(), SIGTERM);
    EXPECT_EQ(daemon->wait(), 128 + SIGTERM);
}

}  // namespace
