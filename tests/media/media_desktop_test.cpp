// The real program under X (a private Xvfb) against a simulated phone: a
// screenshot taken from the running desktop (the command palette opened with
// Ctrl+K, "screenshot" typed, Enter) asks the phone for its screen, saves it
// under Pictures/android-vorn and shows it on the preview page, whose
// pixels and path line are read back from the window. Screenshots go to
// build/screenshots/.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "media/shot.hpp"
#include "support/desktop_run.hpp"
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

}  // namespace

TEST(MediaDesktop, AScreenshotFromThePaletteShowsOnThePreviewPage) {
    desktop_test::Xvfb x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    simtest::SimWorld world;
    auto phone = world.add_phone(SERIAL, simtest::Kind::Usb, {.apps = 2});
    // A small screen, so the whole picture fits the page.
    constexpr int PW = 360, PH = 600;
    ASSERT_TRUE(gui::write_png(phone.state("screen.png").string(), PW, PH, phone_screen(PW, PH)));
    desktop_test::Home home;
    Desktop d(home, world, x.display());
    ASSERT_TRUE(d.wait_err("[trace] adopt ", 40s)) << d.err();
    ASSERT_TRUE(d.wait_err("[trace] draw view=Desktop", 20s)) << d.err();

    Display* xd = XOpenDisplay(x.display().c_str());
    ASSERT_NE(xd, nullptr);
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    std::optional<Window> found;
    ASSERT_TRUE(Desktop::wait_for(
        [&] { return (found = xtest::find_window(xd, DefaultRootWindow(xd))).has_value(); }, 30s));
    xtest::XScreen screen(xd, *found);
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

    // Its head line: the saved file's name and the close button.
    const std::string text = screen.read("media-preview-ocr.png", w, 56);
    EXPECT_NE(text.find("关闭"), std::string::npos) << text;
    EXPECT_NE(text.find("shot-"), std::string::npos) << text;

    // "关闭" (the head row's right end, inside the page's 16-pixel padding)
    // drops the preview and goes back to the desktop.
    const size_t desktops = Desktop::occurrences(d.err(), "[trace] draw view=Desktop");
    screen.click(w - 16 - 12, 30);
    EXPECT_TRUE(d.wait_err("[trace] draw view=Desktop", 10s, desktops + 1)) << d.err();
    XCloseDisplay(xd);
}
