// The real program under X (a private Xvfb) against a simulated phone: a
// screenshot taken from the running desktop (the command palette opened with
// Ctrl+K, "screenshot" typed, Enter) asks the phone for its screen, saves it
// under Pictures/android-vorn and shows it on the preview page; a phone PDF
// named with "--viewer" opens in the viewer window and Page Down steps to
// page 12; the now-playing card floats over the desktop with what the phone
// plays, and its play button reaches the phone's media session. Pixels and
// labels are read back from the window. Screenshots go to
// build/screenshots/.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "base/picture.hpp"
#include "media/shot.hpp"
#include "support/desktop_run.hpp"
#include "support/media_files.hpp"
#include "support/png_bytes.hpp"
// After the program's headers (Xlib's macros).
#include "support/x_screen.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop_test::Desktop;

constexpr const char* SERIAL = "MEDIA01";

// The phone's screen: a magenta upper half over a green lower half, colours
// nothing else on the desktop uses.
constexpr std::array<int, 3> TOP{220, 40, 200}, BOTTOM{40, 200, 80};

std::vector<uint8_t> phone_screen(int w, int h) {
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto& c = y < h / 2 ? TOP : BOTTOM;
            uint8_t* o = &rgba[(size_t(y) * w + x) * 4];
            o[0] = uint8_t(c[0]), o[1] = uint8_t(c[1]), o[2] = uint8_t(c[2]), o[3] = 255;
        }
    return rgba;
}

// Pixels of the window near the colour, and the lowest and highest row
// holding one.
struct Count {
    size_t pixels = 0;
    int first_row = -1, last_row = -1;
};
Count count(const std::vector<uint8_t>& rgba, int w, int h, std::array<int, 3> c) {
    Count n;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (xtest::near(&rgba[(size_t(y) * w + x) * 4], c, 6)) {
                ++n.pixels;
                if (n.first_row < 0) n.first_row = y;
                n.last_row = y;
            }
    return n;
}

// Where the dark band of a simulated PDF page sits, as a fraction of the
// page's height, down the column x between rows y0 and y1 (the simulated
// phone draws a 1240 x 1754 page with page k's band at (2k * h/20) mod
// (h - h/20)); none without a page there. The page's height follows from the
// width of its paper (the page is shown whole, its aspect kept), so a band
// at the very top is found too.
std::optional<double> band_at(const std::vector<uint8_t>& rgba, int w, int x, int y0, int y1) {
    auto paper = [&](int px, int y) { return xtest::near(&rgba[(size_t(y) * w + px) * 4], {250, 250, 250}, 4); };
    int bottom = -1;
    for (int y = y0; y < y1; ++y)
        if (paper(x, y)) bottom = y;
    if (bottom < 0) return std::nullopt;
    int left = x, right = x;
    while (left > 0 && paper(left - 1, bottom)) --left;
    while (right + 1 < w && paper(right + 1, bottom)) ++right;
    const double height = double(right - left + 1) * 1754.0 / 1240.0;
    const int top = int(std::lround(bottom + 1 - height));
    if (height < 100 || top < y0) return std::nullopt;
    // The band is h/20 rows high; a row or two of rounding at the top is not it.
    for (int y = top, run = 0; y <= bottom; ++y) {
        run = paper(x, y) ? 0 : run + 1;
        if (run == 5) return double(y - 4 - top) / height;
    }
    return std::nullopt;
}

}  // namespace

TEST(MediaDesktop, AScreenshotFromThePaletteShowsOnThePreviewPage) {
    desktop_test::Xvfb x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    simtest::SimWorld world;
    auto phone = world.add_phone(SERIAL, simtest::Kind::Usb, {.apps = 2});
    // A small screen, so the whole picture fits the page.
    constexpr int PW = 360, PH = 600;
    ASSERT_TRUE(picture::write_png(phone.state("screen.png"), PW, PH, phone_screen(PW, PH)));
    desktop_test::Home home;
    Desktop d(home, world, x.display());
    ASSERT_TRUE(d.wait_err("[trace] adopt ", 40s)) << d.err();
    ASSERT_TRUE(d.wait_err("[trace] draw view=Desktop", 20s)) << d.err();

    xtest::XConnection xd(x.display());
    auto found = xd.program_window(30s);
    ASSERT_TRUE(found);
    xtest::XScreen screen(xd.get(), *found);
    int w = 0, h = 0;
    auto before = screen.grab(w, h);
    EXPECT_EQ(count(before, w, h, TOP).pixels, 0u) << "the desktop already shows the screenshot's colour";

    // As a user: the palette, the word, Enter.
    screen.hover(w / 2, h / 2);
    screen.chord("Control_L", "k");
    std::this_thread::sleep_for(500ms);
    screen.type("screenshot", "Return");

    ASSERT_TRUE(d.wait_err("[trace] draw view=Preview", 30s)) << d.err();
    // The phone was asked for its screen once: a single screenshot, not the
    // long one that scrolls.
    size_t screencaps = 0;
    for (const auto& call : world.adb_calls(SERIAL))
        screencaps += std::count(call.begin(), call.end(), std::string("screencap"));
    EXPECT_EQ(screencaps, 1u);
    // The file saved is the phone's picture.
    const fs::path folder = home.dir() / "Pictures/android-vorn";
    std::vector<fs::path> saved;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().filename().string().starts_with("shot-")) saved.push_back(e.path());
    ASSERT_EQ(saved.size(), 1u) << folder;
    auto picture = shot::load(saved[0]);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, uint32_t(PW));
    EXPECT_EQ(picture->height, uint32_t(PH));

    // The page shows the picture: both halves, magenta above green.
    Count top, bottom;
    std::vector<uint8_t> now;
    Desktop::wait_for(
        [&] {
            now = screen.grab(w, h);
            top = count(now, w, h, TOP);
            bottom = count(now, w, h, BOTTOM);
            return top.pixels > 0 && bottom.pixels > 0;
        },
        5s);
    screen.save("media-preview.png");
    ASSERT_GT(top.pixels, 0u);
    ASSERT_GT(bottom.pixels, 0u);
    EXPECT_LT(top.last_row, bottom.first_row);
    // The page has room for it, so it is shown at its own size.
    EXPECT_NEAR(double(top.pixels), PW * PH / 2, 2 * PW);
    EXPECT_NEAR(double(bottom.pixels), PW * PH / 2, 2 * PW);

    // Its head line ends in the close button (the small Latin path before it
    // is left to the view tests: OCR misreads its letters). Only the inside
    // of the button is read: OCR takes its outline for strokes.
    const std::string text = screen.read("media-preview-ocr.png", 34, 20, w - 50, 19);
    EXPECT_NE(text.find("关闭"), std::string::npos) << text;

    // "关闭" (the head row's right end, inside the page's 16-pixel padding)
    // drops the preview and goes back to the desktop.
    const size_t desktops = Desktop::occurrences(d.err(), "[trace] draw view=Desktop");
    screen.click(w - 16 - 12, 30);
    EXPECT_TRUE(d.wait_err("[trace] draw view=Desktop", 10s, desktops + 1)) << d.err();
}

TEST(MediaDesktop, APhonePdfOpensInTheViewerWindowAndPagesWithTheKeyboard) {
    desktop_test::Xvfb x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    simtest::SimWorld world;
    auto phone = world.add_phone(SERIAL, simtest::Kind::Usb, {.apps = 2});
    fs::create_directories(phone.sdcard() / "Documents");
    std::ofstream(phone.sdcard() / "Documents/book.pdf", std::ios::binary) << media_test::make_pdf(20);
    desktop_test::Home home;
    Desktop d(home, world, x.display(), {}, {"--viewer", "/sdcard/Documents/book.pdf"});
    ASSERT_TRUE(d.wait_err("[trace] status 查看 book.pdf", 60s)) << d.err();
    auto pages = [&] { return world.log_lines(SERIAL, "pages"); };
    EXPECT_EQ(pages(), (std::vector<std::string>{"/sdcard/Documents/book.pdf 0"}));

    xtest::XConnection xd(x.display());
    auto found = xd.program_window(30s);
    ASSERT_TRUE(found);
    xtest::XScreen screen(xd.get(), *found);
    // The viewer window opens at (220, 120), 820 x 600.
    constexpr int X = 220, Y = 120, W = 820, H = 600;
    int w = 0, h = 0;
    std::optional<double> band;
    Desktop::wait_for(
        [&] {
            auto rgba = screen.grab(w, h);
            return (band = band_at(rgba, w, X + W / 2, Y, Y + H)).has_value();
        },
        10s);
    screen.save("media-viewer-page1.png");
    ASSERT_TRUE(band) << "no page in the viewer window";
    EXPECT_NEAR(*band, 0.0, 0.02);

    // Page Down eleven times, as a user would, each page asked for once.
    screen.hover(X + W / 2, Y + H / 2);
    for (int k = 1; k <= 11; ++k) {
        screen.key("Next");
        const std::string line = "/sdcard/Documents/book.pdf " + std::to_string(k);
        ASSERT_TRUE(Desktop::wait_for(
            [&] {
                auto p = pages();
                return std::find(p.begin(), p.end(), line) != p.end();
            },
            10s))
            << line << " " << testing::PrintToString(pages());
        std::this_thread::sleep_for(150ms);
    }
    EXPECT_EQ(pages().size(), 12u);
    // Page 12's band: 22 twentieths down, wrapped at nineteen.
    Desktop::wait_for(
        [&] {
            auto rgba = screen.grab(w, h);
            band = band_at(rgba, w, X + W / 2, Y, Y + H);
            return band && std::abs(*band - 0.15) < 0.02;
        },
        10s);
    screen.save("media-viewer-page12.png");
    ASSERT_TRUE(band);
    EXPECT_NEAR(*band, 0.15, 0.02);
    // (The footer's "12 / 20" is too small for OCR; the view tests read it.)
}

TEST(MediaDesktop, TheNowPlayingCardShowsWhatThePhonePlaysAndItsKeysReachThePhone) {
    desktop_test::Xvfb x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    simtest::SimWorld world;
    auto phone = world.add_phone(SERIAL, simtest::Kind::Usb, {.apps = 2});
    // Paused, without a lyric or a cover.
    std::ofstream(phone.state("media_session")) << "pkg=com.example.music\ntitle=大海\nartist=小明\ndur=269000\n"
                                                   "pos=61000\nplaying=0\nat_ms=0\n";
    desktop_test::Home home;
    Desktop d(home, world, x.display());
    ASSERT_TRUE(d.wait_err("[trace] adopt ", 40s)) << d.err();

    xtest::XConnection xd(x.display());
    auto found = xd.program_window(30s);
    ASSERT_TRUE(found);
    xtest::XScreen screen(xd.get(), *found);
    // The expanded card without lyrics: 460 x 200, 28 from the right and 100
    // from the bottom of the 1280 x 800 window. Its main play button is the
    // only thing in the slate skin's play colour.
    constexpr int CX = 1280 - 28 - 460, CY = 800 - 100 - 200, CW = 460, CH = 200;
    constexpr std::array<int, 3> PLAY{63, 126, 240};
    int w = 0, h = 0;
    long sx = 0, sy = 0, n = 0;
    Desktop::wait_for(
        [&] {
            auto rgba = screen.grab(w, h);
            sx = sy = n = 0;
            for (int y = CY; y < CY + CH && y < h; ++y)
                for (int x = CX; x < CX + CW && x < w; ++x)
                    if (xtest::near(&rgba[(size_t(y) * w + x) * 4], PLAY, 3)) sx += x, sy += y, ++n;
            return n > 500;
        },
        20s);
    screen.save("media-now-playing.png");
    ASSERT_GT(n, 500) << "no play button where the card should be";
    // Characters the font atlas did not hold yet are added between two frames.
    std::this_thread::sleep_for(1500ms);
    const std::string text = screen.read("media-now-playing-ocr.png", CW, CH, CX, CY);
    // The title (the artist line and the clocks are small: OCR misreads them;
    // the view tests check their texts).
    EXPECT_NE(text.find("大海"), std::string::npos) << text;

    screen.click(int(sx / n), int(sy / n));
    EXPECT_TRUE(Desktop::wait_for(
        [&] {
            auto lines = world.log_lines(SERIAL, "media");
            return std::find(lines.begin(), lines.end(), "dispatch play-pause") != lines.end();
        },
        10s))
        << testing::PrintToString(world.log_lines(SERIAL, "media"));
}

// The phone's album cover is any picture a player app hands over. One of a
// single pixel whose data unpacks to a gigabyte is refused before that data
// is unpacked, one behind a `CgBI` chunk as soon as the chunk is seen, and
// a huge 16-bit one is drawn shrunk as it is decoded: the
// desktop takes about what it takes with a plain cover, well under 300 MB,
// and SIGTERM still ends it at once.
TEST(MediaDesktop, AnAlbumCoverThatUnpacksToAGigabyteIsRefused) {
    desktop_test::Xvfb x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    struct Case {
        const char* what;
        std::string cover;
        bool drawn;
    };
    const Case cases[] = {
        {"a plain cover", media_test::png_of(300, 300, 200, 60, 20), true},
        {"one pixel unpacking to a gigabyte", png_bytes::bomb(1ull << 30), false},
        {"CgBI after IHDR, unpacking to a gigabyte", png_bytes::cgbi_bomb(1ull << 30, 1), false},
        // Shrunk to the card's size row by row as it is decoded.
        {"16 bits a channel, 8192 x 8192", png_bytes::with(8192, 8192, 16, 2, 0, "", uint64_t(8192) * (8192 * 6 + 1)),
         true},
    };
    double plain_mib = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        simtest::SimWorld world;
        auto phone = world.add_phone(SERIAL, simtest::Kind::Usb, {.apps = 2});
        media_test::write_bytes(phone.state("cover.png"), c.cover);
        std::ofstream(phone.state("media_session")) << "pkg=com.example.music\ntitle=大海\nartist=小明\ndur=269000\n"
                                                       "pos=61000\nplaying=1\nat_ms=0\nart=cover.png\n";
        desktop_test::Home home;
        Desktop d(home, world, x.display());
        ASSERT_TRUE(d.wait_err("[trace] cover art " + std::to_string(c.cover.size()) + " bytes", 120s)) << d.err();
        EXPECT_EQ(d.err().find("[trace] cover art " + std::to_string(c.cover.size()) + " bytes, not drawn") ==
                      std::string::npos,
                  c.drawn)
            << d.err();
        const double peak = desktop_test::max_resident_mib(d.pid());
        RecordProperty(c.what, std::to_string(peak));
        EXPECT_LT(peak, 300);
        if (plain_mib == 0) plain_mib = peak;
        else EXPECT_LT(peak, plain_mib + 64) << "with a plain cover: " << plain_mib << " MiB";
        d.signal(SIGTERM);
        auto status = d.wait_exit(2s);
        ASSERT_TRUE(status) << "still running 2 s after SIGTERM\n" << d.err();
        EXPECT_EQ(*status, 0);
    }
}
