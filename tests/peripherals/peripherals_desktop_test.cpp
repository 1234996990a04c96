// The real program under a private X server against a simulated phone that
// plays a song with a cover and timed lyrics: with the player docked in the
// phone panel, the peripherals tab shows the song's card with the cover in
// its colours and the lyric line of the phone's position (read back with
// OCR). Screenshots go to build/screenshots/.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/view.hpp"
#include "base/config.hpp"
#include "base/palette.hpp"
#include "base/picture.hpp"
#include "gui/window.hpp"
#include "support/desktop_run.hpp"
#include "support/view_probe.hpp"
// After the program's headers (Xlib's macros).
#include "support/x_screen.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop_test::Desktop;

constexpr const char* SERIAL = "PERIPH01";
// The cover: one orange nothing else on the screen uses.
constexpr std::array<int, 3> ART{232, 118, 28};

struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    long pixels = 0;
};

// Where the window shows the cover's colour.
Box art_box(const std::vector<uint8_t>& rgba, int w, int h) {
    Box b;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (xtest::near(&rgba[(size_t(y) * w + x) * 4], ART, 6)) {
                b.left = std::min(b.left, x), b.right = std::max(b.right, x);
                b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
                ++b.pixels;
            }
    return b;
}

}  // namespace

TEST(PeripheralsDesktop, TheDockedPlayerShowsTheCoverAndTheLyricLine) {
    desktop_test::Xvfb x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    simtest::SimWorld world;
    auto phone = world.add_phone(SERIAL, simtest::Kind::Usb, {.apps = 2});
    // Paused 5 s in: the first of the timed rows is the current one.
    std::ofstream(phone.state("media_session"))
        << "pkg=com.example.music\ntitle=大海\nartist=小明\ndur=269000\npos=5000\nplaying=0\nat_ms=0\nart=cover.png\n"
           "lyric=[00:00.00]海风吹过山岗\\n[04:00.00]夜色慢慢落下\n";
    std::vector<uint8_t> cover(size_t(96) * 96 * 4);
    for (size_t i = 0; i < cover.size(); i += 4)
        cover[i] = uint8_t(ART[0]), cover[i + 1] = uint8_t(ART[1]), cover[i + 2] = uint8_t(ART[2]), cover[i + 3] = 255;
    // The album-art bitmap the phone's media session holds; the feed program
    // writes it out for the desktop.
    ASSERT_TRUE(picture::write_png(phone.state("cover.png"), 96, 96, cover));

    desktop_test::Home home;
    config::change("player.dock", "panel");
    // The aurora skin: grey-white lyric rows on a ground tinted by the cover.
    config::change("player.skin", "aurora");
    config::change("clip.sync", "false");
    Desktop d(home, world, x.display(), {"VORN_VIEW=peripherals"});
    ASSERT_TRUE(d.wait_err("[trace] adopt ", 90s)) << d.err();

    xtest::XConnection xd(x.display());
    auto found = xd.program_window(30s);
    ASSERT_TRUE(found);
    xtest::XScreen screen(xd.get(), *found);
    // The cover is drawn 88 x 88 at the top of the card.
    Box art;
    ASSERT_TRUE(Desktop::wait_for(
        [&] {
            int w = 0, h = 0;
            auto rgba = screen.grab(w, h);
            art = art_box(rgba, w, h);
            return art.pixels > 88 * 88 * 9 / 10;
        },
        90s))
        << "no cover in the tab: " << art.pixels << " pixels\n"
        << d.err();
    screen.save("peripherals-docked-player.png");
    EXPECT_NEAR(art.right - art.left + 1, 88, 3);
    EXPECT_NEAR(art.bottom - art.top + 1, 88, 3);

    // The current lyric row sits in the column right of the cover, under the
    // title and the artist line (the next row follows, smaller and fainter).
    std::string text;
    EXPECT_TRUE(Desktop::wait_for(
        [&] {
            text = screen.read("peripherals-docked-lyric.png", 200, 24, art.right + 20, art.top + 64);
            return text.find("海风") != std::string::npos && text.find("山") != std::string::npos;
        },
        30s))
        << text;
}

// The scanning card's titles are 15-pixel text drawn from the 16-pixel face
// scaled down, where the one stroke of "一" once filled no pixel ("扫　下",
// "拍　张纸"). In the real program, scrolled to the card, the middle
// character of "扫一下" has ink like the characters beside it.
TEST(PeripheralsDesktop, TheScanCardsTitlesDrawTheOneStrokeCharacter) {
    desktop_test::Xvfb x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    simtest::SimWorld world;
    world.add_phone(SERIAL, simtest::Kind::Usb, {.apps = 2});
    for (const char* theme : {"light", "frost"}) {
        SCOPED_TRACE(theme);
        desktop_test::Home home;
        config::change("clip.sync", "false");
        Desktop d(home, world, x.display(), {"VORN_VIEW=peripherals", std::string("VORN_THEME=") + theme});
        ASSERT_TRUE(d.wait_err("[trace] adopt ", 90s)) << d.err();
        xtest::XConnection xd(x.display());
        auto found = xd.program_window(30s);
        ASSERT_TRUE(found);
        xtest::XScreen screen(xd.get(), *found);
        const auto [width, height] = screen.size();

        // The same tab laid out headless for the window's size, scrolled to
        // its end as the real one is below.
        CURRENT_PALETTE = palette_index(theme);
        StartSwitches sw;
        sw.view = "peripherals";
        App app = App::make_default(sw, Clock::now());
        app.viewport = {float(width), float(height)};
        view_probe::Probe probe([&] { return view(app); }, {float(width), float(height)});
        std::optional<gui::Rect> tab;
        view_probe::walk(probe.tree().node(), [&](const gui::Node& n) {
            if (!tab && n.kind == gui::Element::Kind::Scrollable && n.id == "peripherals-tab") tab = n.screen;
        });
        ASSERT_TRUE(tab) << "no peripherals tab";
        const gui::Point over = view_probe::centre(*tab);
        probe.headless().move_to(over);
        for (int i = 0; i < 60; ++i) probe.headless().wheel(-3);
        probe.headless().frame();
        auto title = view_probe::text_rect(probe.tree(), "扫一下");
        CURRENT_PALETTE = 0;
        ASSERT_TRUE(title) << "no scanning card";

        // Turned once the window draws frames, then read when the card's
        // title stands where the headless layout put it ("扫" and "下" have
        // ink there) and two grabs agree (the scroll has settled).
        ASSERT_TRUE(Desktop::wait_for([&] { return d.presented() > 0; }, 30s)) << d.err();
        screen.wheel(int(over.x), int(over.y), 60);
        int w = 0, h = 0;
        std::vector<uint8_t> rgba;
        const int top = int(title->y) - 2, bottom = int(title->y + title->height) + 2;
        auto ink_in = [&](int left, int right) {
            const uint8_t* ground =
                &rgba[(size_t(title->y + title->height / 2) * size_t(w) + size_t(title->x - 6)) * 4];
            int most = 0;
            for (int y = std::max(top, 0); y < std::min(bottom, h); ++y)
                for (int px = left; px < right; ++px) {
                    const uint8_t* c = &rgba[(size_t(y) * size_t(w) + size_t(px)) * 4];
                    most = std::max({most, std::abs(c[0] - ground[0]), std::abs(c[1] - ground[1]), std::abs(c[2] - ground[2])});
                }
            return most;
        };
        const int x0 = int(title->x), cell = int(title->width / 3);
        const bool settled = Desktop::wait_for(
            [&] {
                auto before = screen.grab(w, h);
                rgba = screen.grab(w, h);
                return before == rgba && ink_in(x0 + 1, x0 + cell - 1) > 80 &&
                       ink_in(x0 + 2 * cell + 1, x0 + 3 * cell - 1) > 80;
            },
            30s);
        screen.save(std::string("peripherals-scan-card-") + theme + ".png");
        ASSERT_TRUE(settled) << "the scanning card's title never showed where the layout puts it";
        EXPECT_GT(ink_in(x0 + 1, x0 + cell - 1), 80) << "扫";
        EXPECT_GT(ink_in(x0 + cell + 1, x0 + 2 * cell - 1), 80) << "一";
        EXPECT_GT(ink_in(x0 + 2 * cell + 1, x0 + 3 * cell - 1), 80) << "下";
        d.signal(SIGTERM);
        EXPECT_TRUE(d.wait_exit(20s));
    }
}
