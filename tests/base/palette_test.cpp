// Theme table lookups and the label cutter.

#include <gtest/gtest.h>

#include "base/palette.hpp"
#include "gui/node.hpp"
#include "gui/theme.hpp"

TEST(Palette, IndexFromName) {
    struct Case {
        const char* name;
        std::size_t index;
    } cases[] = {
        {"frost", 0}, {"blue", 1}, {"graphite", 2}, {"industrial", 3}, {"light", 4},
        {"  LIGHT \t", 4}, {"Graphite", 2}, {"\u3000blue\u00A0", 1}, {"\n industrial\r\n", 3}, {"", 0}, {"dark", 0}, {"frost1", 0}, {"li ght", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(palette_index(c.name), c.index) << '"' << c.name << '"';
}

TEST(Palette, CurrentWrapsModuloFive) {
    CURRENT_PALETTE = 7;
    EXPECT_STREQ(current_palette().name, "graphite");
    CURRENT_PALETTE = 5;
    EXPECT_STREQ(current_palette().name, "frost");
    CURRENT_PALETTE = 0;
    // Only the light theme has a bright wallpaper top, hence the light base look.
    for (std::size_t i = 0; i < THEME_PALETTES.size(); ++i)
        EXPECT_EQ(THEME_PALETTES[i].light_base(), i == 4) << THEME_PALETTES[i].name;
}

TEST(Palette, FitLabel) {
    struct Case {
        const char* text;
        float size, width;
        const char* want;
    } cases[] = {
        {"相机", 13, 108, "相机"},                          // 26 <= 108
        {"一二三四五六七八九", 13, 108, "一二三四五六七…"},  // 117 > 108: 7 × 13 + 13 = 104 fits, 8 does not
        {"一二三四五六七八", 13, 104, "一二三四五六七八"},   // exactly the width: unchanged
        {"abcdefghijklmnopq", 13, 108, "abcdefghijklm…"},    // letters count 0.56 of the size
        {"a b c d e f g h i j k l m n", 13, 108, "a b c d e f g h …"},  // spaces count 0.30
        {"", 13, 0, ""},
        {"设置", 13, 5, "…"},  // not even one character fits
    };
    for (const auto& c : cases) EXPECT_EQ(fit_label(c.text, c.size, c.width), c.want) << c.text;
    // Latin is cut later than Chinese of the same length.
    EXPECT_GT(fit_label("abcdefghij", 13, 100).size(), fit_label("一二三四五六七八九十", 13, 100).size() / 3);
}

TEST(Palette, ButtonAlphaAndBusyDot) {
    // The primary and secondary buttons are never more see-through than 0.85,
    // and take the surface's alpha where it is higher.
    for (std::size_t i = 0; i < THEME_PALETTES.size(); ++i) {
        CURRENT_PALETTE = i;
        for (auto status : {gui::Status::Active, gui::Status::Hovered, gui::Status::Pressed, gui::Status::Disabled}) {
            auto bg = std::get<gui::Color>(gui::primary_button(status).backgrounds.at(0));
            EXPECT_FLOAT_EQ(bg.a, i == 0 ? 1.0f : 0.97f) << THEME_PALETTES[i].name;
        }
    }
    CURRENT_PALETTE = 0;
    for (float phase = 0; phase < 1; phase += 0.01f) {
        float a = gui::busy_dot_alpha(phase);
        EXPECT_GE(a, 0.35f - 1e-5f);
        EXPECT_LE(a, 0.8f + 1e-5f);
    }
}

TEST(Palette, SwitchColoursFollowTheTheme) {
    // On: the theme's accent; off: a faint white on the dark themes, and on
    // the light theme a grey the white knob and the white sheet both stand
    // out from (3:1).
    for (std::size_t i = 0; i < THEME_PALETTES.size(); ++i) {
        CURRENT_PALETTE = i;
        EXPECT_EQ(std::get<gui::Color>(gui::style::switch_track(true).backgrounds.at(0)), THEME_PALETTES[i].accent);
        const Rgba off = std::get<gui::Color>(gui::style::switch_track(false).backgrounds.at(0));
        if (THEME_PALETTES[i].light_base()) {
            const Rgba white{1, 1, 1, 1};
            EXPECT_GE(contrast_ratio(painted_over(white, off), white), 3.0f);
        } else {
            EXPECT_EQ(off, (Rgba{1, 1, 1, 0.2f}));
        }
        // Frost alone has the glows and the sheen over its wallpaper and a
        // frosted dock panel; the others paint plain `surface` for a frosted
        // surface and fill the dock panel with their border colour.
        EXPECT_EQ(gui::wallpaper().node().style.backgrounds.size(), i == 0 ? 4u : 1u);
        auto frosted = gui::frosted_surface();
        auto dock = gui::style::dock_panel().backgrounds.at(0);
        if (i == 0) {
            EXPECT_TRUE(std::holds_alternative<gui::Gradient>(frosted));
            EXPECT_TRUE(std::holds_alternative<gui::Gradient>(dock));
        } else {
            EXPECT_EQ(std::get<gui::Color>(frosted), THEME_PALETTES[i].surface);
            EXPECT_EQ(std::get<gui::Color>(dock), THEME_PALETTES[i].border);
        }
    }
    CURRENT_PALETTE = 0;
}

TEST(Palette, TracksAndEdgesShowOnTheCards) {
    // A card of a panel page: a veil over the opaque sheet (white on the
    // dark themes, the ink on the light one). The theme's track and edge
    // stand out from it, and from the bare sheet, at 3:1 or more.
    for (std::size_t i = 0; i < THEME_PALETTES.size(); ++i) {
        const ThemePalette& p = THEME_PALETTES[i];
        SCOPED_TRACE(p.name);
        const Rgba sheet = painted_over(p.backdrop_top, p.surface);
        const Rgba card = painted_over(sheet, p.light_base() ? p.text.with_alpha(0.035f) : Rgba{1, 1, 1, 0.045f});
        for (const Rgba ground : {sheet, card}) {
            EXPECT_GE(contrast_ratio(painted_over(ground, p.track()), ground), 3.0f) << "track";
            EXPECT_GE(contrast_ratio(painted_over(ground, p.edge()), ground), 3.0f) << "edge";
        }
    }
}
