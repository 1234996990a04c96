// The status screen: the handshake against scripted peers, the picture, and
// whole runs against the simulated service's control port.

#include "streams/screen.hpp"

#include <gtest/gtest.h>

#include "base/config.hpp"
#include "support/session_sim.hpp"

namespace {

TEST(ScreenHandshake, OnlyAnAnswerStartingWithOkOpens) {
    struct Case {
        const char* answer;
        bool opens;
    };
    for (auto c : {Case{"ok\n", true}, Case{"okay\n", true}, Case{"ok then\n", true}, Case{"o\n", false},
                   Case{"no\n", false}, Case{"", false}}) {
        session_test::ScriptedPeer peer([&](const std::string&) { return std::string(c.answer); });
        auto m = screen::Mirror::open_with("127.0.0.1", peer.port(), "mirror-avc");
        EXPECT_EQ(m.has_value(), c.opens) << c.answer;
        ASSERT_EQ(peer.requests().size(), 1u);
        EXPECT_NE(peer.requests()[0].find("mirror-avc\n"), std::string::npos);
        if (m) EXPECT_EQ(m->frames, 0u);
    }
    EXPECT_FALSE(screen::Mirror::open_with("127.0.0.1", session_test::closed_port(), "mirror"));
}

TEST(ScreenPicture, ClockAndLines) {
    struct Clock {
        int64_t epoch;
        const char* shown;
    };
    // 13:05:59 UTC on 2024-03-01 shows as UTC+8 whatever the local zone.
    for (auto c : {Clock{1709298359, "21:05:59"}, Clock{0, "08:00:00"}, Clock{-5, "08:00:00"}, Clock{57600, "00:00:00"}})
        EXPECT_EQ(screen::clock_text(c.epoch), c.shown) << c.epoch;
    const std::string six = "一二三四五六";
    const std::string line26 = six + six + six + six + "ab";  // 26 characters
    EXPECT_EQ(screen::fit_line(line26), line26);
    EXPECT_EQ(screen::fit_line(line26 + "c"), six + six + six + six + "a…");
}

TEST(ScreenPicture, SizesBackgroundAndBenchBlock) {
    screen::Dashboard d{"手机副屏", "12:00:00", {"电量 80%"}, "15 fps · 桌面推送", 0};
    auto plain = screen::render(100, 100, d, nullptr);
    ASSERT_EQ(plain.width, 240u);
    ASSERT_EQ(plain.height, 320u);
    for (size_t i = 0; i < plain.rgba.size(); i += 4)
        ASSERT_EQ(std::vector<uint8_t>(plain.rgba.begin() + long(i), plain.rgba.begin() + long(i) + 4),
                  (std::vector<uint8_t>{10, 14, 22, 255}));
    auto font = standby::font();
    ASSERT_TRUE(font) << "the CJK font is installed by setup";
    auto at = [](const screen::Frame& f, uint32_t x, uint32_t y) {
        const uint8_t* p = &f.rgba[(size_t(y) * f.width + x) * 4];
        return std::vector<uint8_t>{p[0], p[1], p[2]};
    };
    const std::vector<uint8_t> blue{127, 178, 229}, ground{10, 14, 22};
    const uint32_t top = uint32_t(0.72f * 320);
    for (uint32_t counter : {1u, 2u, 6u}) {
        d.counter = counter;
        auto f = screen::render(240, 320, d, &*font);
        uint32_t x0 = counter * 37 % (240 - 24);
        EXPECT_EQ(at(f, x0, top), blue) << counter;
        EXPECT_EQ(at(f, x0 + 23, top + 23), blue) << counter;
        if (x0 > 0) EXPECT_EQ(at(f, x0 - 1, top), ground) << counter;
        EXPECT_EQ(at(f, x0 + 24, top), ground) << counter;
    }
    // The dotted rule: every third column of two rows.
    auto f = screen::render(240, 320, d, &*font);
    const uint32_t rule = uint32_t(0.88f * 320);
    EXPECT_EQ(at(f, 3, rule), (std::vector<uint8_t>{40, 52, 70}));
    EXPECT_EQ(at(f, 4, rule + 1), ground);
}

using ScreenSim = session_test::SessionSim;

TEST_F(ScreenSim, RunsArriveAtThePhoneAsJpegAndH264) {
    const uint16_t port = config::get().net_control_port;
    int bodies = 0;
    auto body = [&] {
        ++bodies;
        return std::vector<std::string>{"电量 80% · 充电中"};
    };
    auto jpeg = screen::stream(host, port, 270, 600, 1, 10, false, true, body);
    ASSERT_TRUE(jpeg);
    EXPECT_GE(jpeg->frames, 3u);
    EXPECT_GE(jpeg->elapsed, std::chrono::milliseconds(1000));
    auto avc = screen::stream(host, port, 270, 600, 1, 60, true, true, body);
    ASSERT_TRUE(avc);
    EXPECT_GE(avc->frames, 3u);
    EXPECT_LE(avc->frames, 33u) << "60 a second is clamped to 30";
    EXPECT_EQ(bodies, 2) << "the body is asked once in a run of 1 s";
    ASSERT_TRUE(wait_for([&] { return log("mirror").size() == jpeg->frames + avc->frames; }));
    uint64_t jpeg_bytes = 0;
    for (const auto& line : log("mirror")) {
        std::istringstream in(line);
        std::string mode, kind;
        uint64_t n = 0, size = 0;
        in >> mode >> n >> size >> kind;
        EXPECT_EQ(kind, mode == "mirror" ? "jpeg" : "h264") << line;
        if (mode == "mirror") jpeg_bytes += size;
    }
    EXPECT_EQ(jpeg_bytes, jpeg->bytes);
    // Without bench a picture goes only when the clock's second changes.
    auto calm = screen::stream(host, port, 270, 600, 2, 30, false, false, body);
    ASSERT_TRUE(calm);
    EXPECT_LE(calm->frames, 4u);
}

TEST_F(ScreenSim, RefusedOrMissingControlGivesNoRun) {
    world.set(phone.serial, "knob:refuse", "control");
    EXPECT_FALSE(screen::stream(host, config::get().net_control_port, 270, 600, 1, 5, false, false, {}));
    EXPECT_EQ(screen::trial("", 1, 1, std::nullopt, {}), "读不到手机地址");
    EXPECT_EQ(screen::trial("127.0.0.1", session_test::closed_port(), 1, std::nullopt, {}), "副屏连不上控制通道");
}

}  // namespace
