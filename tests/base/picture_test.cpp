// The one decoder of outside pictures: a picture's size is read from its
// header and one over the bound is refused before any pixel is allocated.

#include "base/picture.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "media/player.hpp"
#include "media/shot.hpp"
#include "media/ui/pictures.hpp"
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

// ---- what a decode costs ------------------------------------------------------------

long statm_kib(int field) {
    std::ifstream in("/proc/self/statm");
    long pages[2] = {0, 0};
    in >> pages[0] >> pages[1];
    return pages[field] * (::sysconf(_SC_PAGESIZE) / 1024);
}

struct Measured {
    int status = -1;  // what `work` returned; -1 when it did not end by itself
    double peak_mib = 0;
};

// `work` run in a child of its own, so the largest resident size the kernel
// counts for it is that work's (over what the test process already held),
// under an address-space ceiling so a decoder that reaches for gigabytes
// fails instead of taking the machine.
Measured in_child(const std::function<int()>& work) {
    const long resident = statm_kib(1);
    const long address_space = statm_kib(0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        rlimit cap{};
        cap.rlim_cur = cap.rlim_max = rlim_t(address_space + (1536L << 10)) * 1024;
        ::setrlimit(RLIMIT_AS, &cap);
        ::_exit(work());
    }
    Measured m;
    int status = 0;
    rusage u{};
    if (pid < 0 || ::wait4(pid, &status, 0, &u) != pid) return m;
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    m.peak_mib = double(u.ru_maxrss - resident) / 1024.0;
    return m;
}

// A JPEG of 16 x 16 noise whose frame header then claims another size: a
// file of a few hundred bytes for a picture of any size.
std::string jpeg_claiming(uint16_t width, uint16_t height, bool progressive) {
    std::vector<uint8_t> rgb(16 * 16 * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 37 + 11);
    tjhandle tj = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, rgb.data(), 16, 0, 16, TJPF_RGB, &jpeg, &size, TJSAMP_420, 80,
                progressive ? TJFLAG_PROGRESSIVE : 0);
    std::string out(reinterpret_cast<char*>(jpeg), size);
    tjFree(jpeg);
    tjDestroy(tj);
    const size_t sof = out.find(progressive ? "\xff\xc2" : "\xff\xc0");
    if (sof == std::string::npos) return {};
    out[sof + 5] = char(height >> 8), out[sof + 6] = char(height);
    out[sof + 7] = char(width >> 8), out[sof + 8] = char(width);
    return out;
}

// A PNG of any size whose rows are all zeros, 16 bits a channel when `deep`.
std::string zero_png(uint32_t width, uint32_t height, bool deep, char color = 0) {
    const uint64_t channels = color == 2 ? 3 : color == 6 ? 4 : 1;
    return png_bytes::with(width, height, deep ? 16 : 8, color, 0, "",
                           uint64_t(height) * (width * channels * (deep ? 2 : 1) + 1));
}

// Formats a phone never sends are refused before any decoder reads them:
// a few bytes of Radiance header cost a float per channel of the picture it
// claims.
TEST(PictureDecode, FormatsAPhoneNeverSendsAreRefusedUnread) {
    const std::string refused = "不是手机发来的图片格式";
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"Radiance HDR", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 16 +X 16\n" + std::string(16 * 16 * 4, '\x80')},
        {"Photoshop", std::string("8BPS\0\1\0\0\0\0\0\0\0\3\0\0\0\x10\0\0\0\x10\0\x08\0\3", 26) + std::string(2048, '\0')},
        {"binary PNM", "P6\n16 16\n255\n" + std::string(16 * 16 * 3, '\x40')},
        {"Softimage PIC", std::string("\x53\x80\xf6\x34", 4) + std::string(88, 'x') + "PICT" +
                              std::string("\0\x10\0\x10", 4) + std::string(512, '\0')},
        {"Targa", std::string("\0\0\2\0\0\0\0\0\0\0\0\0\x10\0\x10\0\x18\0", 18) + std::string(16 * 16 * 3, '\x30')},
    };
    for (const auto& c : cases) {
        auto got = picture::decode(c.bytes, picture::PICTURE_PIXELS);
        ASSERT_FALSE(got) << c.what << " decoded";
        EXPECT_EQ(got.error(), refused) << c.what;
        EXPECT_FALSE(picture::header_size(c.bytes)) << c.what;
    }
    // The one that cost gigabytes: its header alone, for a screen-sized
    // picture, is refused in no memory at all.
    const std::string hdr = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 8192 +X 8192\n";
    auto m = in_child([&] { return picture::decode(hdr, picture::PICTURE_PIXELS).error() == refused ? 0 : 1; });
    EXPECT_EQ(m.status, 0);
    EXPECT_LT(m.peak_mib, 16);
}

// Image data without its zlib header (a `CgBI` chunk, wherever it stands) is
// refused before anything is unpacked: its data below unpacks to 256 MB, in
// a way that reads as a short, harmless stream to whoever skips two bytes.
TEST(PictureDecode, CgbiImageDataIsRefusedWhereverItsChunkStands) {
    const size_t chunk_count = png_bytes::chunks_of(png_bytes::cgbi_bomb(0, 0)).size();
    for (size_t at = 0; at < chunk_count; ++at) {
        SCOPED_TRACE("CgBI before chunk " + std::to_string(at));
        const std::string bomb = png_bytes::cgbi_bomb(256ull << 20, at);
        auto m = in_child([&] {
            auto got = picture::decode(bomb, picture::ICON_PIXELS);
            return !got && got.error() == "不支持 CgBI 格式的 PNG" ? 0 : 1;
        });
        EXPECT_EQ(m.status, 0);
        EXPECT_LT(m.peak_mib, 16);
    }
}

// What each use of pictures asks of the decoder, and what a hostile picture
// costs it: refused with a clear reason, or decoded to what the use draws in
// little more memory than the picture returned (PNG rows are cut to 8 bits
// and shrunk one by one, JPEGs decoded scaled down).
TEST(PictureDecode, EachUseHoldsLittleMoreThanThePictureItReturns) {
    const std::string deep_10000 = zero_png(10000, 10000, true);
    const std::string deep_8192 = zero_png(8192, 8192, true, 2);
    ASSERT_LT(deep_10000.size(), 1u << 20);
    const auto viewer = [](const std::string& bytes) { return mediaui::screen_picture(bytes, mediaui::PAGE_SIDE); };
    struct Case {
        const char* what;
        std::function<Result<std::pair<int, int>>()> decode;
        std::string error;  // empty: decoded to `width` x `height`
        int width = 0, height = 0;
        double most_mib = 0;
    };
    auto size_of = [](auto got) -> Result<std::pair<int, int>> {
        if (!got) return fail(got.error());
        return std::pair{int(got->width), int(got->height)};
    };
    const Case cases[] = {
        {"16-bit 10000 x 10000 in the viewer", [&] { return size_of(viewer(deep_10000)); }, "", 4096, 4096, 112},
        {"16-bit 8192 x 8192 as a screenshot",
         [&] { return size_of(shot::decode_or_why(deep_8192, picture::SCREEN_PIXELS)); },
         "图片有 8192×8192 像素，太大了"},
        {"16-bit 8192 x 8192 as a photo to scan",
         [&] { return size_of(shot::decode_or_why(deep_8192, picture::PICTURE_PIXELS, picture::SCREEN_SIDE)); }, "",
         4096, 4096, 112},
        {"16-bit 8192 x 8192 as album art", [&] { return size_of(mediaui::screen_picture(deep_8192, mediaui::ART_SIDE)); },
         "", 256, 256, 16},
        {"its colour", [&]() -> Result<std::pair<int, int>> {
             if (!player::dominant(deep_8192)) return fail("no colour");
             return std::pair{1, 1};
         }, "", 1, 1, 16},
        {"a JPEG of 8192 x 8192 in a few hundred bytes, in the viewer",
         [&] { return size_of(viewer(jpeg_claiming(8192, 8192, false))); }, "", 4096, 4096, 112},
        {"the same as a thumbnail",
         [&] { return size_of(shot::decode_or_why(jpeg_claiming(8192, 8192, false), picture::PICTURE_PIXELS, 256)); },
         "", 256, 256, 16},
        {"a progressive JPEG of 8192 x 8192, kept whole before its first row",
         [&] { return size_of(viewer(jpeg_claiming(8192, 8192, true))); }, "图片有 8192×8192 像素，太大了"},
        {"a GIF of 8192 x 8192", [&] { return size_of(viewer(gif_claiming(8192, 8192))); },
         "图片有 8192×8192 像素，太大了"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The outcome in the test process; the memory in a child.
        auto got = c.decode();
        if (c.error.empty()) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(got->first, c.width);
            EXPECT_EQ(got->second, c.height);
            auto m = in_child([&] { return c.decode() ? 0 : 1; });
            EXPECT_EQ(m.status, 0);
            EXPECT_LT(m.peak_mib, c.most_mib);
            RecordProperty(c.what, std::to_string(m.peak_mib));
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), c.error);
        }
    }
}

// A picture shrunk as it is decoded is the picture decoded whole and shrunk:
// every row and column lands in the output pixel it belongs to, at any
// ratio, and the JPEG scales of the decoder keep to the use's side.
TEST(PictureDecode, ShrinkingWhileDecodingIsShrinkingTheWhole) {
    struct Case {
        uint32_t width, height, side;
    };
    const Case cases[] = {{300, 200, 64}, {257, 1031, 100}, {640, 480, 639}, {5, 900, 7}, {1000, 3, 999}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " to " + std::to_string(c.side));
        std::string rows;
        for (uint32_t y = 0; y < c.height; ++y) {
            rows += '\0';
            for (uint32_t x = 0; x < c.width * 4; ++x) rows += char((x * 131 + y * 71) ^ (x * y));
        }
        const std::string png = png_bytes::with(c.width, c.height, 8, 6, 0, rows);
        auto whole = picture::decode(png, picture::PICTURE_PIXELS);
        auto shrunk = picture::decode(png, picture::PICTURE_PIXELS, c.side);
        ASSERT_TRUE(whole && shrunk) << (whole ? shrunk.error() : whole.error());
        auto expected = picture::shrink(std::move(whole.value()), c.side);
        EXPECT_EQ(shrunk->width, expected.width);
        EXPECT_EQ(shrunk->height, expected.height);
        EXPECT_LE(std::max(shrunk->width, shrunk->height), c.side);
        EXPECT_TRUE(shrunk->rgba == expected.rgba);
    }
    // A JPEG is scaled by the decoder (1/2, 1/4, 1/8) to the largest of its
    // scales within the side; past 1/8 the rest is shrunk.
    for (auto [side, width] : {std::pair{4096u, 4096u}, {2048u, 2048u}, {1500u, 1024u}, {100u, 100u}}) {
        auto got = picture::decode(jpeg_claiming(8192, 8192, false), picture::PICTURE_PIXELS, side);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->width, width);
    }
}

// Icons received encoded are decoded by their own worker: the view that asks
// first gets nothing (and draws the tile colour), never waiting for a decode.
TEST(IconWorker, DecodesOffTheAskingThreadAndCountsWhatItFinished) {
    struct Case {
        const char* what;
        std::string bytes;
        uint32_t width;  // 0: no pixels
    };
    const Case cases[] = {
        {"a plain icon", png_of(48, 48), 48},
        {"the CgBI bomb", png_bytes::cgbi_bomb(64ull << 20, 1), 0},
        {"bytes that are no picture", "hello", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const apps::Icon icon = apps::Icon::from_encoded(c.bytes);
        const uint64_t before = apps::icons_decoded();
        EXPECT_FALSE(apps::decoded_icon(icon));
        std::shared_ptr<const apps::Icon> got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!(got = apps::decoded_icon(icon)) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(got);
        EXPECT_GT(apps::icons_decoded(), before);
        EXPECT_EQ(got->width(), c.width);
        EXPECT_EQ(got->decoded(), c.width != 0);
        // The rounded one is a request of its own: the plain tile for no picture.
        std::shared_ptr<const apps::Icon> rounded;
        while (!(rounded = apps::decoded_icon(icon, apps::DEFAULT_TILE)) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(rounded);
        EXPECT_EQ(rounded->width(), c.width ? c.width : 32u);
    }
}

}  // namespace
