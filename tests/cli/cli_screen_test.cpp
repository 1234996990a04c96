// The status screen and stream probe words of the real binary against the
// simulated phone's session service: what they print, what the phone got,
// and their failures.

#include <gtest/gtest.h>

#include <regex>

#include <fmt/format.h>

#include "support/cli_sim.hpp"

using cli_sim::Ran;

namespace {

class CliScreen : public cli_sim::PhoneCli {
protected:
    struct Pushed {
        uint64_t frames = 0;
        uint64_t bytes = 0;
    };
    // The pictures the phone counted, once it has counted `frames` of them.
    Pushed pictures(uint64_t frames, const std::string& mode, const std::string& kind) {
        EXPECT_TRUE(wait_for([&] { return log("mirror").size() >= frames; })) << frames;
        Pushed p;
        for (const auto& line : log("mirror")) {
            std::smatch m;
            if (!std::regex_match(line, m, std::regex("(\\S+) (\\d+) (\\d+) (\\S+)"))) continue;
            EXPECT_EQ(m[1], mode) << line;
            EXPECT_EQ(m[4], kind) << line;
            ++p.frames;
            p.bytes += std::stoull(m[3]);
        }
        return p;
    }
};

TEST_F(CliScreen, MirrorPushesPicturesAndReportsThem) {
    world.set(phone.serial, "screen_size", "720x1600");
    struct Case {
        std::vector<std::string> args;
        std::string mode, kind;  // as the phone logs them
        std::string size;        // the picture size printed
        bool many;               // bench: a picture every turn
    };
    const Case cases[] = {
        // Half the phone's screen by default.
        {{"--mirror", "1"}, "mirror", "jpeg", "360x800", false},
        // Bench: three seconds, so that a slow first look at the phone's state
        // still leaves turns for pictures.
        {{"--mirror", "3", "30", "", "avc", "bench", "300x400"}, "mirror-avc", "h264", "300x400", true},
        // "avc" alone as the fourth operand: H.264 without bench; a size
        // operand without a height is no size.
        {{"--mirror", "1", "x", "-1", "avc"}, "mirror-avc", "h264", "360x800", false},
        {{"--mirror", "1", "8", "", "jpeg", "", "300x"}, "mirror", "jpeg", "360x800", false},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(phone.dir / "log/mirror.log");
        const Ran r = run(c.args);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(r.out, m, std::regex("副屏更新 (\\d+) 帧 / (\\d+) KB（每帧约 (\\d+) B），手机 (\\S+)\n")))
            << cli_sim::joined(c.args) << r;
        EXPECT_EQ(r.err, "") << cli_sim::joined(c.args);
        EXPECT_EQ(r.status, 0) << cli_sim::joined(c.args);
        const uint64_t frames = std::stoull(m[1]);
        const Pushed got = pictures(frames, c.mode, c.kind);
        EXPECT_EQ(frames, got.frames) << cli_sim::joined(c.args);
        EXPECT_EQ(std::stoull(m[2]), (got.bytes + 512) / 1024) << cli_sim::joined(c.args);
        EXPECT_EQ(std::stoull(m[3]), got.frames ? got.bytes / got.frames : 0) << cli_sim::joined(c.args);
        EXPECT_EQ(m[4], c.size) << cli_sim::joined(c.args);
        if (c.many) EXPECT_GT(frames, 5u) << cli_sim::joined(c.args);
        else EXPECT_LE(frames, 3u) << cli_sim::joined(c.args);
    }
}

TEST_F(CliScreen, BandwidthReadsTheVideoStream) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--bandwidth", "1"},
                                                 std::vector<std::string>{"--bandwidth", "0", "+27183"}}) {
        const Ran r = run(args);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(r.out, m, std::regex("(\\d+) 秒：平均 (\\d+) kbps，峰值 (\\d+) kbps，共 (\\d+\\.\\d) MB（(.+)）\n")))
            << cli_sim::joined(args) << r;
        EXPECT_EQ(m[1], args[1]);
        EXPECT_GT(std::stoull(m[2]), 0u) << r;
        EXPECT_GE(std::stoull(m[3]), std::stoull(m[2])) << r;
        EXPECT_EQ(m[5], host + ":27183");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

TEST_F(CliScreen, FailuresNameTheAddress) {
    constexpr std::string_view refused_mirror = "连不上 {}:{} 的 mirror（当前会话的 dex 可能还不支持 mirror）\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Port 1: nothing listens there.
    const Case unreachable[] = {
        {{"--mirror", "1", "8", "1"}, fmt::format(fmt::runtime(refused_mirror), host, 1)},
        {{"--bandwidth", "1", "1"}, fmt::format("连不上 {}:1（会话在跑吗？）\n", host)},
    };
    for (const auto& c : unreachable) EXPECT_EQ(run(c.args), (Ran{"", c.err, 1})) << cli_sim::joined(c.args);

    // The service's answer to the mode line stops at "o".
    world.set(phone.serial, "knob:close", "control:mirror 1\n");
    EXPECT_EQ(run({"--mirror", "1"}), (Ran{"", fmt::format(fmt::runtime(refused_mirror), host, 27180), 1}));
    world.clear(phone.serial, "knob:close");

    // The phone tells no address.
    world.set(phone.serial, "knob:shell.tsv", "^ip \t0\t\n");
    const Case no_address[] = {
        {{"--mirror", "1"}, "读不到手机的数据地址（USB 转发或 Wi-Fi）\n"},
        {{"--bandwidth", "1"}, "读不到手机的 Wi-Fi 地址\n"},
    };
    for (const auto& c : no_address) EXPECT_EQ(run(c.args), (Ran{"", c.err, 1})) << cli_sim::joined(c.args);
    EXPECT_TRUE(log("mirror").empty());
}

}  // namespace
