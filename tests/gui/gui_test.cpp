// The toolkit layer headless: pointer routing, text inputs, layout numbers,
// image textures; and under X the themed widgets rendered to PNG.

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <filesystem>
#include <cmath>
#include <string>

#include "gui/node.hpp"
#include "gui/paint.hpp"
#include "gui/testing.hpp"
#include "gui/theme.hpp"

using namespace gui;
using gui::testing::Headless;

namespace {

// Messages in these tests are plain strings.
std::vector<std::string> names(const std::vector<Message>& messages) {
    std::vector<std::string> out;
    for (auto& m : messages) out.push_back(std::any_cast<std::string>(m));
    return out;
}

using Names = std::vector<std::string>;

Element box(float w, float h) { return space(fixed(w), fixed(h)); }

Rect rect_of(const Element& e) { return e.node().rect; }

}  // namespace

TEST(GuiInput, ButtonClickEmitsOnceOnRelease) {
    Element b;
    Headless ui([&] {
        b = button(box(100, 40));
        b.on_press(std::string("pressed"));
        return container(b).padding(20);
    });
    ui.move_to({50, 40});
    EXPECT_EQ(names(ui.press()), Names{}) << "nothing before the release";
    EXPECT_EQ(names(ui.release()), Names{"pressed"});
    EXPECT_EQ(names(ui.frame()), Names{});

    // Pressed on the button, released elsewhere: no click.
    ui.move_to({50, 40});
    ui.press();
    ui.move_to({400, 400});
    EXPECT_EQ(names(ui.release()), Names{});

    // A disabled button sends nothing.
    Headless off([&] {
        Element d = button(box(100, 40));
        d.on_press(std::string("pressed")).enabled(false);
        return d;
    });
    EXPECT_EQ(names(off.click({10, 10})), Names{});
}

TEST(GuiInput, UpperLayerTakesThePress) {
    auto area = [](const char* name, Length w, Length h) {
        Element a = mouse_area(space(w, h));
        a.on_press(std::string(name)).on_right_press(std::string(name) + "-right");
        return a;
    };
    Headless ui([&] {
        // A full-window area below; above it a layer whose only content is a
        // 100 × 100 area at the top left: the rest of that layer is see-through.
        Element upper = column({area("upper", fixed(100), fixed(100))});
        return stack({area("lower", fill(), fill()), upper});
    });
    EXPECT_EQ(names(ui.click({50, 50})), Names{"upper"});
    EXPECT_EQ(names(ui.click({50, 50}, 1)), Names{"upper-right"});
    EXPECT_EQ(names(ui.click({300, 300})), Names{"lower"});

    // A card with a background is not see-through either.
    Headless card([&] {
        Style st;
        st.background(Color{0, 0, 0, 1});
        Element c = container(box(200, 200)).style(st);
        return stack({area("lower", fill(), fill()), column({c})});
    });
    EXPECT_EQ(names(card.click({50, 50})), Names{});
    EXPECT_EQ(names(card.click({300, 300})), Names{"lower"});
}

TEST(GuiInput, InnermostHandlerSwallowsThePress) {
    Headless ui([&] {
        Element inner = button(box(50, 50));
        inner.on_press(std::string("button"));
        Element outer = mouse_area(container(inner).padding(20));
        outer.on_press(std::string("area")).on_right_press(std::string("area-right"));
        return outer;
    });
    EXPECT_EQ(names(ui.click({40, 40})), Names{"button"});
    EXPECT_EQ(names(ui.click({40, 40}, 1)), Names{"area-right"}) << "a button does not take right presses";
    EXPECT_EQ(names(ui.click({5, 5})), Names{"area"});

    // Releases go to the innermost area that wants them, unless a button
    // took the press.
    Headless rel([&] {
        Element b = button(box(50, 50));
        b.on_press(std::string("button"));
        Element inner = mouse_area(container(b).padding(20));
        inner.on_release(std::string("inner-up"));
        Element outer = mouse_area(container(inner).padding(20));
        outer.on_release(std::string("outer-up"));
        return outer;
    });
    EXPECT_EQ(names(rel.click({25, 25})), Names{"inner-up"});
    EXPECT_EQ(names(rel.click({5, 5})), Names{"outer-up"});
    EXPECT_EQ(names(rel.click({60, 60})), Names{"button"});
}

TEST(GuiInput, EnterAndLeaveFireOnceEach) {
    bool shown = true;
    Headless ui([&] {
        Element a = mouse_area(box(100, 100));
        a.on_enter(std::string("enter")).on_leave(std::string("leave"));
        Element inner = button(box(20, 20));
        inner.on_press(std::string("x"));
        Element with_button = mouse_area(container(inner).padding(40).width(fixed(100)));
        with_button.on_enter(std::string("enter2")).on_leave(std::string("leave2"));
        return shown ? row({a, with_button}) : row({});
    });
    EXPECT_EQ(names(ui.move_to({50, 50})), Names{"enter"});
    EXPECT_EQ(names(ui.move_to({60, 60})), Names{});
    EXPECT_EQ(names(ui.frame()), Names{});
    EXPECT_EQ(names(ui.move_to({300, 300})), Names{"leave"});
    EXPECT_EQ(names(ui.move_to({400, 400})), Names{});

    // Moving onto a button inside the area keeps the area entered.
    EXPECT_EQ(names(ui.move_to({110, 10})), Names{"enter2"});
    EXPECT_EQ(names(ui.move_to({150, 50})), Names{});
    EXPECT_EQ(names(ui.move_to({50, 50})), (Names{"leave2", "enter"}));

    // An area that disappears under the pointer still says goodbye.
    shown = false;
    EXPECT_EQ(names(ui.frame()), Names{"leave"});
    EXPECT_EQ(names(ui.frame()), Names{});
}

TEST(GuiInput, TextInputTypedFocusedByIdAndSubmitted) {
    std::string value;
    Headless ui([&] {
        Element field = text_input("name", "名字", value);
        field.on_input([](std::string v) { return "input:" + v; }).on_submit(std::string("submit"));
        return column({field, text_input("other", "", "")}).padding(10).spacing(8);
    });
    ui.frame();
    EXPECT_EQ(names(ui.type("abc")), Names{}) << "no focus yet";

    ui.ui().focus("name");
    ui.frame();
    ui.frame();  // ImGui hands the focus over on the frame after the request
    EXPECT_TRUE(ui.ui().text_input_active());
    auto typed = names(ui.type("手机a"));
    ASSERT_EQ(typed, Names{"input:手机a"});
    value = "手机a";
    EXPECT_EQ(names(ui.key(ImGuiKey_Enter)), Names{"submit"});

    // Clicking elsewhere takes the focus away.
    ui.ui().focus("name");
    ui.frame();
    ui.frame();
    EXPECT_TRUE(ui.ui().text_input_active());
    ui.click({400, 400});
    EXPECT_FALSE(ui.ui().text_input_active());
    EXPECT_EQ(names(ui.type("z")), Names{});

    // An input without an input message is read-only: focus works, typing sends nothing.
    ui.ui().focus("other");
    ui.frame();
    ui.frame();
    ASSERT_TRUE(ui.ui().active_input_rect());
    EXPECT_FLOAT_EQ(ui.ui().active_input_rect()->y, std::round(10 + (16 * 1.3f + 2 * 5) + 8));  // padding, first input, spacing
    EXPECT_EQ(names(ui.type("q")), Names{});
}

TEST(GuiInput, CoveredTextInputIgnoresClicks) {
    Headless ui([&] {
        Element field = text_input("under", "", "");
        field.on_input([](std::string v) { return v; });
        Element cover = mouse_area(space(fill(), fill()));
        cover.on_press(std::string("cover"));
        return stack({column({field}), cover});
    });
    EXPECT_EQ(names(ui.click({20, 10})), Names{"cover"});
    EXPECT_FALSE(ui.ui().text_input_active());
    EXPECT_EQ(names(ui.type("x")), Names{});
}

TEST(GuiInput, WheelScrollsAndScrollToMoves) {
    Headless ui([&] {
        Children rows;
        for (int i = 0; i < 50; ++i) rows.push_back(box(1000, 40));
        Element list = scrollable("list", column(rows)).direction(Direction::Both);
        list.height(fixed(200)).width(fixed(400));
        return column({list});
    });
    ui.move_to({50, 50});
    ui.wheel(-2);
    EXPECT_FLOAT_EQ(ui.ui().scroll_offset("list").y, 96);
    ui.wheel(5);
    EXPECT_FLOAT_EQ(ui.ui().scroll_offset("list").y, 0) << "clamped at the top";
    ui.ui().scroll_to("list", {0, 99999});
    ui.frame();
    EXPECT_FLOAT_EQ(ui.ui().scroll_offset("list").y, 50 * 40 - 200) << "clamped at the bottom";

    ui.wheel(0, -1);
    EXPECT_FLOAT_EQ(ui.ui().scroll_offset("list").x, 48) << "sideways wheel";
    ui.ui().scroll_y_to("list", 0);
    ui.frame();
    EXPECT_FLOAT_EQ(ui.ui().scroll_offset("list").y, 0);
    EXPECT_FLOAT_EQ(ui.ui().scroll_offset("list").x, 48) << "horizontal offset unchanged";

    // The scroll bar at the right edge can be dragged.
    ui.move_to({395, 195});
    ui.press();
    EXPECT_GT(ui.ui().scroll_offset("list").y, 1500) << "grabbed near the bottom";
    ui.move_to({395, 0});
    EXPECT_FLOAT_EQ(ui.ui().scroll_offset("list").y, 0);
    ui.release();
    ui.move_to({395, 195});
    EXPECT_FLOAT_EQ(ui.ui().scroll_offset("list").y, 0) << "released: moving no longer scrolls";
}

TEST(GuiInput, ImagesUploadOncePerPictureAndReleaseWhenGone) {
    ImageHandle a = ImageHandle::from_rgba(2, 2, std::vector<std::uint8_t>(16, 255));
    ImageHandle b = ImageHandle::from_rgba(2, 2, std::vector<std::uint8_t>(16, 0));
    ImageHandle shown = a;
    Headless ui([&] { return image(shown).width(fixed(50)).height(fixed(50)); });
    ui.frame();
    ui.frame();
    EXPECT_EQ(ui.images().uploads, 1);
    shown = b;
    ui.frame();
    EXPECT_EQ(ui.images().uploads, 2);
    EXPECT_EQ(ui.images().releases, 1);
    EXPECT_EQ(ui.ui().live_textures(), 1u);

    // A picture whose bytes are fewer than its size says is drawn as nothing.
    shown = ImageHandle::from_rgba(100, 100, std::vector<std::uint8_t>(16, 0));
    ui.frame();
    EXPECT_EQ(ui.images().uploads, 2);
    EXPECT_EQ(ui.ui().live_textures(), 0u);
}

TEST(GuiLayout, HandComputedCases) {
    // Column: padding 12, spacing 8, three fixed 40 px children.
    Element a = box(40, 40), b = box(40, 40), c = box(40, 40);
    Element col = column({a, b, c}).padding(12).spacing(8);
    Size s = gui::testing::measure(col, {800, 600});
    EXPECT_FLOAT_EQ(s.height, 12 + 40 + 8 + 40 + 8 + 40 + 12);
    EXPECT_FLOAT_EQ(s.width, 12 + 40 + 12);
    EXPECT_EQ(rect_of(b), (Rect{12, 60, 40, 40}));

    // Fill children share what the fixed child and the spacing leave, by portion.
    Element f1 = space(fill(), fill(1)), f3 = space(fill(), fill(3)), fixed_child = box(10, 100);
    Element col2 = column({f1, fixed_child, f3}).height(fixed(500)).spacing(10).padding(Padding(0));
    gui::testing::measure(col2, {300, 800});
    EXPECT_FLOAT_EQ(rect_of(f1).height, 95);   // (500 - 100 - 20) / 4
    EXPECT_FLOAT_EQ(rect_of(f3).height, 285);
    EXPECT_FLOAT_EQ(rect_of(f3).y, 95 + 10 + 100 + 10);
    EXPECT_FLOAT_EQ(rect_of(f1).width, 300) << "fill across";

    // Row with fill in a fixed width, and cross alignment.
    Element left = box(50, 20), mid = space(fill(), fixed(10)), right = box(30, 40);
    Element r = row({left, mid, right}).width(fixed(200)).padding(Padding(5, 10)).align_y(Align::Center);
    Size rs = gui::testing::measure(r, {1000, 1000});
    EXPECT_EQ(rs, (Size{200, 50}));
    EXPECT_FLOAT_EQ(rect_of(mid).width, 200 - 20 - 50 - 30);
    EXPECT_FLOAT_EQ(rect_of(left).y, 5 + 10);
    EXPECT_FLOAT_EQ(rect_of(right).x, 10 + 50 + 100);

    // Shrink takes the content: a container around a 30 × 20 box with padding 6 / 13.
    Element inner = box(30, 20);
    Element pill = container(inner).padding(Padding(6, 13));
    EXPECT_EQ(gui::testing::measure(pill, {800, 600}), (Size{56, 32}));

    // A centred container places its child in the middle.
    Element dot = box(16, 16);
    Element track = container(dot).width(fixed(40)).height(fixed(22)).padding(3).align_x(Align::End).align_y(Align::Center);
    gui::testing::measure(track, {800, 600});
    EXPECT_EQ(rect_of(dot), (Rect{21, 3, 16, 16}));
}

TEST(GuiLayout, TextLinesAndWrapping) {
    Element t = text("第一行\n第二行").size(20);
    Size s = gui::testing::measure(t, {800, 600});
    EXPECT_FLOAT_EQ(s.height, 2 * 20 * 1.3f);

    Element wrapped = text("一二三四五六七八九十");
    Size w = gui::testing::measure(column({wrapped}).width(fixed(80)), {800, 600});
    EXPECT_GE(wrapped.node().lines.size(), 2u);
    EXPECT_LE(rect_of(wrapped).width, 80);
    EXPECT_FLOAT_EQ(w.height, static_cast<float>(wrapped.node().lines.size()) * 16 * 1.3f);
}

// Under X: the wallpaper and every shared widget in each theme, rendered to
// PNG files in the build tree, with pixels checked against the theme colours.
namespace {

struct Pixels {
    std::vector<std::uint8_t> rgba;
    int width;
    Color at(float x, float y) const {
        std::size_t i = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4;
        return {rgba[i] / 255.0f, rgba[i + 1] / 255.0f, rgba[i + 2] / 255.0f, 1};
    }
};

// `c` drawn over an opaque `base`.
Color over(Color base, Color c) {
    return {base.r + (c.r - base.r) * c.a, base.g + (c.g - base.g) * c.a, base.b + (c.b - base.b) * c.a, 1};
}

// Frosted glows change across a widget, so the colour left of it is a
// rougher base there.
float TOLERANCE = 3.5f / 255;

::testing::AssertionResult near(Color got, Color want, float tolerance = TOLERANCE) {
    float d = std::max({std::abs(got.r - want.r), std::abs(got.g - want.g), std::abs(got.b - want.b)});
    if (d <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << got.r * 255 << ", " << got.g * 255 << ", " << got.b * 255
                                         << ") want (" << want.r * 255 << ", " << want.g * 255 << ", "
                                         << want.b * 255 << ")";
}

struct Gallery {
    Element pill, quiet, busy, primary, secondary, confirm, danger, line, on, off, dock, card, chart, picture;
    float phase = 0.25f;
    ImageHandle green = ImageHandle::from_rgba(2, 2, {0, 200, 0, 255, 0, 200, 0, 255, 0, 200, 0, 255, 0, 200, 0, 255});

    Element build() {
        pill = gui::pill("应用", false, std::string("apply"));
        quiet = gui::pill("已用", true, std::string("applied"));
        busy = pill_busy("启动中…", phase);
        primary = button(text("确定")).padding(Padding(8, 16)).style(ButtonStyle(primary_button));
        primary.on_press(std::string("ok"));
        secondary = button(text("取消")).padding(Padding(8, 16)).style(ButtonStyle(secondary_button));
        secondary.on_press(std::string("cancel"));
        confirm = confirm_icon_button(0xE140, false, std::string("yes"));
        danger = confirm_icon_button(0xE140, true, std::string("no"));
        line = hairline(current_palette().border);
        on = toggle_switch(true);
        off = toggle_switch(false);
        dock = container(row({text(fit_label("一二三四五六七八九", 13, 108)).size(13)})).padding(12).style(style::dock_panel());
        Element field = text_input("q", "搜索应用", "").icon(0xE158).input_style(style::launcher_field());
        card = container(field).width(fixed(220)).padding(12).style(style::search_card());
        chart = canvas([](Canvas& c, Size s) {
            Path dot;
            dot.circle({s.width / 2, s.height / 2}, s.width / 2 - 4);
            c.fill(dot, Color{0.9f, 0.1f, 0.1f, 1});
            Path area;  // not convex: a V shape
            area.move_to({0, 0}).line_to({s.width / 2, s.height / 2}).line_to({s.width, 0}).line_to({s.width, 8}).line_to({s.width / 2, s.height / 2 + 8}).line_to({0, 8}).close();
            c.fill(area, Color{0.1f, 0.1f, 0.9f, 1});
        });
        chart.width(fixed(60)).height(fixed(60));
        picture = image(green).width(fixed(40)).height(fixed(40));
        Element body = column({row({pill, quiet, busy}).spacing(24).align_y(Align::Center),
                               row({primary, secondary, confirm, danger}).spacing(24).align_y(Align::Center),
                               column({line}).width(fixed(300)), row({on, off}).spacing(24), dock,
                               row({card, chart, picture}).spacing(40).align_y(Align::Center)})
                           .padding(40)
                           .spacing(24);
        return surface(body);
    }
};

}  // namespace

TEST(GuiGallery, WidgetsInEveryTheme) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display (DISPLAY unset): the gallery needs Xvfb";
    std::string dir = std::string(VORN_BINARY_DIR) + "/gallery";
    std::filesystem::create_directories(dir);
    const float W = 640, H = 480;
    auto shots = gui::testing::Screenshots::open({W, H});
    ASSERT_TRUE(shots.ok()) << shots.error();
    for (std::size_t theme = 0; theme < THEME_PALETTES.size(); ++theme) {
        CURRENT_PALETTE = theme;
        const ThemePalette& p = current_palette();
        SCOPED_TRACE(p.name);
        Gallery g;
        std::string path = dir + "/theme-" + std::to_string(theme) + "-" + p.name + ".png";
        auto shot = (*shots)->take([&] { return g.build(); }, path);
        ASSERT_TRUE(shot.ok()) << shot.error();
        ASSERT_TRUE(std::filesystem::file_size(path) > 1000);
        Pixels px{*shot, static_cast<int>(W)};
        TOLERANCE = (p.frosted ? 8.0f : 3.5f) / 255;

        // Wallpaper: top and bottom rows; a frosted theme adds its sheen at the top.
        if (!p.frosted) {
            EXPECT_TRUE(near(px.at(W - 2, 0), p.backdrop_top));
            EXPECT_TRUE(near(px.at(W - 2, H - 1), p.backdrop_bottom));
        } else {
            Color top = px.at(W - 2, 0);
            EXPECT_GT(top.r + top.g + top.b, p.backdrop_top.r + p.backdrop_top.g + p.backdrop_top.b + 0.1f);
        }

        // Each widget against the wallpaper just left of it.
        auto base_left = [&](const Element& e, float y) { return px.at(e.node().screen.x - 3, y); };
        auto inside = [&](const Element& e, float dx, float dy) {
            Rect r = e.node().screen;
            return Point{r.x + dx, r.y + dy};
        };
        Point a = inside(g.pill, g.pill.node().screen.height / 2 + 2, 3);
        EXPECT_TRUE(near(px.at(a.x, a.y), p.accent)) << "pill";
        a = inside(g.quiet, g.quiet.node().screen.height / 2 + 2, 3);
        EXPECT_TRUE(near(px.at(a.x, a.y), over(base_left(g.quiet, a.y), {1, 1, 1, 0.04f}))) << "quiet pill";

        a = inside(g.primary, 6, g.primary.node().screen.height / 2);
        Color primary = mix(p.surface, p.accent, 0.20f);
        primary.a = std::max(p.surface.a, 0.85f);
        EXPECT_TRUE(near(px.at(a.x, a.y), over(base_left(g.primary, a.y), primary))) << "primary button";
        a = inside(g.secondary, 6, g.secondary.node().screen.height / 2);
        Color secondary = mix(p.surface, p.text, 0.13f);
        secondary.a = std::max(p.surface.a, 0.85f);
        EXPECT_TRUE(near(px.at(a.x, a.y), over(base_left(g.secondary, a.y), secondary))) << "secondary button";

        a = inside(g.confirm, 10, 36);
        EXPECT_TRUE(near(px.at(a.x, a.y), over(base_left(g.confirm, a.y), p.text.with_alpha(0.10f)))) << "confirm";
        a = inside(g.danger, 10, 36);
        EXPECT_TRUE(near(px.at(a.x, a.y), over(base_left(g.danger, a.y), {0.96f, 0.42f, 0.4f, 0.10f}))) << "danger";

        Rect line = g.line.node().screen;
        EXPECT_EQ(line.height, 1);
        EXPECT_TRUE(near(px.at(line.x + 3, line.y), over(px.at(line.x - 3, line.y), p.border))) << "hairline";

        a = inside(g.on, 8, 11);
        EXPECT_TRUE(near(px.at(a.x, a.y), p.accent)) << "switch on";
        a = inside(g.on, 29, 11);
        EXPECT_TRUE(near(px.at(a.x, a.y), {1, 1, 1, 1})) << "knob";
        a = inside(g.off, 32, 11);
        EXPECT_TRUE(near(px.at(a.x, a.y), over(base_left(g.off, a.y), p.light_base() ? p.muted.with_alpha(0.75f) : Color{1, 1, 1, 0.2f})))
            << "switch off";

        // The busy dot breathes over the pill's own faint fill.
        Rect busy = g.busy.node().screen;
        Point dot{busy.x + 13 + 2, busy.y + busy.height / 2};
        Color pill_fill = over(base_left(g.busy, dot.y), {1, 1, 1, 0.06f});
        EXPECT_TRUE(near(px.at(dot.x, dot.y), over(pill_fill, p.accent.with_alpha(busy_dot_alpha(g.phase)))))
            << "busy dot";

        // The dock panel: frosted surface in frost, the border colour elsewhere.
        a = inside(g.dock, 20, g.dock.node().screen.height / 2);
        Color dock_base = base_left(g.dock, a.y);
        Color want = p.frosted ? over(dock_base, p.surface) : over(dock_base, p.border);
        EXPECT_TRUE(near(px.at(a.x, a.y), want, 6.0f / 255)) << "dock panel";

        // The card's drop shadow darkens the wallpaper under its bottom edge.
        Rect card = g.card.node().screen;
        Color below = px.at(card.x + card.width / 2, card.y + card.height + 10);
        Color beside = px.at(card.x - 30, card.y + card.height + 10);
        EXPECT_LT(below.r + below.g + below.b, beside.r + beside.g + beside.b - 0.05f) << "card shadow";

        // Canvas fills, convex and not, and an image scaled up.
        Rect chart = g.chart.node().screen;
        EXPECT_TRUE(near(px.at(chart.x + 30, chart.y + 45), {0.9f, 0.1f, 0.1f, 1})) << "canvas circle";
        EXPECT_TRUE(near(px.at(chart.x + 30, chart.y + 34), {0.1f, 0.1f, 0.9f, 1})) << "canvas V";
        EXPECT_TRUE(near(px.at(chart.x + 30, chart.y + 20), {0.9f, 0.1f, 0.1f, 1})) << "inside the V stays red";
        Rect pic = g.picture.node().screen;
        EXPECT_TRUE(near(px.at(pic.x + 20, pic.y + 20), {0, 200 / 255.0f, 0, 1})) << "image";
    }
    CURRENT_PALETTE = 0;
}

TEST(GuiFonts, MissingFilesFallBack) {
    ImFontAtlas atlas;
    FontOptions none;
    none.icons = false;
    none.text_paths = {"/nonexistent/a.ttc", ""};
    FontSet fonts = FontSet::build(&atlas, none);
    EXPECT_FALSE(fonts.has_text_font());
    EXPECT_FALSE(fonts.has_icons());
    ASSERT_NE(fonts.pick(16, Font::Regular), nullptr);
    ASSERT_NE(fonts.pick(13, Font::Bold), nullptr);
    // Layout still measures with the built-in face.
    Element t = text("Orvane 手机");
    Size s = layout(t.node(), {800, 600}, &fonts);
    EXPECT_GT(s.width, 0);
    EXPECT_FLOAT_EQ(s.height, 16 * 1.3f);

    // The program's own search finds the system's Chinese face; the icons
    // are built in and sit in the same atlas.
    ImFontAtlas real_atlas;
    FontSet real = FontSet::build(&real_atlas, default_font_options());
    ASSERT_TRUE(real.has_text_font()) << "fonts-noto-cjk is a setup package";
    ImFont* f = real.pick(16, Font::Regular);
    EXPECT_NE(f->FindGlyphNoFallback(0x624B), nullptr);  // 手
    ASSERT_TRUE(real.has_icons());
    EXPECT_NE(f->FindGlyphNoFallback(0xE140), nullptr);
    // A large face is picked for large text, and text sizes in between scale
    // the nearest face at least as big.
    EXPECT_FLOAT_EQ(real.pick(32, Font::Regular)->FontSize, 32);
    EXPECT_FLOAT_EQ(real.pick(14, Font::Regular)->FontSize, 16);
    EXPECT_FLOAT_EQ(real.pick(11, Font::Bold)->FontSize, 13);
}

TEST(GuiFonts, CharactersTheTextFontLacksComeFromFallbackFaces) {
    // Symbols the views draw that the Chinese face lacks, the file-type
    // emoji above U+FFFF, and a Chinese character of the common range.
    const std::vector<std::uint32_t> wanted = {0x27F3, 0x25AD, 0x23FB, 0x2317, 0x2715, 0x1F4C1, 0x1F4C4, 0x1F3B5, 0x4E00};
    const std::uint32_t nowhere = 0x10FFFD;  // private use: no font has it
    struct Case {
        const char* name;
        bool fallbacks;
        bool drawn;
    } cases[] = {{"with the faces fontconfig names", true, true}, {"the text font alone", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImFontAtlas atlas;
        FontOptions o = default_font_options();
        o.sizes = {16};
        o.fallbacks = c.fallbacks;
        FontSet fonts = FontSet::build(&atlas, o);
        ASSERT_TRUE(fonts.has_text_font());
        std::vector<FontSet::Patch> patches;
        std::vector<std::uint32_t> asked = wanted;
        asked.push_back(nowhere);
        ASSERT_TRUE(fonts.add_glyphs(asked, patches));
        for (Font face : {Font::Regular, Font::Bold}) {
            ImFont* f = fonts.pick(16, face);
            for (std::uint32_t cp : wanted) {
                const bool in_text_font = cp == 0x4E00;
                EXPECT_EQ(f->FindGlyphNoFallback(ImWchar(stand_in(cp))) != nullptr, c.drawn || in_text_font)
                    << std::hex << cp;
                EXPECT_EQ(fonts.undrawable().count(cp) == 0, c.drawn || in_text_font) << std::hex << cp;
            }
        }
        EXPECT_TRUE(fonts.undrawable().count(nowhere));
        // Each glyph drawn is pixels to upload.
        if (c.drawn) EXPECT_GE(patches.size(), wanted.size() - 1);
    }
}

TEST(GuiFonts, CharactersAboveTheBasicPlaneDrawThroughStandIns) {
    const std::uint32_t folder = stand_in(0x1F4C1), file = stand_in(0x1F4C4);
    EXPECT_NE(folder, file);
    EXPECT_EQ(stand_in(0x1F4C1), folder) << "kept for the life of the process";
    EXPECT_EQ(stand_in(0x624B), 0x624Bu);
    for (std::uint32_t s : {folder, file}) {
        EXPECT_GE(s, 0xE000u);
        EXPECT_LE(s, 0xF8FFu);
    }
    auto utf8 = [](std::uint32_t c) {  // the three-byte forms
        return std::string{char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
    };
    struct Case {
        std::string text, shown;
    } cases[] = {
        {"手机 abc", "手机 abc"},
        {"📁", utf8(folder)},
        {"a📁b📄c", "a" + utf8(folder) + "b" + utf8(file) + "c"},
        {"cut \xF0\x9F", "cut " + utf8(0xFFFD) + "\x9F"},
    };
    for (const auto& c : cases) EXPECT_EQ(drawable(c.text), c.shown) << c.text;
    // Measured as the stand-in is drawn: not as the missing-glyph mark.
    ImFontAtlas atlas;
    FontOptions o = default_font_options();
    o.sizes = {16};
    o.bold = false;
    FontSet fonts = FontSet::build(&atlas, o);
    std::vector<FontSet::Patch> patches;
    ASSERT_TRUE(fonts.add_glyphs({0x1F4C1}, patches));
    EXPECT_EQ(fonts.char_width(0x1F4C1, 16, Font::Regular),
              fonts.pick(16, Font::Regular)->FindGlyphNoFallback(ImWchar(folder))->AdvanceX);
}

TEST(GuiFonts, RareCharactersAreNotedForTheAtlas) {
    Headless ui([] { return text("龘 and 手"); });
    ui.frame();
    EXPECT_TRUE(ui.fonts().missing().count(0x9F98)) << "outside the common range: asked for at the next rebuild";
    EXPECT_FALSE(ui.fonts().missing().count(0x624B));
}

TEST(GuiFonts, RareCharactersAreAddedToTheAtlas) {
    // Two characters outside the common range first show the same stand-in
    // glyph; once the window has added them to its atlas (drawn into its free
    // room, or by building it again when that is full) they are two
    // different pictures. The PNGs show them in line with their neighbours.
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display (DISPLAY unset): the window needs Xvfb";
    auto shots = gui::testing::Screenshots::open({96, 48});
    ASSERT_TRUE(shots.ok()) << shots.error();
    const std::string dir = std::string(VORN_BINARY_DIR) + "/gallery";
    std::filesystem::create_directories(dir);
    auto utf8 = [](std::uint32_t c) {  // the three-byte forms
        return std::string{char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
    };
    // More rare characters than the free room holds in every face.
    std::string many;
    for (std::uint32_t c = 0x3400; c < 0x3400 + 800; ++c) many += utf8(c);
    struct Case {
        const char* how;
        std::string first, second, also;
    } cases[] = {
        {"room", "手龘手A", "手龗手A", ""},
        {"rebuild", "手" + utf8(0x4DB0) + "手A", "手" + utf8(0x4DB1) + "手A", many},
        // Not in the Chinese face, and above U+FFFF: from a fallback face.
        {"fallback", "手⏻手A", "手⌗手A", ""},
        {"emoji", "手📁手A", "手📄手A", ""},
        {"emoji-rebuild", "手📁手A", "手🎵手A", many},
    };
    for (const auto& c : cases) {
        std::vector<std::vector<std::uint8_t>> pictures;
        for (const std::string& line : {c.first, c.second}) {
            auto shot = (*shots)->take([&] { return column({text(line), text(c.also)}); },
                                       dir + "/rare-" + c.how + ".png");
            ASSERT_TRUE(shot.ok()) << shot.error();
            const auto& px = *shot;
            std::size_t lit = 0;
            for (std::size_t i = 0; i + 3 < px.size(); i += 4) lit += px[i] + px[i + 1] + px[i + 2] > 96;
            EXPECT_GT(lit, 10u) << c.how << ": " << line << " is drawn";
            pictures.push_back(px);
        }
        EXPECT_NE(pictures[0], pictures[1]) << c.how;
    }
}

TEST(GuiPaint, GradientDirection) {
    // θ runs clockwise from "upwards": π goes from the top edge down, π/2 from
    // the left edge to the right; the ends sit on the rectangle's edges.
    struct Case {
        float angle;
        ImVec2 from, to;
    } cases[] = {
        {3.14159265f, {50, 0}, {50, 20}},
        {1.57079633f, {0, 10}, {100, 10}},
        {0, {50, 20}, {50, 0}},
    };
    for (const auto& c : cases) {
        ImVec2 from, to;
        paint::gradient_line(Gradient{c.angle, {}}, {0, 0, 100, 20}, from, to);
        EXPECT_NEAR(from.x, c.from.x, 1e-3);
        EXPECT_NEAR(from.y, c.from.y, 1e-3);
        EXPECT_NEAR(to.x, c.to.x, 1e-3);
        EXPECT_NEAR(to.y, c.to.y, 1e-3);
    }
    Gradient g{0, {{0, {0, 0, 0, 1}}, {0.5f, {1, 0, 0, 1}}, {1, {1, 1, 1, 0}}}};
    EXPECT_EQ(paint::gradient_at(g, -1), (Color{0, 0, 0, 1}));
    EXPECT_EQ(paint::gradient_at(g, 0.25f), (Color{0.5f, 0, 0, 1}));
    EXPECT_EQ(paint::gradient_at(g, 0.75f), (Color{1, 0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(paint::gradient_at(g, 2), (Color{1, 1, 1, 0}));
    // Radii never overlap: a pill's 999 becomes half its height.
    EXPECT_EQ(paint::clamp_radius({0, 0, 80, 30}, Radius(999)), Radius(15));
}

TEST(GuiInput, TooltipShowsWhileHovered) {
    Element tip;
    Headless ui([&] {
        tip = container(text("提示")).padding(4);
        Element t = tooltip(box(40, 40), tip).tip_position(TipPosition::Bottom);
        return container(t).padding(100);
    });
    ui.move_to({10, 10});
    EXPECT_EQ(tip.node().screen, Rect{}) << "not placed while the pointer is elsewhere";
    ui.move_to({120, 120});
    Rect r = tip.node().screen;
    EXPECT_GT(r.width, 0);
    EXPECT_FLOAT_EQ(r.y, 100 + 40 + 4) << "below the anchor";
    EXPECT_NEAR(r.x + r.width / 2, 120, 1) << "centred under it";
}

TEST(GuiInput, PointerShapeFollowsTheWidgetUnderIt) {
    Headless ui([] {
        Element grab = mouse_area(box(100, 100));
        grab.cursor(Cursor::Grab);
        Element b = button(box(20, 20));
        b.on_press(std::string("x"));
        Element plain = mouse_area(box(100, 100));
        return row({grab, container(b).padding(40), plain});
    });
    struct Case {
        Point at;
        ImGuiMouseCursor want;
    } cases[] = {
        {{50, 50}, ImGuiMouseCursor_ResizeAll},
        {{150, 50}, ImGuiMouseCursor_Hand},
        {{250, 50}, ImGuiMouseCursor_Arrow},
        {{500, 500}, ImGuiMouseCursor_Arrow},
    };
    for (const auto& c : cases) {
        ui.move_to(c.at);
        EXPECT_EQ(ImGui::GetMouseCursor(), c.want) << c.at.x;
    }
}

TEST(GuiPaint, LayersPaintAsOneMeshAsTheyWouldOneByOne) {
    // Several backgrounds of one rectangle are composited into one mesh; the
    // screen must look as if each layer were painted over the last, whatever
    // the layers' transparency: within three colour steps, as painting layer
    // by layer rounds to whole steps at every layer.
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display (DISPLAY unset): the window needs Xvfb";
    constexpr float W = 320, H = 200;
    auto shots = gui::testing::Screenshots::open({W, H});
    ASSERT_TRUE(shots.ok()) << shots.error();
    auto glow = [](Color c, float angle, float at) {
        return Background(Gradient{angle, {{0, c.with_alpha(0)}, {at, c}, {1, c.with_alpha(0)}}});
    };
    struct Case {
        const char* name;
        std::vector<Background> layers;
    } cases[] = {
        {"wallpaper",
         {Gradient{3.14159f, {{0, {0.1f, 0.12f, 0.2f, 1}}, {1, {0.02f, 0.03f, 0.08f, 1}}}},
          glow({0.36f, 0.74f, 1, 0.2f}, 0.82f, 0.4f), glow({0.62f, 0.5f, 1, 0.13f}, 2.5f, 0.62f),
          Gradient{3.14159f, {{0, {0.8f, 0.91f, 1, 0.14f}}, {0.45f, {0.8f, 0.91f, 1, 0}}}}}},
        {"translucent", {Color{1, 0, 0, 0.5f}, glow({0, 1, 0, 0.8f}, 1.2f, 0.3f), Color{0, 0, 1, 0.25f}}},
    };
    const std::string dir = std::string(VORN_BINARY_DIR) + "/gallery";
    std::filesystem::create_directories(dir);
    for (const auto& c : cases) {
        auto one = [&](std::vector<Background> layers) {
            Style s;
            for (auto& l : layers) s.background(std::move(l));
            Element e = container(space());
            e.width(fill()).height(fill()).style(std::move(s));
            return e;
        };
        auto together = (*shots)->take([&] { return one(c.layers); }, dir + "/layers-" + c.name + "-mesh.png",
                                       {0.5f, 0.5f, 0.5f, 1});
        auto apart = (*shots)->take(
            [&] {
                std::vector<Element> stacked;
                for (const auto& l : c.layers) stacked.push_back(one({l}));
                return stack(std::move(stacked));
            },
            dir + "/layers-" + c.name + "-apart.png", {0.5f, 0.5f, 0.5f, 1});
        ASSERT_TRUE(together.ok() && apart.ok());
        ASSERT_EQ(together->size(), apart->size());
        int worst = 0;
        std::size_t at = 0;
        for (std::size_t i = 0; i < together->size(); ++i)
            if (i % 4 != 3 && std::abs(int((*together)[i]) - int((*apart)[i])) > worst)
                worst = std::abs(int((*together)[i]) - int((*apart)[i])), at = i / 4;
        EXPECT_LE(worst, 3) << c.name << " at (" << at % std::size_t(W) << ", " << at / std::size_t(W) << ")";
    }
}
