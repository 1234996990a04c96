// QR scans and document shots: the media-store and display parsers, QR codes
// read back from the simulated phone's screen, the sheet crop, and whole
// scans and document shots with a stand-in camera and OCR program.

#include "media/scan.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "media/doc.hpp"
#include "link/pair.hpp"
#include "media/scanner.hpp"
#include "support/session_env.hpp"
#include "support/sim_world.hpp"

namespace {

shot::Picture qr_picture(const std::string& text, uint32_t side = 300) {
    auto qr = pair::qr_pixels(text, side);
    return {qr->side, qr->side, qr->rgba};
}

// A dark picture with a bright sheet covering the given rectangle.
shot::Picture desk_with_sheet(uint32_t w, uint32_t h, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    shot::Picture p{w, h, std::vector<uint8_t>(size_t(w) * h * 4, 60)};
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x) std::memset(&p.rgba[(size_t(y) * w + x) * 4], 240, 3);
    return p;
}

// A camera that "takes" the given picture by writing it where asked.
scan::CameraShot camera_of(std::optional<shot::Picture> picture) {
    return [picture](const std::string&, const std::filesystem::path& path) -> Result<std::string> {
        if (!picture) return fail("摄像头没有启动");
        std::ofstream(path, std::ios::binary) << *shot::encode_png(*picture);
        return std::string("ok");
    };
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(ScannerParse, MediaStoreRowsSplitAtTheLastDateColumn) {
    const std::string text =
        "Row: 0 _data=/sdcard/DCIM/Camera/IMG_2.jpg, date_added=1700000200\r\n"
        "Row: 1 _data=/sdcard/DCIM/a, date_added=x/b c.jpg, date_added=+17\n"
        "  Row: 2 _data=/sdcard/DCIM/no-date.jpg  \n"
        "Row: 3 _data=/sdcard/x.jpg, date_added=NULL\n"
        "Row: 4 _data=, date_added=5\n"
        "Row: 5 _id=9\n"
        "No result found.\n"
        "Row: 6 _data=/sdcard/y.jpg, date_added=99999999999999999999\n";
    std::vector<scanner::Photo> want = {{"/sdcard/DCIM/Camera/IMG_2.jpg", 1700000200},
                                        {"/sdcard/DCIM/a, date_added=x/b c.jpg", 17},
                                        {"/sdcard/DCIM/no-date.jpg", 0},
                                        {"/sdcard/x.jpg", 0},
                                        {"/sdcard/y.jpg", 0}};
    EXPECT_EQ(scanner::parse_rows(text), want);
    EXPECT_EQ(scanner::scan_name(want[1]), "17-b c.jpg");
    EXPECT_EQ(scanner::scan_name({"/sdcard/DCIM/", 0}), "scan.jpg");
    EXPECT_EQ(scanner::scan_name({"plain.png", 0}), "plain.png");
}

TEST(ScannerParse, DisplayIdOfTheSessionsVirtualDisplay) {
    struct Case {
        std::string text;
        std::optional<int32_t> id;
    };
    const Case cases[] = {
        {"DisplayViewport{type=INTERNAL, displayId=0} DisplayViewport{type=VIRTUAL, valid=true, "
         "uniqueId='virtual:vorn-main', displayId=7, orientation=0}",
         7},
        {"DisplayViewport{type=VIRTUAL, uniqueId='virtual:other', displayId=3} "
         "DisplayViewport{type=VIRTUAL, uniqueId='vorn-x', displayId=12}",
         12},
        {"DisplayViewport{type=VIRTUAL, uniqueId='vorn-x'} DisplayViewport{type=VIRTUAL, uniqueId='vorn-y', "
         "displayId=4}",
         std::nullopt},
        {"DisplayViewport{type=VIRTUAL, uniqueId='vorn-x', displayId=99999999999} "
         "DisplayViewport{type=VIRTUAL, uniqueId='vorn-y', displayId=5}",
         5},
        {"type=VIRTUAL vorn- displayId=8", 8},
        {"DisplayViewport{type=INTERNAL, uniqueId='vorn-x', displayId=2}", std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(scanner::parse_display_id(c.text), c.id) << c.text;
    EXPECT_EQ(scanner::parse_display_id_digits("123abc"), "123");
    EXPECT_EQ(scanner::parse_display_id_digits("-1"), "");
}

TEST(ScannerOrient, EveryExifOrientationTurnsThePictureUpright) {
    // 2 x 3 picture whose pixels are numbered 0..5 in their red byte.
    shot::Picture p{2, 3, std::vector<uint8_t>(24, 0)};
    for (int i = 0; i < 6; ++i) p.rgba[size_t(i) * 4] = uint8_t(i);
    struct Case {
        int orientation;
        uint32_t w;
        std::vector<int> reds;
    };
    const Case cases[] = {
        {1, 2, {0, 1, 2, 3, 4, 5}}, {2, 2, {1, 0, 3, 2, 5, 4}}, {3, 2, {5, 4, 3, 2, 1, 0}},
        {4, 2, {4, 5, 2, 3, 0, 1}}, {5, 3, {0, 2, 4, 1, 3, 5}}, {6, 3, {4, 2, 0, 5, 3, 1}},
        {7, 3, {5, 3, 1, 4, 2, 0}}, {8, 3, {1, 3, 5, 0, 2, 4}},
    };
    for (auto& c : cases) {
        auto o = scanner::orient(p, c.orientation);
        EXPECT_EQ(o.width, c.w) << c.orientation;
        std::vector<int> reds;
        for (size_t i = 0; i < 6; ++i) reds.push_back(o.rgba[i * 4]);
        EXPECT_EQ(reds, c.reds) << c.orientation;
    }
    // Orientation tag 6 in a little-endian EXIF block of a JPEG head.
    std::string tiff("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0", 26);
    std::string app1 = std::string("Exif\0\0", 6) + tiff;
    std::string jpeg = std::string("\xFF\xD8\xFF\xE1", 4) + char((app1.size() + 2) >> 8) +
                       char((app1.size() + 2) & 0xFF) + app1 + "\xFF\xDA";
    EXPECT_EQ(scanner::exif_orientation(jpeg), 6);
    EXPECT_EQ(scanner::exif_orientation("\x89PNG...."), std::nullopt);
}

TEST(ScanDecode, QrCodeOnThePhoneScreenIsReadBack) {
    simtest::SimWorld world;
    auto phone = world.add_phone("SCAN1");
    auto code = qr_picture("WIFI:S:家里;T:WPA;P:secret;;");
    std::ofstream(phone.state("screen.png"), std::ios::binary) << *shot::encode_png(code);
    auto screen = shot::capture(phone.serial);
    ASSERT_TRUE(screen);
    EXPECT_EQ(scan::decode(*screen), std::vector<std::string>{"WIFI:S:家里;T:WPA;P:secret;;"});
    EXPECT_TRUE(scan::decode(shot::Picture{}).empty());
    EXPECT_TRUE(scan::decode_file("/nonexistent/x.png").empty());
}

TEST(ScanOnce, FirstCodeIsRememberedAndAMissingCodeLeavesTheRecord) {
    session_test::SettingsScope settings;
    auto found = scan_once("", camera_of(qr_picture("https://example.invalid/a")));
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, "https://example.invalid/a");
    EXPECT_EQ(read_file(scan::last_scan_path()), "https://example.invalid/a\n");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::temp_directory_path() / "vorn-scan-gui.png"));

    auto none = scan_once("", camera_of(desk_with_sheet(200, 200, 0, 0, 0, 0)));
    EXPECT_EQ(none.error(), "画面里没有二维码：让码占满画面、光线亮一点");
    EXPECT_EQ(read_file(scan::last_scan_path()), "https://example.invalid/a\n");
    EXPECT_EQ(scan_once("", camera_of(std::nullopt)).error(), "摄像头没有启动");
}

TEST(DocCrop, SheetIsCutWithOneCellOfMargin) {
    struct Case {
        std::string name;
        shot::Picture picture;
        std::optional<std::array<uint32_t, 2>> size;
    };
    const Case cases[] = {
        // Sheet cells 10..29 by 5..24: crop from 36,16 to 128,108.
        {"sheet in the middle", desk_with_sheet(160, 120, 40, 20, 120, 100), std::array<uint32_t, 2>{88, 88}},
        {"sheet at the edge is clipped", desk_with_sheet(160, 120, 0, 0, 100, 120), std::array<uint32_t, 2>{104, 120}},
        {"too small", desk_with_sheet(15, 100, 0, 0, 5, 5), std::nullopt},
        {"all one level", desk_with_sheet(100, 100, 0, 0, 0, 0), std::nullopt},
        {"sheet narrower than a quarter", desk_with_sheet(200, 200, 90, 10, 100, 190), std::nullopt},
    };
    for (auto& c : cases) {
        auto crop = doc::autocrop(c.picture);
        ASSERT_EQ(bool(crop), bool(c.size)) << c.name;
        if (crop) {
            EXPECT_EQ((std::array<uint32_t, 2>{crop->width, crop->height}), *c.size) << c.name;
        }
    }
}

TEST(DocShot, CroppedSheetIsSavedAndReadWithTheFallbackLanguage) {
    session_test::SettingsScope settings;
    // A stand-in OCR program that has no Chinese language data.
    auto bin = settings.home() / "bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "tesseract") << "#!/bin/sh\n"
                                        "case \"$*\" in *chi_sim*) echo 'missing chi_sim' >&2; exit 1;; esac\n"
                                        "printf '  Hello\\n sheet \\n'\n";
    ::chmod((bin / "tesseract").c_str(), 0755);
    std::string old_path = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);

    auto path = settings.home() / "vorn-doc-1.png";
    auto done = doc_shot("", path, camera_of(desk_with_sheet(160, 120, 40, 20, 120, 100)));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, path.string() + "（88x88，已按纸张裁边）\nHello\n sheet");
    auto saved = shot::load(path);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->width, 88u);

    auto whole = doc_shot("", path, camera_of(desk_with_sheet(100, 100, 0, 0, 0, 0)));
    EXPECT_EQ(whole.value_or(""), path.string() + "（100x100，整幅保留）\nHello\n sheet");
    ::setenv("PATH", old_path.c_str(), 1);

    auto bad = doc_shot("", settings.home() / "nowhere/x.png", camera_of(desk_with_sheet(100, 100, 0, 0, 0, 0)));
    EXPECT_TRUE(bad.error().starts_with("存不了 " + (settings.home() / "nowhere/x.png").string() + "：")) << bad.error();
}
