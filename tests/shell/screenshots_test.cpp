// Pictures of the desktop shell in every theme, written to build/screenshots/
// (the desktop, an app window showing a phone picture, the launcher, the
// palette, the power menu and the pairing page), with pixels sampled where
// the colours are known.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/task.hpp"
#include "app/view.hpp"
#include "gui/testing.hpp"
#include "link/pair.hpp"
#include "support/session_env.hpp"

namespace {

using gui::Color;

struct Pixels {
    std::vector<uint8_t> rgba;
    int width;
    Color at(float x, float y) const {
        size_t i = (static_cast<size_t>(y) * width + static_cast<size_t>(x)) * 4;
        return {rgba[i] / 255.0f, rgba[i + 1] / 255.0f, rgba[i + 2] / 255.0f, 1};
    }
    size_t count(Color c) const {
        size_t n = 0;
        for (size_t i = 0; i + 3 < rgba.size(); i += 4)
            if (rgba[i] == uint8_t(c.r * 255) && rgba[i + 1] == uint8_t(c.g * 255) && rgba[i + 2] == uint8_t(c.b * 255)) ++n;
        return n;
    }
};

Color over(Color base, Color c) {
    return {base.r + (c.r - base.r) * c.a, base.g + (c.g - base.g) * c.a, base.b + (c.b - base.b) * c.a, 1};
}

::testing::AssertionResult near(Color got, Color want, float tolerance) {
    float d = std::max({std::abs(got.r - want.r), std::abs(got.g - want.g), std::abs(got.b - want.b)});
    if (d <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << got.r * 255 << ", " << got.g * 255 << ", " << got.b * 255
                                         << ") want (" << want.r * 255 << ", " << want.g * 255 << ", " << want.b * 255 << ")";
}

apps::AppEntry entry(int i) {
    apps::AppEntry e;
    e.component = "com.app" + std::to_string(i) + "/.Main";
    static const char* LABELS[] = {"微信", "支付宝", "地图", "相机", "音乐", "日历", "天气", "设置", "时钟", "文件", "邮件", "浏览器"};
    e.label = LABELS[i % 12];
    e.system = i % 4 == 0 ? std::optional<bool>(true) : std::nullopt;
    // A solid icon of its own colour: red for the first app.
    std::vector<uint8_t> px(32 * 32 * 4);
    for (size_t k = 0; k < px.size(); k += 4) {
        px[k] = i == 0 ? 255 : uint8_t(40 + i * 17);
        px[k + 1] = i == 0 ? 0 : uint8_t(200 - i * 9);
        px[k + 2] = i == 0 ? 0 : 120;
        px[k + 3] = 255;
    }
    e.icon = apps::Icon::from_rgba(32, 32, std::move(px));
    return e;
}

}  // namespace

TEST(ShellScreenshots, EveryPageInEveryTheme) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display (DISPLAY unset): the screenshots need Xvfb";
    session_test::SettingsScope scope;
    const std::string dir = std::string(VORN_BINARY_DIR) + "/screenshots";
    std::filesystem::create_directories(dir);
    const float W = 1280, H = 800;
    auto shots = gui::testing::Screenshots::open({W, H});
    ASSERT_TRUE(shots.ok()) << shots.error();

    App app = App::make_default(StartSwitches{}, Clock::now());
    for (int i = 0; i < 12; ++i) app.apps.push_back(entry(i));
    app.apps[0].launches = 9;  // first on the desktop
    app.status = "正在打开 微信";
    app.phone_status = "87";
    app.clock_text = "09:05";
    app.serial = "R58M";
    app.fps = 30;

    const Color frame_colour{200 / 255.0f, 40 / 255.0f, 90 / 255.0f, 1};
    std::vector<uint8_t> frame(108 * 240 * 4);
    for (size_t k = 0; k < frame.size(); k += 4) {
        frame[k] = 200;
        frame[k + 1] = 40;
        frame[k + 2] = 90;
        frame[k + 3] = 255;
    }
    const auto picture = gui::ImageHandle::from_rgba(108, 240, frame);
    auto qr = pair::qr_pixels("WIFI:T:ADB;S:vorn-1234;P:567890;;", 160);
    ASSERT_TRUE(qr);

    for (size_t theme = 0; theme < THEME_PALETTES.size(); ++theme) {
        CURRENT_PALETTE = theme;
        const ThemePalette& p = current_palette();
        SCOPED_TRACE(p.name);
        const float tol = (p.frosted ? 8.0f : 4.0f) / 255;
        auto take = [&](const char* page, const App& a) {
            const std::string path = dir + "/" + page + "-" + p.name + ".png";
            auto shot = (*shots)->take([&] { return view(a); }, path);
            EXPECT_TRUE(shot.ok()) << shot.error();
            EXPECT_GT(std::filesystem::file_size(path), 1000u);
            return Pixels{shot.ok() ? *shot : std::vector<uint8_t>(size_t(W * H * 4)), int(W)};
        };

        // The desktop: the header bar and the first tile's icon.
        App desk = app;
        Pixels d = take("desktop", desk);
        EXPECT_TRUE(near(d.at(1276, 2), p.frosted ? p.bar : over(p.backdrop_top, p.bar), tol)) << "header bar";
        EXPECT_TRUE(near(d.at(84, 102), {1, 0, 0, 1}, 2.0f / 255)) << "first tile's icon";

        // An app window showing the phone's picture, the title bar above it.
        App win = app;
        (void)win.open_window(0, compat::Orientation::Landscape, apps::Screen{std::nullopt, 3, 12});
        win.frames[3] = picture;
        Pixels w = take("window", win);
        EXPECT_TRUE(near(w.at(420, 332), frame_colour, 2.0f / 255)) << "window body";
        EXPECT_TRUE(near(w.at(400, 112), p.title_bar, 2.0f / 255)) << "title bar";

        // The launcher card over its scrim.
        App launcher = app;
        launcher.launcher_open = true;
        Pixels l = take("launcher", launcher);
        EXPECT_TRUE(near(l.at(100, 400), over(d.at(100, 400), p.scrim), tol)) << "launcher backdrop";
        EXPECT_TRUE(near(l.at(280, 400), over(over(d.at(280, 400), p.scrim), p.surface), tol + 9.0f / 255)) << "launcher card";

        // The palette card; beside it the desktop shows through untouched.
        App palette = app;
        palette.palette = std::string();
        Pixels q = take("palette", palette);
        EXPECT_TRUE(near(q.at(385, 300), over(d.at(385, 300), p.surface), tol + 9.0f / 255)) << "palette card";
        EXPECT_TRUE(near(q.at(100, 700), d.at(100, 700), 2.0f / 255)) << "beside the palette";

        // The power menu card under the header's power button.
        App power = app;
        power.power_menu_open = true;
        Pixels m = take("power-menu", power);
        EXPECT_TRUE(near(m.at(1012, 60), p.backdrop_top, 2.0f / 255)) << "power menu card";

        // The pairing page with its QR code on a white plate.
        App pairing = app;
        pairing.view = View::Pairing;
        pairing.pairing_qr = pair::PairingTicket{"WIFI:T:ADB;S:vorn-1234;P:567890;;", "vorn-1234", "567890"};
        pairing.pairing_qr_image = gui::ImageHandle::from_rgba(int(qr->side), int(qr->side), qr->rgba);
        Pixels g = take("pairing", pairing);
        EXPECT_GT(g.count({1, 1, 1, 1}), 12000u) << "QR plate";
    }
    CURRENT_PALETTE = 0;
}
