// Pictures of the desktop shell in every theme, written to build/screenshots/
// (the desktop, an app window showing a phone picture, the launcher, the
// palette, the power menu and the pairing page), with pixels sampled where
// the colours are known.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <filesystem>

#include <fmt/format.h>

#include "app/task.hpp"
#include "clipboard/clipboard_log.hpp"
#include "media/ui/view_viewer.hpp"
#include "media/viewer.hpp"
#include "app/view.hpp"
#include "gui/testing.hpp"
#include "gui/theme.hpp"
#include "settings/settings_schema.hpp"
#include "support/seen_pixels.hpp"
#include "support/view_probe.hpp"
#include "link/devices.hpp"
#include "link/pair.hpp"
#include "gui/node.hpp"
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

namespace {

// A screenshot with the view's tree laid out the same way, so the checks
// below find their places from the tree, not by hand.
struct Shot : seen::Picture {
    gui::Element tree;
};

// Screenshots at 1280 × 800 under the frost theme's saved settings, written
// to build/screenshots/.
struct Camera {
    static constexpr float W = 1280, H = 800;
    session_test::SettingsScope scope{"[ui]\ntheme = \"frost\"\n"};
    std::string dir = [] {
        const std::string d = std::string(VORN_BINARY_DIR) + "/screenshots";
        std::filesystem::create_directories(d);
        return d;
    }();
    Result<std::unique_ptr<gui::testing::Screenshots>> shots = gui::testing::Screenshots::open({W, H});
};

bool no_display() {
    const char* display = std::getenv("DISPLAY");
    return !display || !*display;
}

// The view's screenshot (written to `path`) and its tree laid out headless
// at the same size.
Shot shoot(gui::testing::Screenshots& shots, const std::string& path, const std::function<gui::Element()>& v,
           gui::Size size) {
    Shot s;
    auto shot = shots.take(v, path);
    EXPECT_TRUE(shot.ok()) << shot.error();
    s.width = int(size.width), s.height = int(size.height);
    s.rgba = shot.ok() ? *shot : std::vector<uint8_t>(size_t(s.width) * size_t(s.height) * 4);
    // The headless layout has an ImGui context of its own: the window's is
    // made current again after it.
    ImGuiContext* window_context = ImGui::GetCurrentContext();
    {
        view_probe::Probe probe(v, size);
        s.tree = probe.tree();
    }
    ImGui::SetCurrentContext(window_context);
    return s;
}

void walk_with_parent(const gui::Node& n, const gui::Node* parent,
                      const std::function<void(const gui::Node&, const gui::Node*)>& f) {
    f(n, parent);
    for (const auto& c : n.children) walk_with_parent(c.node(), &n, f);
}

std::vector<gui::Rect> canvases(const gui::Element& tree, float side) {
    std::vector<gui::Rect> out;
    view_probe::walk(tree.node(), [&](const gui::Node& n) {
        if (n.kind == gui::Element::Kind::Canvas && std::abs(n.screen.width - side) < 0.5f &&
            std::abs(n.screen.height - side) < 0.5f)
            out.push_back(n.screen);
    });
    return out;
}

// The element drawing exactly this text or icon and the one holding it.
std::optional<std::pair<gui::Rect, gui::Rect>> text_and_holder(const gui::Element& tree, const std::string& content,
                                                               float size) {
    std::optional<std::pair<gui::Rect, gui::Rect>> found;
    walk_with_parent(tree.node(), nullptr, [&](const gui::Node& n, const gui::Node* parent) {
        if (!found && parent && n.kind == gui::Element::Kind::Text && n.content == content && n.text_size == size)
            found = std::pair{n.screen, parent->screen};
    });
    return found;
}

std::string utf8_of(uint32_t c) {
    return std::string{char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
}

}  // namespace

// What the eye sees in every theme: the gauges' text and tracks stand out
// from their card, the switch that is off shows, a filled pill's label
// reads on the accent, the settings tab icons sit level with their titles,
// the settings sheet hides what lies behind it and names the theme in
// effect, and the panel's cards keep clear of its scroll bar. Text and marks are held to the contrast
// ratios of the web accessibility guidelines: 4.5:1 for body text, 3:1 for
// large text and for marks; a chart's track (a faint guide, white at a few
// percent on the dark themes) only has to show.
TEST(ShellScreenshots, EveryThemeIsReadableAndLinedUp) {
    if (no_display()) GTEST_SKIP() << "no X display (DISPLAY unset): the screenshots need Xvfb";
    Camera camera;
    ASSERT_TRUE(camera.shots.ok()) << camera.shots.error();
    const std::string& dir = camera.dir;
    auto& shots = camera.shots;
    const float W = Camera::W, H = Camera::H;

    auto started = [](const char* view) {
        StartSwitches sw;
        if (view) sw.view = view;
        App a = App::make_default(sw, Clock::now());
        for (int i = 0; i < 12; ++i) a.apps.push_back(entry(i));
        a.serial = "R58M";
        return a;
    };

    for (size_t theme = 0; theme < THEME_PALETTES.size(); ++theme) {
        CURRENT_PALETTE = theme;
        const ThemePalette& p = current_palette();
        SCOPED_TRACE(p.name);
        auto take = [&](const std::string& page, const std::function<gui::Element()>& v) {
            return shoot(**shots, dir + "/" + page + "-" + p.name + ".png", v, {W, H});
        };

        // The hardware monitor's dials (0 % before the first sample) and the
        // speaker's gauge at 40 %: the centre text reads, the track shows,
        // the value arc stands out.
        App monitor = started("monitor");
        Shot m = take("monitor", [&] { return view(monitor); });
        const auto dials = canvases(m.tree, 78);
        EXPECT_EQ(dials.size(), 3u) << "the monitor's three dials";
        App periph = started("panel");
        periph.panel_tab = 5;
        periph.pc_volume = 40;
        Shot ph = take("panel-peripherals", [&] { return view(periph); });
        const auto speaker = canvases(ph.tree, 96);
        EXPECT_EQ(speaker.size(), 1u) << "the speaker's gauge";
        for (const auto& g : dials)
            for (const auto& fault : seen::gauge_faults(m, g, 6, false)) ADD_FAILURE() << "monitor dial: " << fault;
        for (const auto& g : speaker)
            for (const auto& fault : seen::gauge_faults(ph, g, 11, true)) ADD_FAILURE() << "speaker gauge: " << fault;

        // The panel's scrolling tabs: every card ends left of the bar.
        App guard = started("panel");
        guard.panel_tab = 6;
        Shot gd = take("panel-guard", [&] { return view(guard); });
        for (const Shot* s : {&ph, &gd}) {
            view_probe::walk(s->tree.node(), [&](const gui::Node& n) {
                if (n.kind != gui::Element::Kind::Scrollable || n.scrollbar_width < 10 ||
                    n.direction == gui::Direction::Horizontal)
                    return;
                if (n.content_size.height <= n.screen.height) return;
                const float bar = n.screen.x + n.screen.width - n.scrollbar_width;
                // The cards and buttons: what has a look of its own.
                view_probe::walk(n.children[0].node(), [&](const gui::Node& c) {
                    const bool drawn = c.kind == gui::Element::Kind::Button || !c.style.backgrounds.empty() ||
                                       c.style.border.width > 0;
                    if (!drawn || c.screen.y > n.screen.y + n.screen.height || c.screen.y + c.screen.height < n.screen.y)
                        return;
                    EXPECT_LE(c.screen.x + c.screen.width, bar + 0.5f) << n.key << ": under the scroll bar";
                });
            });
        }

        // A filled pill's label on the accent.
        Shot pl = take("pill", [] {
            gui::Element e = gui::container(gui::pill("重装", false, Message(msg::Noop{})));
            e.width(gui::fill()).height(gui::fill()).center();
            return gui::surface(e);
        });
        // The label's ink against the accent is held to 4.5:1; the pixels
        // of its 13-pixel strokes, smoothed at their edges, come out a little
        // under the ink's own ratio (4.46 for 5.25 on the light theme), so
        // they are held to 4:1 (light text on yellow was 1.5:1).
        std::optional<Color> ink;
        view_probe::walk(pl.tree.node(), [&](const gui::Node& n) {
            if (n.kind == gui::Element::Kind::Text && n.content == "重装") ink = n.text_color;
        });
        if (auto label = view_probe::text_rect(pl.tree, "重装"); label && ink) {
            EXPECT_GE(contrast_ratio(*ink, p.accent), 4.5f) << "filled pill's ink";
            EXPECT_GE(pl.seen_contrast(*label), 4.0f) << "filled pill's label as drawn";
        } else {
            ADD_FAILURE() << "no pill";
        }

        // An app window, as it opens and maximized: the title bar's controls
        // are level (the middles of their marks on the same row) and show
        // on the bar.
        for (const bool maximized : {false, true}) {
            SCOPED_TRACE(maximized ? "maximized" : "as opened");
            App win = started(nullptr);
            (void)win.open_window(0, compat::Orientation::Landscape, apps::Screen{std::nullopt, 3, 12});
            win.windows.back().maximized = maximized;
            Shot w = take(maximized ? "window-controls-maximized" : "window-controls", [&] { return view(win); });
            const auto rotate = view_probe::rect_of(w.tree, view_probe::sends<msg::RotateWindow>());
            const auto minimize = view_probe::rect_of(w.tree, view_probe::sends<msg::MinimizeWindow>());
            const auto maximize = view_probe::rect_of(w.tree, view_probe::sends<msg::ToggleMaximize>());
            const auto full = view_probe::rect_of(w.tree, view_probe::sends<msg::ToggleWindowFullscreen>());
            const auto close = view_probe::rect_of(w.tree, view_probe::sends<msg::CloseAppWindow>());
            ASSERT_TRUE(rotate && minimize && maximize && full && close);
            const char* square = maximized ? "▣" : "□";
            for (const auto& [r, what] : {std::pair{*rotate, "横"}, {*minimize, "—"}, {*maximize, square},
                                          {*full, "fullscreen"}, {*close, "×"}}) {
                EXPECT_NEAR(w.ink_middle(r), w.ink_middle(*maximize), 1.5f) << what << " against " << square;
                EXPECT_GE(w.seen_contrast(r), 3.0f) << what;
            }
        }

        // The desktop: a system app's shield badge holds its glyph inside
        // its 1-pixel border, as much room above it as below. The ink is
        // looked for over the badge's whole height (a glyph reaching into
        // or past the border shows there) in the columns clear of the
        // rounded corners, where the icon under the badge shows.
        Shot d = take("desktop-badge", [&] { return view(started(nullptr)); });
        if (auto badge = text_and_holder(d.tree, utf8_of(0xE15C), 11)) {
            const gui::Rect b = badge->second;
            const float corner = 5;
            auto rows = d.ink_rows({b.x + corner, b.y, b.width - 2 * corner, b.height});
            ASSERT_TRUE(rows) << "no shield in the badge";
            const float above = float(rows->first) - (b.y + 1), below = (b.y + b.height - 2) - float(rows->second);
            EXPECT_GE(above, 0.0f) << "the shield reaches into the badge's top edge";
            EXPECT_GE(below, 0.0f) << "the shield reaches into the badge's bottom edge";
            EXPECT_NEAR(above, below, 1.0f) << "the shield is not centred in its badge";
        } else {
            ADD_FAILURE() << "no badge on the desktop";
        }

        // The settings sheet on its first tab, over a desktop with tiles and
        // over an empty one: the switch that is off shows, the tab icons sit
        // level with their titles, nothing behind shows through, and "配色"
        // marks the theme the window paints with.
        App settings = started("settings");
        settings.settings_tab = 0;
        Shot st = take("settings-looks", [&] { return view(settings); });
        App bare = settings;
        bare.apps.clear();
        Shot sb = take("settings-looks-bare", [&] { return view(bare); });
        std::optional<gui::Rect> sheet;
        view_probe::walk(st.tree.node(), [&](const gui::Node& n) {
            if (!sheet && n.kind == gui::Element::Kind::MouseArea && std::abs(n.screen.width - 860) < 0.5f) sheet = n.screen;
        });
        if (auto sw = view_probe::rect_of(st.tree, view_probe::sends<msg::SettingToggle>([](const auto& m) { return m.key == "ui.debug"; }))) {
            // The switch is the 40 × 22 track at the row's right end.
            const gui::Rect track{sw->x + sw->width - 12 - 40, sw->y + (sw->height - 22) / 2, 40, 22};
            const Color row_ground = st.at(int(track.x) - 6, int(track.y + 11));
            const Color track_colour = st.at(int(track.x + track.width - 6), int(track.y + 11));
            const Color knob = st.at(int(track.x + 11), int(track.y + 11));
            EXPECT_GE(contrast_ratio(knob, track_colour), 3.0f) << "knob on its track";
            EXPECT_GE(std::max(contrast_ratio(track_colour, row_ground), contrast_ratio(knob, row_ground)), 3.0f)
                << "the switch on the sheet";
        } else {
            ADD_FAILURE() << "no 调试日志 row";
        }
        for (const SettingsTab& tab : SETTINGS_TABS) {
            auto title = text_and_holder(st.tree, std::string(tab.title), 14);
            auto glyph = text_and_holder(st.tree, utf8_of(tab.icon), 16);
            if (!title || !glyph) {
                ADD_FAILURE() << "no tab " << tab.title;
                continue;
            }
            const gui::Rect row{glyph->first.x, glyph->second.y, 16, glyph->second.height};
            const gui::Rect words{title->first.x, glyph->second.y, title->first.width, glyph->second.height};
            EXPECT_NEAR(st.ink_middle(row), st.ink_middle(words), 1.5f) << tab.title << ": icon against its title";
        }
        if (sheet) {
            int differ = 0;
            for (int y = int(sheet->y) + 20; y < int(sheet->y + sheet->height) - 20; y += 3)
                for (int x = int(sheet->x) + 20; x < int(sheet->x + sheet->width) - 20; x += 3)
                    differ += st.at(x, y) != sb.at(x, y);
            EXPECT_EQ(differ, 0) << "the desktop shows through the settings sheet";
        } else {
            ADD_FAILURE() << "no settings sheet";
        }
        const bool saved = theme == 0;
        EXPECT_EQ(view_probe::shows(st.tree, "本次运行由 VORN_THEME 指定；已保存的是「磨砂透明」"), !saved);
        // The theme in effect is the one choice drawn unlike the others.
        std::map<std::string, std::optional<Color>> looks;
        view_probe::walk(st.tree.node(), [&](const gui::Node& n) {
            if (n.kind != gui::Element::Kind::Text || n.text_size != 13) return;
            for (const ThemePalette& other : THEME_PALETTES)
                if (n.content == other.label) looks[n.content] = n.text_color;
        });
        std::vector<std::string> lit;
        for (const auto& [name, colour] : looks)
            if (colour != looks[THEME_PALETTES[(theme + 1) % THEME_PALETTES.size()].label] &&
                colour != looks[THEME_PALETTES[(theme + 2) % THEME_PALETTES.size()].label])
                lit.push_back(name);
        // (On the saved theme itself the sheet lights the saved value as
        // the settings tests check; here it is the theme the window runs in.)
        if (!saved) {
            EXPECT_EQ(lit, std::vector<std::string>{std::string(p.label)}) << "the theme in effect is the one marked";
        }
    }
    CURRENT_PALETTE = 0;
}

namespace {

// The visible part of a node: its rectangle cut by every scrolling area
// above it; nothing when it lies outside them.
void walk_visible(const gui::Node& n, gui::Rect clip, const std::function<void(const gui::Node&, gui::Rect)>& f) {
    const float x0 = std::max(clip.x, n.screen.x), y0 = std::max(clip.y, n.screen.y);
    const float x1 = std::min(clip.x + clip.width, n.screen.x + n.screen.width),
                y1 = std::min(clip.y + clip.height, n.screen.y + n.screen.height);
    if (x1 <= x0 || y1 <= y0) return;
    const gui::Rect seen{x0, y0, x1 - x0, y1 - y0};
    f(n, seen);
    const gui::Rect inner = n.kind == gui::Element::Kind::Scrollable ? seen : clip;
    for (const auto& c : n.children) walk_visible(c.node(), inner, f);
}

}  // namespace

namespace {

// The desktop of a phone with a dozen apps.
App desk_with_apps() {
    App a = App::make_default(StartSwitches{}, Clock::now());
    for (int i = 0; i < 12; ++i) a.apps.push_back(entry(i));
    a.serial = "R58M";
    return a;
}

// One look at a page: its picture, the tree the frame drew (laid out as it
// was drawn, scrolled as it was) and the marks its canvases named.
struct Look : seen::Picture {
    gui::Element tree;
    std::vector<gui::DrawnMark> marks;
};

Look look_at(gui::testing::Screenshots& shots, const std::string& path, const std::function<gui::Element()>& v) {
    Look s;
    gui::Element last;
    auto shot = shots.take([&] { return last = v(); }, path);
    EXPECT_TRUE(shot.ok()) << shot.error();
    s.width = int(Camera::W), s.height = int(Camera::H);
    s.rgba = shot.ok() ? *shot : std::vector<uint8_t>(size_t(s.width) * size_t(s.height) * 4);
    s.tree = last;
    s.marks = shots.ui().drawn_marks();
    return s;
}

// The page at the top and, for every area that scrolls down, scrolled on
// by most of its height at a time until its end showed: every part of
// every page is looked at.
std::vector<Look> every_part(gui::testing::Screenshots& shots, const std::string& path,
                             const std::function<gui::Element()>& v) {
    std::vector<Look> looks{look_at(shots, path + ".png", v)};
    std::vector<std::pair<std::string, std::pair<float, float>>> areas;  // id, (box height, content height)
    view_probe::walk(looks[0].tree.node(), [&](const gui::Node& n) {
        if (n.kind == gui::Element::Kind::Scrollable && n.direction != gui::Direction::Horizontal && !n.id.empty() &&
            n.content_size.height > n.screen.height + 1)
            areas.push_back({n.id, {n.screen.height, n.content_size.height}});
    });
    for (const auto& [id, extent] : areas) {
        const auto [box, content] = extent;
        int k = 1;
        for (float y = box - 40; y - (box - 40) < content - box; y += box - 40, ++k) {
            shots.ui().scroll_y_to(id, std::min(y, content - box));
            looks.push_back(look_at(shots, path + "-" + id + "-" + std::to_string(k) + ".png", v));
        }
        shots.ui().scroll_y_to(id, 0);
    }
    return looks;
}

// The nodes that show whole inside every scrolling area above them, with
// their parents.
void walk_shown(const gui::Node& n, const gui::Node* parent, gui::Rect clip,
                const std::function<void(const gui::Node&, const gui::Node*)>& f) {
    const gui::Rect r = n.screen;
    const bool whole = r.x >= clip.x - 0.5f && r.y >= clip.y - 0.5f && r.x + r.width <= clip.x + clip.width + 0.5f &&
                       r.y + r.height <= clip.y + clip.height + 0.5f;
    if (whole) f(n, parent);
    const gui::Rect inner = n.kind == gui::Element::Kind::Scrollable ? clip.intersect(r) : clip;
    for (const auto& c : n.children) walk_shown(c.node(), &n, inner, f);
}

// The pixel standing out the most from `ground` in the area.
float strongest(const seen::Picture& s, gui::Rect r, Rgba ground) {
    float best = 1;
    for (int y = int(std::floor(r.y)); y < int(std::ceil(r.y + r.height)); ++y)
        for (int x = int(std::floor(r.x)); x < int(std::ceil(r.x + r.width)); ++x)
            best = std::max(best, contrast_ratio(s.at(x, y), ground));
    return best;
}

// The outline of a box against what lies just outside it: the pixels
// across its top edge in the middle, against the colour most pixels of the
// bands above and below it have.
float outline_contrast(const seen::Picture& s, gui::Rect r) {
    std::map<uint32_t, int> count;
    for (float y : {r.y - 5, r.y - 4, r.y - 3, r.y + r.height + 2, r.y + r.height + 3, r.y + r.height + 4})
        for (int x = int(r.x + 6); x < int(r.x + r.width - 6); ++x) {
            const Rgba c = s.at(x, int(y));
            ++count[uint32_t(c.r * 255 + 0.5f) << 16 | uint32_t(c.g * 255 + 0.5f) << 8 | uint32_t(c.b * 255 + 0.5f)];
        }
    if (count.empty()) return 21;
    const uint32_t most = std::max_element(count.begin(), count.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    const Rgba outside{float(most >> 16) / 255, float((most >> 8) & 255) / 255, float(most & 255) / 255, 1};
    return strongest(s, {r.x + r.width / 2 - 3, r.y - 1, 6, 3}, outside);
}

// What shows badly on one look: tracks (the empty parts of meters, gauges,
// segment bars and lines, and of sliders) and slider knobs under 3:1
// against what they sit on, field and card-button outlines under 3:1, a
// field's placeholder under 4.5:1 against the field.
std::vector<std::string> mark_faults(const Look& s) {
    std::vector<std::string> out;
    auto say = [&](const std::string& what, gui::Rect r, float ratio, float least) {
        if (ratio < least)
            out.push_back(fmt::format("{} at {:.0f},{:.0f} {:.0f}x{:.0f}: {:.2f}:1", what, r.x, r.y, r.width, r.height, ratio));
    };
    for (const auto& m : s.marks)
        say("track", {m.ink.x, m.ink.y, 1, 1}, contrast_ratio(s.at(int(m.ink.x), int(m.ink.y)), s.at(int(m.ground.x), int(m.ground.y))), 3);
    walk_shown(s.tree.node(), nullptr, {0, 0, Camera::W, Camera::H}, [&](const gui::Node& n, const gui::Node* parent) {
        const gui::Rect r = n.screen;
        switch (n.kind) {
        case gui::Element::Kind::Slider: {
            const float t = n.slider_max > n.slider_min ? (n.slider_value - n.slider_min) / (n.slider_max - n.slider_min) : 0;
            const float knob = gui::SLIDER_KNOB, kx = r.x + knob / 2 + (r.width - knob) * t, cy = r.y + r.height / 2;
            const Rgba card = s.ground(r);
            if (r.x + r.width - (kx + knob / 2) >= 8)
                say("slider track", r, contrast_ratio(s.at(int(r.x + r.width - 4), int(cy)), card), 3);
            // The knob above the track, against the card.
            say("slider knob", r, strongest(s, {kx - 3, cy - knob / 2, 6, knob / 2 - 3}, card), 3);
            break;
        }
        case gui::Element::Kind::TextInput: {
            // Its own outline, or the box it sits in (the search field's).
            std::optional<gui::Rect> edged;
            if (n.input_style && n.input_style->box.border.width > 0) edged = r;
            else if (!n.input_style) edged = r;  // the toolkit's own look
            else
                // The smallest outlined box around it (the search field's).
                view_probe::walk(s.tree.node(), [&](const gui::Node& b) {
                    const gui::Rect o = b.screen;
                    if (b.kind == gui::Element::Kind::Container && b.style.border.width > 0 && o.x <= r.x && o.y <= r.y &&
                        o.x + o.width >= r.x + r.width && o.y + o.height >= r.y + r.height && o.height <= r.height + 40 &&
                        (!edged || o.height < edged->height))
                        edged = o;
                });
            if (!edged) {
                out.push_back(fmt::format("field \"{}\" without an outline", n.placeholder));
                break;
            }
            say("field outline \"" + n.placeholder + "\"", *edged, outline_contrast(s, *edged), 3);
            if (n.content.empty() && !n.placeholder.empty()) {
                const gui::Rect inside{r.x + n.padding.left, r.y + 2, r.width - n.padding.left - n.padding.right, r.height - 4};
                say("placeholder \"" + n.placeholder + "\"", inside, strongest(s, inside, s.ground(inside)), 4.5f);
            }
            break;
        }
        case gui::Element::Kind::Button: {
            if (!n.button_style) break;
            const gui::Style look = n.button_style(gui::Status::Active);
            if (look.border.width <= 0) break;
            say("button outline", r, outline_contrast(s, r), 3);
            break;
        }
        default: break;
        }
    });
    return out;
}

}  // namespace

// Small muted text (captions, tab labels, history lines) reaches 4.5:1 on
// the surface it stands on, and every meter, bar and slider track shows at
// 3:1 against the card around it, on every page of the panel and of the
// settings, in every theme. The text is judged by its own colour laid over
// the ground seen under it; a bar by its drawn end against the ground above it.
TEST(ShellScreenshots, MutedTextAndTracksReadOnEveryPage) {
    if (no_display()) GTEST_SKIP() << "no X display (DISPLAY unset): the screenshots need Xvfb";
    Camera camera;
    ASSERT_TRUE(camera.shots.ok()) << camera.shots.error();
    const std::string& dir = camera.dir;
    auto& shots = camera.shots;
    const float W = Camera::W, H = Camera::H;

    App base = desk_with_apps();
    base.pc_volume = 40;
    for (int i = 0; i < 4; ++i)
        base.clip_log.push_back({"剪贴板里的第 " + std::to_string(i + 1) + " 段文字", 1700000000u + uint64_t(i), i == 0,
                                 i % 2 ? clipboard_log::Source::Phone : clipboard_log::Source::Pc});
    struct Page {
        std::string name;
        std::function<void(App&)> set;
    };
    std::vector<Page> pages;
    for (uint8_t tab = 0; tab < 8; ++tab)
        pages.push_back({"panel-" + std::to_string(tab), [tab](App& a) { a.panel_tab = tab; }});
    for (uint8_t tab = 0; tab < SETTINGS_TABS.size(); ++tab)
        pages.push_back({"settings-" + std::to_string(tab), [tab](App& a) {
                             a.view = View::Settings;
                             a.settings_tab = tab;
                         }});

    for (size_t theme = 0; theme < THEME_PALETTES.size(); ++theme) {
        CURRENT_PALETTE = theme;
        const ThemePalette& p = current_palette();
        SCOPED_TRACE(p.name);
        for (const Page& page : pages) {
            SCOPED_TRACE(page.name);
            App a = base;
            page.set(a);
            int muted = 0;
            for (const Look& s : every_part(**shots, dir + "/read-" + page.name + "-" + p.name, [&] { return view(a); })) {
            const gui::Element& tree = s.tree;

            // The settings sheet lies over a dimmed desktop: what is behind
            // the scrim is not read.
            gui::Rect region{0, 0, W, H};
            if (a.view == View::Settings)
                view_probe::walk(tree.node(), [&](const gui::Node& n) {
                    if (n.kind == gui::Element::Kind::MouseArea && std::abs(n.screen.width - 860) < 0.5f) region = n.screen;
                });
            walk_visible(tree.node(), region, [&](const gui::Node& n, gui::Rect r) {
                if (n.kind == gui::Element::Kind::Text && n.text_color && *n.text_color == p.muted && r.height >= 6) {
                    ++muted;
                    const Rgba ground = s.ground(r);
                    const float ratio = contrast_ratio(painted_over(ground, p.muted), ground);
                    EXPECT_GE(ratio, 4.5f) << "muted text \"" << n.content << "\" at " << r.x << "," << r.y;
                    // And as drawn: small strokes smoothed at their edges
                    // come out fainter than their colour.
                    EXPECT_GE(strongest(s, r, ground), 4.5f)
                        << "muted text \"" << n.content << "\" as drawn at " << r.x << "," << r.y;
                    return;
                }
                const bool bar = (n.kind == gui::Element::Kind::Container && !n.style.backgrounds.empty() &&
                                  n.screen.height >= 3 && n.screen.height <= 10 && n.screen.width >= 30);
                const bool slider = n.kind == gui::Element::Kind::Slider;
                if (!(bar || slider) || r.width < n.screen.width || r.height < n.screen.height) return;
                const float mid = n.screen.y + n.screen.height / 2;
                const Rgba drawn = s.at(int(n.screen.x + n.screen.width - 6), int(mid));
                const Rgba ground = slider ? s.ground(n.screen) : s.ground({n.screen.x, n.screen.y - 8, n.screen.width, 6});
                EXPECT_GE(contrast_ratio(drawn, ground), 3.0f)
                    << (slider ? "slider track" : "bar") << " at " << n.screen.x << "," << n.screen.y << " "
                    << n.screen.width << "x" << n.screen.height;
            });
            }
            if (page.name == "settings-0" || page.name == "panel-3") EXPECT_GT(muted, 0) << "no muted text found";
        }

        // The document viewer's zoom signs are marks of the size of the title
        // bar's square and stand out from their chip at 3:1.
        viewer::Viewer doc;
        doc.name = "x.pdf";
        doc.info.kind = viewer::PDF;
        doc.info.pages = 3;
        const std::map<uint64_t, gui::ImageHandle> none;
        auto body = [&] {
            gui::Element e = gui::container(mediaui::viewer_body(&doc, "", none));
            e.width(gui::fill()).height(gui::fill()).style(gui::style::immersive_backdrop());
            return e;
        };
        const Shot vs = shoot(**shots, dir + "/read-viewer-" + std::string(p.name) + ".png", body, {W, H});
        const gui::Element& tree = vs.tree;
        for (const auto action : {viewer::Action::ZoomIn, viewer::Action::ZoomOut}) {
            const bool plus = action == viewer::Action::ZoomIn;
            auto chip = view_probe::rect_of(tree, view_probe::sends<msg::ViewerCommand>([&](const auto& m) { return m.action == action; }));
            ASSERT_TRUE(chip) << (plus ? "no +" : "no −");
            // Inside the chip's edge.
            const gui::Rect inner{chip->x + 3, chip->y + 3, chip->width - 6, chip->height - 6};
            EXPECT_GE(vs.seen_contrast(inner), 3.0f) << (plus ? "+" : "−");
            auto rows = vs.ink_rows(inner);
            ASSERT_TRUE(rows) << (plus ? "no ink in +" : "no ink in −");
            if (plus) EXPECT_GE(rows->second - rows->first + 1, 9) << "the + is a dot";
        }
    }
    CURRENT_PALETTE = 0;
}


// Every track, meter (its empty part included), slider track and knob,
// field outline and placeholder, and outlined button shows on every part
// of every page and tab in every theme: the canvases name where their
// tracks showed, the tree where the rest was drawn, and the pixels are read
// there. The pages are scrolled through, so what lies below the fold is
// read too.
TEST(ShellScreenshots, EveryMarkShowsOnEveryPage) {
    if (no_display()) GTEST_SKIP() << "no X display (DISPLAY unset): the screenshots need Xvfb";
    Camera camera;
    ASSERT_TRUE(camera.shots.ok()) << camera.shots.error();
    auto& shots = **camera.shots;

    App base = desk_with_apps();
    base.pc_volume = 100;  // the knob at the end of its track
    base.scan_results = {{"R58M", "Pixel 7", true, devices::Reach::Ready}, {"10.0.0.9:5555", "", false, devices::Reach::Lan}};
    struct Page {
        std::string name;
        std::function<void(App&)> set;
    };
    std::vector<Page> pages;
    for (uint8_t tab = 0; tab < 8; ++tab) pages.push_back({"panel-" + std::to_string(tab), [tab](App& a) { a.panel_tab = tab; }});
    for (uint8_t tab = 0; tab < SETTINGS_TABS.size(); ++tab)
        pages.push_back({"settings-" + std::to_string(tab), [tab](App& a) {
                             a.view = View::Settings;
                             a.settings_tab = tab;
                         }});
    pages.push_back({"palette", [](App& a) { a.palette = std::string(); }});
    pages.push_back({"fleet", [](App& a) { a.fleet_open = true; }});
    pages.push_back({"launcher", [](App& a) { a.launcher_open = true; }});
    pages.push_back({"search", [](App& a) { a.search = std::string(); }});
    pages.push_back({"monitor", [](App& a) { a.monitor.emplace(); }});

    size_t tracks = 0;
    for (size_t theme = 0; theme < THEME_PALETTES.size(); ++theme) {
        CURRENT_PALETTE = theme;
        const ThemePalette& p = current_palette();
        SCOPED_TRACE(p.name);
        for (const Page& page : pages) {
            SCOPED_TRACE(page.name);
            App a = base;
            page.set(a);
            for (const Look& look : every_part(shots, camera.dir + "/marks-" + page.name + "-" + p.name, [&] { return view(a); })) {
                tracks += look.marks.size();
                for (const auto& fault : mark_faults(look)) ADD_FAILURE() << fault;
            }
        }
    }
    // The speaker's depth meter, the microphone's segments, the gauges and
    // the clipboard's line name where they show.
    EXPECT_GE(tracks, THEME_PALETTES.size() * 5);
    CURRENT_PALETTE = 0;
}

// The fleet panel hides the desktop under it and names each phone's state
// in words of its own, in every theme.
TEST(ShellScreenshots, TheFleetPanelIsOpaqueAndChinese) {
    if (no_display()) GTEST_SKIP() << "no X display (DISPLAY unset): the screenshots need Xvfb";
    Camera camera;
    ASSERT_TRUE(camera.shots.ok()) << camera.shots.error();
    auto& shots = **camera.shots;
    for (size_t theme = 0; theme < THEME_PALETTES.size(); ++theme) {
        CURRENT_PALETTE = theme;
        const ThemePalette& p = current_palette();
        SCOPED_TRACE(p.name);
        App a = desk_with_apps();
        a.fleet_open = true;
        a.scan_results = {{"R58M", "Pixel 7", true, devices::Reach::Ready},
                          {"R59X", "Pixel 8", true, devices::Reach::Unusable},
                          {"10.0.0.9:5555", "", false, devices::Reach::Lan}};
        App bare = a;
        bare.apps.clear();
        const Look over = look_at(shots, camera.dir + "/fleet-" + std::string(p.name) + ".png", [&] { return view(a); });
        const Look empty = look_at(shots, camera.dir + "/fleet-bare-" + std::string(p.name) + ".png", [&] { return view(bare); });
        std::optional<gui::Rect> card;
        view_probe::walk(over.tree.node(), [&](const gui::Node& n) {
            if (!card && n.kind == gui::Element::Kind::Container && std::abs(n.screen.width - 360) < 0.5f) card = n.screen;
        });
        ASSERT_TRUE(card) << "no fleet panel";
        int differ = 0;
        for (int y = int(card->y) + 16; y < int(card->y + card->height) - 16; y += 2)
            for (int x = int(card->x) + 16; x < int(card->x + card->width) - 16; x += 2) differ += over.at(x, y) != empty.at(x, y);
        EXPECT_EQ(differ, 0) << "the desktop shows through the fleet panel";
        for (const char* word : {"已连接", "未授权", "可配对"}) EXPECT_TRUE(view_probe::shows(over.tree, word)) << word;
        for (const char* word : {"Ready", "Unusable", "Lan"}) EXPECT_FALSE(view_probe::shows(over.tree, word)) << word;
    }
    CURRENT_PALETTE = 0;
}
