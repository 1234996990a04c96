// The standby page, its rasteriser and the clock atlas with its manifest.

#include "base/picture.hpp"
#include "streams/standby.hpp"

#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "support/session_sim.hpp"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::vector<uint8_t> pixel(const standby::Image& p, uint32_t x, uint32_t y) {
    const uint8_t* px = &p.rgba[(size_t(y) * p.width + x) * 4];
    return {px[0], px[1], px[2], px[3]};
}

TEST(StandbyBlend, Rule) {
    struct Case {
        int32_t x, y;
        float alpha;
        std::vector<uint8_t> result;
    };
    const uint32_t colour = standby::rgb(255, 100, 0);
    for (auto c : {Case{0, 0, 1.0f, {255, 100, 0, 255}}, Case{0, 0, 3.0f, {255, 100, 0, 255}},
                   Case{0, 0, 0.5f, {128, 50, 0, 255}}, Case{0, 0, 0.0f, {0, 0, 0, 7}},
                   Case{0, 0, -1.0f, {0, 0, 0, 7}}, Case{-1, 0, 1.0f, {0, 0, 0, 7}}, Case{1, 0, 1.0f, {0, 0, 0, 7}},
                   Case{0, 1, 1.0f, {0, 0, 0, 7}}}) {
        standby::Image p{1, 1, {0, 0, 0, 7}};
        standby::blend(p, c.x, c.y, colour, c.alpha);
        EXPECT_EQ(p.rgba, c.result) << c.x << "," << c.y << " a=" << c.alpha;
    }
}

TEST(StandbyPage, SizeAndShapesWithoutAFont) {
    auto p = standby::page(100, 100, nullptr, nullptr);
    ASSERT_EQ(p.width, 320u);
    ASSERT_EQ(p.height, 480u);
    EXPECT_EQ(standby::page(320, 480, nullptr, nullptr).rgba, p.rgba);
    // u = 0.8, origin (96, 163.2): the phone outline's left edge runs at x = 96 + 8u.
    EXPECT_EQ(pixel(p, uint32_t(96 + 8 * 0.8f), uint32_t(163.2f + 50 * 0.8f)), (std::vector<uint8_t>{255, 189, 31, 255}));
    EXPECT_EQ(pixel(p, 5, 5), (std::vector<uint8_t>{0, 0, 0, 255}));
    // The monitor's screen is filled inside its outline.
    EXPECT_EQ(pixel(p, uint32_t(96 + 109 * 0.8f), uint32_t(163.2f + 48 * 0.8f)), (std::vector<uint8_t>{24, 18, 3, 255}));
    // A clock without a font draws nothing more.
    auto clock = standby::Clock::of(2024, 3, 1, 5, 9, 5, 7);
    EXPECT_EQ(standby::page(320, 480, &clock, nullptr).rgba, p.rgba);
}

TEST(StandbyPage, ClockTexts) {
    auto c = standby::Clock::of(2024, 3, 1, 0, 9, 5, 7);
    EXPECT_EQ(c.date, "2024 年 3 月 1 日 星期日");
    EXPECT_EQ(c.time, "09:05:07");
    EXPECT_EQ(standby::Clock::of(2024, 12, 31, 6, 23, 59, 59).date, "2024 年 12 月 31 日 星期六");
}

TEST(StandbyPage, TextIsDrawnWithTheFont) {
    auto font = standby::font();
    ASSERT_TRUE(font) << "the CJK font is installed by setup";
    EXPECT_EQ(standby::text_width(*font, "", 40, 5), 0);
    float one = standby::text_width(*font, "8", 40, 5);
    EXPECT_GT(one, 0);
    EXPECT_FLOAT_EQ(standby::text_width(*font, "888", 40, 5), 3 * one + 10);
    auto clock = standby::Clock::of(2024, 3, 1, 5, 9, 5, 7);
    auto plain = standby::page(1080, 2400, nullptr, &*font);
    auto timed = standby::page(1080, 2400, &clock, &*font);
    ASSERT_EQ(plain.width, 1080u);
    EXPECT_NE(plain.rgba, standby::page(1080, 2400, nullptr, nullptr).rgba) << "the title lines are drawn";
    // The time's baseline lies at Y0 + 0.398 H; the seconds are drawn in the accent colour.
    const uint32_t base = uint32_t(0.34f * 2400 + 0.248f * 1080 + 0.398f * 2400);
    int accent = 0, changed = 0;
    for (uint32_t y = base - 60; y < base; ++y)
        for (uint32_t x = 0; x < 1080; ++x) {
            changed += pixel(timed, x, y) != pixel(plain, x, y);
            accent += pixel(timed, x, y) == std::vector<uint8_t>{255, 189, 31, 255};
        }
    EXPECT_GT(changed, 1000);
    EXPECT_GT(accent, 50);
}

TEST(StandbyAtlas, ManifestHeaders) {
    struct Case {
        uint32_t w, h;
        std::vector<std::string> header;
    };
    const Case cases[] = {
        {1080, 2400,
         {"version=1", "date_baseline=1816", "time_baseline=2039", "date_track=4", "date_color=168,148,106",
          "rule=92,3,128,95,15,24", "rule_y=1803", "dash=12,8", "dot=9", "time_track=3", "time_gap=17",
          "time_color=247,241,223", "second_color=255,189,31"}},
        {720, 1600,
         {"version=1", "date_baseline=1211", "time_baseline=1359", "date_track=3", "date_color=168,148,106",
          "rule=61,2,128,95,15,16", "rule_y=1202", "dash=8,5", "dot=6", "time_track=2", "time_gap=12",
          "time_color=247,241,223", "second_color=255,189,31"}},
    };
    for (const auto& c : cases) {
        auto a = standby::clock_atlas(c.w, c.h, nullptr);
        EXPECT_EQ(lines_of(a.manifest), c.header) << c.w;
        EXPECT_EQ(a.manifest.back(), '\n');
    }
}

TEST(StandbyAtlas, WithoutAFontTransparentAndFullSize) {
    auto a = standby::clock_atlas(1080, 2400, nullptr);
    EXPECT_EQ(a.picture.width, 1648u);
    EXPECT_EQ(a.picture.height, 322u);
    EXPECT_TRUE(std::all_of(a.picture.rgba.begin(), a.picture.rgba.end(), [](uint8_t b) { return b == 0; }));
    auto small = standby::clock_atlas(100, 100, nullptr);
    auto floor = standby::clock_atlas(320, 480, nullptr);
    EXPECT_EQ(small.manifest, floor.manifest);
    EXPECT_EQ(small.picture.rgba, floor.picture.rgba);
}

TEST(StandbyAtlas, RowsWithTheFont) {
    auto font = standby::font();
    ASSERT_TRUE(font);
    auto a = standby::clock_atlas(1080, 2400, &*font);
    auto lines = lines_of(a.manifest);
    ASSERT_EQ(lines.size(), 16u);
    struct Row {
        const char* start;
        size_t cells;
    };
    const Row rows[] = {{"big=0,184,149;0:0:", 11}, {"small=184,86,69;0:0:", 10}, {"date=269,52,42;0:0:", 34}};
    for (size_t i = 0; i < 3; ++i) {
        const auto& line = lines[13 + i];
        EXPECT_EQ(line.rfind(rows[i].start, 0), 0u) << line;
        EXPECT_EQ(size_t(std::count(line.begin(), line.end(), ';')), rows[i].cells) << line;
    }
    // The colon cell has two colons right after its semicolon.
    EXPECT_NE(lines[13].find(";::"), std::string::npos);
    EXPECT_NE(lines[15].find(";星:"), std::string::npos);
    // Drawn pixels are opaque in the glyph colour scaled by coverage; the rest transparent.
    size_t opaque = 0;
    for (size_t i = 0; i < a.picture.rgba.size(); i += 4) {
        uint8_t alpha = a.picture.rgba[i + 3];
        ASSERT_TRUE(alpha == 0 || alpha == 255);
        if (alpha == 0) {
            ASSERT_EQ(a.picture.rgba[i], 0);
            continue;
        }
        ++opaque;
        ASSERT_LE(a.picture.rgba[i], 242);
        ASSERT_LE(a.picture.rgba[i + 1], 245);
    }
    EXPECT_GT(opaque, 1000u);
}

TEST(StandbyPng, EncodesRgba) {
    auto png = picture::encode_png(2, 1, {1, 2, 3, 255, 4, 5, 6, 255});
    ASSERT_TRUE(png);
    EXPECT_EQ(png->substr(1, 3), "PNG");
    EXPECT_FALSE(picture::encode_png(2, 2, {1, 2, 3, 4}));
}

using StandbySim = session_test::SessionSim;

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(StandbySim, PageAtlasAndManifestReachThePhone) {
    ASSERT_TRUE(standby::overlay(phone.serial));
    EXPECT_FALSE(standby::overlay_up()) << "the phone runs the clock itself";
    EXPECT_EQ(adb::trim(state("standby")),
              "clock /data/local/tmp/vorn-standby.png /data/local/tmp/vorn-clock.png /data/local/tmp/vorn-clock.txt");
    auto size = adb::physical_size(phone.serial);
    ASSERT_TRUE(size);
    EXPECT_EQ(slurp(phone.tmp() / "vorn-clock.txt"), standby::clock_atlas(size->first, size->second).manifest);
    EXPECT_EQ(slurp(phone.tmp() / "vorn-standby.png").substr(1, 3), "PNG");
    EXPECT_EQ(slurp(phone.tmp() / "vorn-clock.png").substr(1, 3), "PNG");
    auto dir = standby::local_dir();
    ASSERT_TRUE(dir);
    EXPECT_EQ(std::filesystem::status(*dir).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);

    standby::take_down(phone.serial);
    EXPECT_EQ(adb::trim(state("standby")), "off");
}

TEST_F(StandbySim, WithoutTheClockCommandTheClockIsDrawnIn) {
    world.set(phone.serial, "knob:malformed", "control:standby-clock");
    ASSERT_TRUE(standby::overlay(phone.serial));
    EXPECT_TRUE(standby::overlay_up());
    EXPECT_EQ(adb::trim(state("standby")), "page /data/local/tmp/vorn-standby.png");
    standby::overlay_off();
    EXPECT_FALSE(standby::overlay_up());
}

}  // namespace
