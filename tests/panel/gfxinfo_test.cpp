// Frame statistics: the report parser on phone texts, then the service's
// report and the adb fallback of the performance job on the simulated phone.

#include "panel/gfxinfo.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/config.hpp"
#include "support/fixture.hpp"
#include "support/session_sim.hpp"

namespace {

std::string fixture(const std::string& name) { return simtest::fixture("panel/" + name); }

const gfxinfo::FrameStats FULL{1200, 56, 4.67f, 5, 9, 13, 32};

}  // namespace

TEST(Gfxinfo, Number) {
    EXPECT_EQ(gfxinfo::number(" 5ms"), 5u);
    EXPECT_EQ(gfxinfo::number("12 (3.4%)"), 12u);
    EXPECT_EQ(gfxinfo::number("none"), std::nullopt);
    EXPECT_EQ(gfxinfo::number("99999999999999999999"), std::nullopt);
}

TEST(Gfxinfo, ParseReports) {
    struct Case {
        std::string text;
        std::optional<gfxinfo::FrameStats> stats;
    };
    const Case cases[] = {
        {fixture("gfxinfo.txt"), FULL},
        {"Total frames rendered: 1200\r\nJanky frames: 56 (4.67%)\r\n50th percentile: 5ms\r\n90th percentile: 9ms\r\n"
         "95th percentile: 13ms\r\n99th percentile: 32ms\r\n",
         FULL},
        {"50th percentile: 6ms", gfxinfo::FrameStats{0, 0, 0, 6, 0, 0, 0}},
        {"", std::nullopt},
        {"No process found for: com.example.gone", std::nullopt},
        {"Janky frames (old): 12 (1.00%)\n50th frame percentile: 2ms", std::nullopt},
        {"Janky frames: 1 (2.5%)\nJanky frames: 3", gfxinfo::FrameStats{0, 3, 2.5f, 0, 0, 0, 0}},
        {"Janky frames: 3 ()", gfxinfo::FrameStats{0, 3, 0, 0, 0, 0, 0}},
        {"Total frames rendered: abc", gfxinfo::FrameStats{}},
        {"99th percentile: none", gfxinfo::FrameStats{}},
    };
    for (const auto& c : cases) EXPECT_EQ(gfxinfo::parse(c.text), c.stats) << c.text;
}

TEST(Gfxinfo, Summary) {
    EXPECT_EQ(FULL.summary(), "1200 帧 · 掉帧 4.7% · P50 5ms · P90 9ms · P99 32ms");
    EXPECT_EQ(gfxinfo::FrameStats{}.summary(), "还没有帧数据（先让应用动起来）");
}

TEST(Gfxinfo, FocusedPackage) {
    EXPECT_EQ(gfxinfo::focused_package("  mCurrentFocus=Window{4b1e9d2 u0 com.example.app/com.example.app.MainActivity}"),
              "com.example.app");
    EXPECT_EQ(gfxinfo::focused_package("  mCurrentFocus=null"), std::nullopt);
    EXPECT_EQ(gfxinfo::focused_package(""), std::nullopt);
}

class GfxinfoPhone : public session_test::SessionSim {};

TEST_F(GfxinfoPhone, ServiceReportAndAdbFallbackAgree) {
    const std::string package = "com.example.camera";
    auto port = static_cast<uint16_t>(config::get().net_control_port + 6);
    auto from_service = rpc::gfx(host, port, auth::current(), package);
    ASSERT_TRUE(from_service);
    EXPECT_GT(from_service->total, 0u);

    // The performance job asks the service first.
    EXPECT_EQ(gfxinfo::perf_sample(package, phone.serial), from_service);

    // A stale token is refused and followed by the one the phone holds.
    EXPECT_TRUE(rpc::gfx(host, port, std::string("stale"), package));
}

TEST(GfxinfoAdb, TypedPackageWithoutServiceGoesThroughAdbAsOneWord) {
    simtest::SimWorld world;
    auto phone = world.add_phone("", simtest::Kind::Usb, {.apps = 2});
    auto stats = gfxinfo::perf_sample("com.example.camera", phone.serial);
    ASSERT_TRUE(stats);
    EXPECT_EQ(*stats, FULL);

    // A typed text with shell syntax stays one word: nothing runs but dumpsys.
    EXPECT_FALSE(gfxinfo::perf_sample("x; touch /data/local/tmp/owned", phone.serial));
    EXPECT_FALSE(std::filesystem::exists(phone.tmp() / "owned"));
}
