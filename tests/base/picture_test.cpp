// The one decoder of outside pictures: a picture's size is read from its
// header and one over the bound is refused before any pixel is allocated.

#include "base/picture.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "media/shot.hpp"
#include "panel/applist.hpp"
#include "support/media_files.hpp"
#include "support/png_bytes.hpp"

namespace {

std::string png_of(uint32_t width, uint32_t height) { return media_test::png_of(width, height, 200, 200, 200); }

void put_be32(std::string& bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = char(v >> (24 - 8 * i));
}

// A small PNG whose header claims another size: what a hostile app icon of a
// few hundred kilobytes looks like to the size check.
std::string png_claiming(uint32_t width, uint32_t height) {
    std::string bytes = png_of(4, 4);
    put_be32(bytes, 16, width);
    put_be32(bytes, 20, height);
    return bytes;
}

std::string gif_claiming(uint16_t width, uint16_t height) {
    std::string bytes = "GIF89a";
    bytes += char(width & 0xFF), bytes += char(width >> 8), bytes += char(height & 0xFF), bytes += char(height >> 8);
    bytes += std::string("\0\0\0,\0\0\0\0\1\0\1\0\0\2\2D\1\0;", 19);
    return bytes;
}

TEST(PictureDecode, OversizedPicturesAreRefusedFromTheirHeader) {
    struct Case {
        const char* what;
        std::string bytes;
        uint64_t most;
        std::string error;  // empty: decoded
        uint32_t width = 0, height = 0;
    };
    const Case cases[] = {
        {"icon of 16000 x 16000", png_claiming(16000, 16000), picture::ICON_PIXELS,
         "图片有 16000×16000 像素，太大了"},
        {"screenshot bound too", png_claiming(16000, 16000), picture::PICTURE_PIXELS,
         "图片有 16000×16000 像素，太大了"},
        {"a side of 2^31", png_claiming(0x7FFFFFFF, 1), picture::PICTURE_PIXELS, "*"},
        {"GIF of 60000 x 60000", gif_claiming(60000, 60000), picture::ICON_PIXELS, "图片有 60000×60000 像素，太大了"},
        {"icon over its bound", png_of(600, 600), picture::ICON_PIXELS, "图片有 600×600 像素，太大了"},
        {"a picture over the icon bound", png_of(600, 600), picture::PICTURE_PIXELS, "", 600, 600},
        {"icon within", png_of(192, 192), picture::ICON_PIXELS, "", 192, 192},
        {"not a picture", "hello", picture::PICTURE_PIXELS, "*"},
        {"nothing", "", picture::PICTURE_PIXELS, "没有数据"},
    };
    for (const auto& c : cases) {
        auto got = picture::decode(c.bytes, c.most);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << c.what << ": " << got.error();
            EXPECT_EQ(got->width, c.width) << c.what;
            EXPECT_EQ(got->height, c.height) << c.what;
            EXPECT_EQ(got->rgba.size(), size_t(c.width) * c.height * 4) << c.what;
        } else {
            ASSERT_FALSE(got) << c.what;
            if (c.error != "*") {
                EXPECT_EQ(got.error(), c.error) << c.what;
            }
        }
    }
}

long peak_kib() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// A PNG's image data is unpacked no further than its rows: one whose data
// goes on is refused before the memory is taken, and every shape of a good
// one (rows of any depth, interlaced passes, data cut into many chunks)
// still decodes.
TEST(PictureDecode, ImageDataBeyondTheRowsIsRefusedBeforeItIsUnpacked) {
    std::string rgba_rows;  // 3 x 2 RGBA, each row after its filter byte
    for (int y = 0; y < 2; ++y) rgba_rows += '\0' + std::string(12, char(0x40 + y));
    // 5 x 3 grey, interlaced: 22 bytes in its passes, more than the 18 the
    // same picture has without them.
    std::string adam7;
    for (auto [w, h] : {std::pair{1, 1}, {1, 1}, {2, 0}, {1, 1}, {3, 1}, {2, 2}, {5, 1}})
        for (int r = 0; r < h; ++r) adam7 += '\0' + std::string(size_t(w), '\x77');
    struct Case {
        const char* what;
        std::string bytes;
        std::string error;  // empty: decoded
        uint32_t width = 0, height = 0;
    };
    const Case cases[] = {
        {"one pixel unpacking to a gigabyte", png_bytes::bomb(1ull << 30), "图片有 1×1 像素，数据却比这些像素多"},
        {"one byte more than its rows", png_bytes::bomb(1), "图片有 1×1 像素，数据却比这些像素多"},
        {"interlaced, with more data than its passes", png_bytes::with(5, 3, 8, 0, 1, adam7, 3 * 6),
         "图片有 5×3 像素，数据却比这些像素多"},
        {"exactly its rows", png_bytes::bomb(0), "", 1, 1},
        {"RGBA rows cut into chunks of 5 bytes", png_bytes::with(3, 2, 8, 6, 0, rgba_rows, 0, 5), "", 3, 2},
        {"interlaced passes", png_bytes::with(5, 3, 8, 0, 1, adam7), "", 5, 3},
        {"16 bits a channel", png_bytes::with(2, 2, 16, 2, 0, std::string(2 * 13, '\0')), "", 2, 2},
        {"2 bits a pixel", png_bytes::with(7, 1, 2, 0, 0, std::string("\0\x1b\xe4", 3)), "", 7, 1},
        {"rows short of the picture", png_bytes::with(4, 4, 8, 0, 0, std::string("\0\1\2\3\4", 5)), "*"},
    };
    const long before = peak_kib();
    for (const auto& c : cases) {
        auto got = picture::decode(c.bytes, picture::ICON_PIXELS);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << c.what << ": " << got.error();
            EXPECT_EQ(got->width, c.width) << c.what;
            EXPECT_EQ(got->height, c.height) << c.what;
        } else {
            ASSERT_FALSE(got) << c.what;
            if (c.error != "*") {
                EXPECT_EQ(got.error(), c.error) << c.what;
            }
        }
    }
    // The bomb itself is a megabyte; unpacked it would be a gigabyte.
    EXPECT_LT(peak_kib() - before, 64 * 1024);
}

// Every decoding path goes through the check: app icons (the launcher list
// and the lazily decoded ones), screenshots, album art, thumbnails.
TEST(PictureDecode, IconsAndScreenshotsUseTheCheck) {
    const std::string huge = png_claiming(16000, 16000);
    const apps::Icon icon = apps::rounded_icon(huge, apps::DEFAULT_TILE);
    EXPECT_EQ(icon.width(), 32u);  // the plain tile in its place
    EXPECT_FALSE(shot::decode(huge));
    EXPECT_FALSE(shot::decode(png_of(600, 600), picture::ICON_PIXELS));
    auto why = shot::decode_or_why(huge);
    ASSERT_FALSE(why);
    EXPECT_EQ(why.error(), "图片有 16000×16000 像素，太大了");
    EXPECT_EQ(apps::rounded_icon(png_of(64, 64), apps::DEFAULT_TILE).width(), 64u);
}

}  // namespace
