// Screenshots: row signatures, overlap search and stitching on made-up pages,
// then single and long screenshots of the simulated phone's scrolled screen.

#include "media/shot.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "support/session_env.hpp"
#include "support/sim_world.hpp"

namespace {

// A tall page of textured rows: every row has several grey levels across the
// width and differs from its neighbours, like a page of text.
shot::Picture tall_page(uint32_t width, uint32_t height, uint32_t seed = 1) {
    shot::Picture p{width, height, std::vector<uint8_t>(size_t(width) * height * 4, 255)};
    for (uint32_t y = 0; y < height; ++y) {
        uint32_t h = (y + seed) * 2654435761u;
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t strip = x * 16 / width;
            uint8_t v = uint8_t(((h >> (strip % 16 * 2)) & 0xF) * 16);
            std::memset(&p.rgba[(size_t(y) * width + x) * 4], v, 3);
        }
    }
    return p;
}

shot::Picture window(const shot::Picture& page, uint32_t top, uint32_t height) {
    shot::Picture w{page.width, height, {}};
    auto from = page.rgba.begin() + ptrdiff_t(size_t(top) * page.width * 4);
    w.rgba.assign(from, from + ptrdiff_t(size_t(height) * page.width * 4));
    return w;
}

shot::Picture flat(uint32_t width, uint32_t height, uint8_t level) {
    shot::Picture p{width, height, std::vector<uint8_t>(size_t(width) * height * 4, level)};
    return p;
}

}  // namespace

TEST(ShotSignature, EachStripGivesOneNibbleLeftmostHighest) {
    // 48 pixels wide: the last 2 never count, 46 usable split into 16 strips.
    shot::Picture p = flat(48, 1, 0);
    for (uint32_t strip = 0; strip < 16; ++strip)
        for (uint32_t x = strip * 46 / 16; x < (strip + 1) * 46 / 16; ++x)
            std::memset(&p.rgba[x * 4], int(strip * 16 + 5), 3);
    std::memset(&p.rgba[46 * 4], 255, 8);
    EXPECT_EQ(shot::row_signature(p, 0), 0x0123456789ABCDEFull);
    EXPECT_EQ(shot::row_signature(flat(100, 1, 0x3F), 0), 0x3333333333333333ull);
}

TEST(ShotOverlap, FindsTheScrollDistanceAndRefusesWhatCannotBeMatched) {
    const uint32_t w = 200, h = 400;
    auto page = tall_page(w, 3 * h);
    struct Case {
        std::string name;
        shot::Picture a, b;
        std::optional<uint32_t> overlap;
    };
    auto blank_but_rows = [&] {
        auto p = flat(w, h, 255);
        auto lines = window(page, 0, 20);
        std::memcpy(&p.rgba[size_t(100) * w * 4], lines.rgba.data(), lines.rgba.size());
        return p;
    }();
    auto low = tall_page(w, 87);
    Case cases[] = {
        {"scrolled 150 rows", window(page, 0, h), window(page, 150, h), h - 150},
        {"scrolled 1 row", window(page, 10, h), window(page, 11, h), h - 1},
        {"did not move", window(page, 0, h), window(page, 0, h), h},
        {"moved past what can be kept", window(page, 0, h), window(page, h - 40, h), std::nullopt},
        {"other size", window(page, 0, h), window(page, 100, h - 1), std::nullopt},
        {"band below 80 rows", low, low, std::nullopt},
        {"mostly blank", blank_but_rows, window(page, 0, h), std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(shot::overlap_rows(c.a, c.b), c.overlap) << c.name;
}

TEST(ShotOverlap, RowsOffByTwoStripsStillMatchButNotByThree) {
    const uint32_t w = 160, h = 400;
    auto page = tall_page(w, 2 * h);
    for (int changed : {2, 3}) {
        auto a = window(page, 0, h), b = window(page, 100, h);
        // Disturb the leftmost strips of every row of the later page.
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < uint32_t(changed) * 9; ++x) {
                uint8_t* px = &b.rgba[(size_t(y) * w + x) * 4];
                std::memset(px, px[0] ^ 0x80, 3);
            }
        auto overlap = shot::overlap_rows(a, b);
        if (changed == 2) EXPECT_EQ(overlap, h - 100u);
        else EXPECT_FALSE(overlap);
    }
}

TEST(ShotCompose, PagesAreStackedBelowTheirOverlap) {
    auto page = tall_page(8, 100);
    struct Case {
        std::vector<shot::Picture> pages;
        std::vector<uint32_t> overlaps;
        std::optional<shot::Picture> picture;
    };
    Case cases[] = {
        {{window(page, 0, 40), window(page, 30, 40), window(page, 60, 40)}, {10, 10}, window(page, 0, 100)},
        {{window(page, 0, 40), window(page, 0, 40)}, {500}, window(page, 0, 40)},
        {{window(page, 0, 40)}, {}, window(page, 0, 40)},
        {{}, {}, std::nullopt},
        {{window(page, 0, 40), window(page, 0, 41)}, {0}, std::nullopt},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(shot::compose(cases[i].pages, cases[i].overlaps), cases[i].picture) << "case " << i;
}

TEST(ShotCommand, SwipeRunsFromSeventyTwoToFortyPerCentOfTheHeight) {
    EXPECT_EQ(shot::scroll_command(1080, 2400), "input swipe 540 1728 540 960 420");
    EXPECT_EQ(shot::scroll_command(361, 801), "input swipe 180 577 180 320 420");
}

class ShotPhone : public ::testing::Test {
protected:
    session_test::SettingsScope settings;
    simtest::SimWorld world;
    simtest::SimPhone phone = world.add_phone("SHOT1");
    std::string serial = phone.serial;

    void SetUp() override { world.set(serial, "screen_size", "360x800"); }
};

TEST_F(ShotPhone, SingleScreenshotIsSavedAsPngUnderPictures) {
    auto taken = shot::take(serial, false);
    auto dir = settings.home() / "Pictures/android-vorn";
    ASSERT_TRUE(taken.png) << taken.text;
    EXPECT_EQ(std::filesystem::path(taken.path).parent_path(), dir);
    EXPECT_EQ(taken.text, "截图已保存：" + taken.path);
    auto saved = shot::load(taken.path);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->width, 360u);
    EXPECT_EQ(saved->height, 800u);
    EXPECT_EQ(shot::capture(serial), saved);
}

TEST_F(ShotPhone, CaptureFailsOnShortOrUndecodableOutput) {
    for (std::string bytes : {std::string("error: closed"), std::string(200, 'x')}) {
        std::ofstream(phone.state("screen.png"), std::ios::binary) << bytes;
        EXPECT_FALSE(shot::capture(serial)) << bytes;
    }
    EXPECT_EQ(shot::take(serial, false).text, "截图失败：没有抓到画面");
    EXPECT_EQ(shot::take(serial, true).text, "长截图失败：没有抓到画面");
}

TEST_F(ShotPhone, LongScreenshotStitchesTheScrolledPageSeamlessly) {
    // A textured page three screens high, seen through the phone's screen.
    auto page = tall_page(360, 2400, 7);
    std::ofstream(phone.state("screen_page.rgba"), std::ios::binary)
        .write(reinterpret_cast<const char*>(page.rgba.data()), std::streamsize(page.rgba.size()));
    auto result = shot::long_shot(serial, 2);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->pages, 3u);
    EXPECT_EQ(result->unmatched, 0u);
    // Each swipe scrolls 576 - 320 = 256 rows.
    ASSERT_EQ(result->picture.height, 800u + 2 * 256);
    int swipes = 0;
    for (auto& call : world.adb_calls(serial))
        for (auto& word : call) swipes += word == "input swipe 180 576 180 320 420";
    EXPECT_EQ(swipes, 2);
    // The stitched picture is the top of the page itself.
    EXPECT_EQ(result->picture, window(page, 0, 800 + 2 * 256));
}

TEST_F(ShotPhone, PhoneThatDoesNotScrollAddsNoRowsButCountsItsPages) {
    auto still = shot::capture(serial);
    ASSERT_TRUE(still);
    std::ofstream(phone.state("screen.png"), std::ios::binary) << *shot::encode_png(*still);
    auto result = shot::long_shot(serial, 2);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->pages, 3u);
    EXPECT_EQ(result->unmatched, 0u);
    EXPECT_EQ(result->picture, *still);
}
