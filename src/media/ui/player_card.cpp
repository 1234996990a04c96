#include "media/ui/player_card.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/helpers.hpp"
#include "base/palette.hpp"
#include "gui/theme.hpp"
#include "panel/charts.hpp"
#include "panel/ui/chart_view.hpp"
#include "panel/ui/panel_widgets.hpp"

namespace mediaui {

namespace {

constexpr float PI = 3.14159265f;
constexpr float ROW_STEP = 17;

gui::ButtonStyle flat(gui::Color background, float radius, gui::Color text) {
    return [=](gui::Status) {
        gui::Style s;
        if (background.a > 0) s.background(background);
        s.border = {{0, 0, 0, 0}, 0, gui::Radius(radius)};
        s.text = text;
        return s;
    };
}

// The cover: the album art, or the music glyph on the skin's gradient.
gui::Element cover(const App& app, const player::SkinColours& c, float side, float radius, float glyph) {
    if (app.player_art && app.player_art->valid())
        return gui::image(*app.player_art).fit(gui::Fit::Cover).width(side).height(side);
    gui::Style s;
    s.background(gui::linear(0.8f, {{0, colour(c.fill)}, {0.42f, colour(c.base)}}));
    s.border = {colour(c.border), 1, gui::Radius(radius)};
    return gui::container(gui::icon(GLYPH_MUSIC, glyph).color(colour(c.title)))
        .width(side)
        .height(side)
        .center()
        .style(s);
}

gui::Style card_style(const player::SkinColours& c, float radius, gui::Point shadow_offset, float blur) {
    gui::Style s;
    s.background(gui::linear(PI, {{0, colour(c.base)}, {1, colour(c.bottom)}}));
    s.border = {colour(c.border), 1, gui::Radius(radius)};
    s.shadow = {colour(c.shadow), shadow_offset, blur};
    return s;
}

gui::Element play_glyph_button(const player::State& state, gui::Color background, gui::Color icon, float size,
                               float icon_size) {
    const bool playing = state.detail && state.detail->playing;
    return player_control(playing ? GLYPH_PAUSE : GLYPH_PLAY, msg::MediaKeyAlt{"play-pause"}, background, icon, size,
                          icon_size);
}

gui::Element compact_card(const App& app, const player::SkinColours& c) {
    const auto& st = app.player_state;
    // Room left for the texts: 300 - padding 20 - cover 44 - buttons 56 - gaps 30.
    constexpr float TEXT_WIDTH = 150;
    auto texts = gui::column({
                                 gui::text(fit_label(st.heading(), 14, TEXT_WIDTH)).size(14).color(colour(c.title)).wrap(false),
                                 gui::text(fit_label(fmt::format("{} · {}", st.artist_line(), st.total_clock()), 10.5f,
                                                     TEXT_WIDTH))
                                     .size(10.5f)
                                     .color(colour(c.muted))
                                     .wrap(false),
                             })
                     .spacing(2)
                     .width(gui::fill())
                     .clip();
    auto content = gui::row({
                                cover(app, c, 44, 12, 18),
                                texts,
                                play_glyph_button(st, colour(c.track), colour(c.transport_icon), 32, 15),
                                player_control(GLYPH_EXPAND, msg::TogglePlayerCollapsed{}, {0, 0, 0, 0},
                                               colour(c.chrome_icon), 24, 12),
                            })
                       .spacing(10)
                       .align_y(gui::Align::Center);
    return gui::container(content).padding(10).width(300).height(64).style(card_style(c, 28, {0, 8}, 24));
}

gui::Element progress_bar(float fraction, float width, const player::SkinColours& c) {
    const float done = std::clamp(fraction, 0.f, 1.f) * width;
    gui::Style fill_style, track_style;
    fill_style.background(colour(c.fill));
    track_style.background(colour(c.track));
    return gui::row({
        gui::container(gui::space()).width(done).height(3.5f).style(fill_style),
        gui::container(gui::space()).width(width - done).height(3.5f).style(track_style),
    });
}

// The title row of the expanded and docked cards: the status dot (dimmed
// unless playing), the heading, and the close button at the far end.
gui::Element heading_row(const player::State& st, const player::SkinColours& c, std::string heading) {
    const bool playing = st.detail && st.detail->playing;
    gui::Style dot;
    dot.background(colour(c.dot).with_alpha(playing ? colour(c.dot).a : 0.45f));
    dot.border.radius = gui::Radius(2);
    return gui::row({
                        gui::container(gui::space()).width(3.5f).height(3.5f).style(dot),
                        gui::text(std::move(heading)).size(20).color(colour(c.title)).wrap(false),
                        gui::space(gui::fill(), gui::shrink()),
                        player_control(GLYPH_CLOSE, msg::HidePlayer{}, {0, 0, 0, 0}, colour(c.chrome_icon), 24, 12),
                    })
        .spacing(8)
        .align_y(gui::Align::Center);
}

gui::Element expanded_card(const App& app, const player::SkinColours& c, player::Instant now) {
    const auto& st = app.player_state;
    constexpr float WIDTH = 278;  // 460 - padding 40 - cover 124 - gap 18
    auto title_row = heading_row(st, c, fit_label(st.heading(), 20, WIDTH - 48));
    const auto total = st.total_clock();
    const auto artist = total == "--:--" ? st.artist_line() : fmt::format("{} · {}", st.artist_line(), total);
    auto clocks = gui::row({
                               gui::text(st.elapsed_clock(now)).size(10).color(colour(c.muted)),
                               gui::space(gui::fill(), gui::shrink()),
                               gui::text(total).size(10).color(colour(c.muted)),
                           })
                      .width(WIDTH);
    auto column = gui::column({
                                  title_row,
                                  gui::text(fit_label(artist, 12, WIDTH)).size(12).color(colour(c.artist)).wrap(false),
                                  lyrics_area(st, c, WIDTH, now),
                                  gui::vspace(6),
                                  progress_bar(st.fraction(now).value_or(0), WIDTH, c),
                                  clocks,
                                  gui::vspace(4),
                                  transport_row(st, c, 15),
                              })
                      .spacing(4)
                      .width(WIDTH);
    auto content = gui::row({cover(app, c, 124, 20, 34), column}).spacing(18);
    const float height = player::card_size(false, st.has_lyrics()).y;
    return gui::container(content).padding(20).width(460).height(height).style(card_style(c, 22, {0, 14}, 30));
}

}  // namespace

gui::Color colour(player::Colour c) { return {c.r, c.g, c.b, c.a}; }

gui::Element player_control(uint32_t glyph, Message message, gui::Color background, gui::Color icon_colour,
                            float size, float icon_size) {
    auto b = gui::button(gui::icon(glyph, icon_size).color(icon_colour))
                 .width(size)
                 .height(size)
                 .padding(0)
                 .center()
                 .style(flat(background, 999, icon_colour));
    b.on_press(std::move(message));
    return b;
}

gui::Element media_control(uint32_t glyph, Message message, bool primary) {
    const auto& theme = current_palette();
    const float size = primary ? 42 : 32;
    const gui::Color ink = primary ? gui::Color{10 / 255.f, 15 / 255.f, 26 / 255.f, 1} : theme.text;
    gui::ButtonStyle style = [primary, accent = theme.accent, border = theme.border, ink](gui::Status status) {
        gui::Style s;
        s.text = ink;
        s.border.radius = gui::Radius(999);
        if (primary) {
            s.background(accent);
        } else {
            const bool lit = status == gui::Status::Hovered || status == gui::Status::Pressed;
            s.background(gui::Color{1, 1, 1, lit ? 0.15f : 0.07f});
            s.border.width = 1;
            s.border.color = border;
        }
        return s;
    };
    auto b = gui::button(gui::icon(glyph, primary ? 18 : 15).color(ink)).width(size).height(size).padding(0).center();
    b.style(style).on_press(std::move(message));
    return b;
}

gui::Element lyric_row(const player::State& state, const player::SkinColours& skin, const std::string& line,
                       player::Instant now) {
    gui::Style bar;
    bar.background(colour(skin.lyric_accent));
    const gui::Color text = colour(skin.current_lyric);
    return gui::row({
                        gui::container(gui::space()).width(2).height(13).style(bar),
                        gui::text(line)
                            .size(13)
                            .color(text.with_alpha(text.a * (0.45f + 0.55f * state.row_fade(now))))
                            .wrap(false),
                    })
        .spacing(8)
        .align_y(gui::Align::Center)
        .clip();
}

std::vector<std::pair<size_t, float>> lyric_layout(size_t rows, float scroll, float height) {
    const float h = std::max(height, 1.f);
    std::vector<std::pair<size_t, float>> out;
    for (size_t i = 0; i < rows; ++i) {
        const float y = (float(i) - scroll) * ROW_STEP;
        if (y < h && y + ROW_STEP > 0) out.emplace_back(i, y);
    }
    return out;
}

gui::Element lyrics_canvas(LyricRows rows) {
    return gui::canvas([rows = std::move(rows)](gui::Canvas& canvas, gui::Size size) {
        for (auto [i, y] : lyric_layout(rows.rows.size(), rows.scroll, size.height)) {
            const auto& [text, current] = rows.rows[i];
            const float text_size = current ? rows.size : rows.size - 2;
            if (current) canvas.fill_rect({0, y + 2, 2, 13}, rows.accent, gui::Radius(1));
            canvas.text({10, y + 8.5f - text_size / 2}, text, text_size, current ? rows.current : rows.other);
        }
    }).clip();
}

std::optional<LyricRows> timed_rows(const player::State& state, const player::SkinColours& skin,
                                    player::Instant now) {
    auto [rows, progress] = state.lyric_scroll(now);
    if (rows.empty()) return std::nullopt;
    // The list starts at row 0 for the first two rows, where the current one
    // is not third; shifting the glide by that keeps it in sight, arriving in
    // the middle like every later row.
    float shift = 0;
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].second) shift = float(std::min<size_t>(i, 2)) - 2;
    return LyricRows{std::move(rows), colour(skin.current_lyric), colour(skin.muted), colour(skin.lyric_accent),
                     progress + shift, 13};
}

gui::Element lyrics_area(const player::State& state, const player::SkinColours& skin, float width,
                         player::Instant now) {
    if (auto rows = timed_rows(state, skin, now)) return lyrics_canvas(std::move(*rows)).width(width).height(51);
    auto line = state.lyric(now);
    if (!line.empty()) return lyric_row(state, skin, line, now).width(width);
    return gui::space();
}

gui::Element transport_row(const player::State& state, const player::SkinColours& c, int32_t seek_step) {
    const gui::Color none{0, 0, 0, 0}, icon = colour(c.transport_icon);
    return gui::row({
                        player_control(GLYPH_PREVIOUS, msg::MediaKeyAlt{"previous"}, none, icon, 30, 14),
                        player_control(GLYPH_REWIND, msg::MediaKey{-seek_step}, none, icon, 30, 13),
                        play_glyph_button(state, colour(c.play_button), colour(c.play_icon), 38, 17),
                        player_control(GLYPH_FORWARD, msg::MediaKey{seek_step}, none, icon, 30, 13),
                        player_control(GLYPH_NEXT, msg::MediaKeyAlt{"next"}, none, icon, 30, 14),
                    })
        .spacing(6)
        .align_y(gui::Align::Center);
}

gui::Element player_layer(const App& app, player::Instant now) {
    const auto& st = app.player_state;
    if (!st.floating()) return gui::space();
    const auto c = player::skin_colours(st.skin, st.colour);
    gui::Element card = st.collapsed ? compact_card(app, c) : expanded_card(app, c, now);
    if (c.glow) {
        gui::Style glow;
        glow.background(gui::linear(0.7f, {{0, {92 / 255.f, 138 / 255.f, 1, 1}}, {1, {168 / 255.f, 104 / 255.f, 1, 1}}}));
        glow.border.radius = gui::Radius(st.collapsed ? 30 : 24);
        card = gui::container(card).padding(2).style(glow);
    }
    auto framed = gui::mouse_area(card)
                      .cursor(app.player_drag ? gui::Cursor::Grab : gui::Cursor::Default)
                      .on_enter(Message(msg::PlayerHover{true}))
                      .on_leave(Message(msg::PlayerHover{false}));
    const RectF at = app.player_rect();
    return gui::container(framed).padding(gui::Padding(at.y, 0, 0, at.x)).width(gui::fill()).height(gui::fill());
}

}  // namespace mediaui

namespace mediaui {

namespace {

// The last "."-separated part of a package name: the app's own name.
std::string app_name(const std::string& package) {
    const auto dot = package.rfind('.');
    return dot == std::string::npos ? package : package.substr(dot + 1);
}

// A bar split in the proportion fraction : (1 - fraction) of the width it gets.
gui::Element portion_bar(float fraction, const player::SkinColours& c) {
    const auto done = uint16_t(std::lround(std::clamp(fraction, 0.f, 1.f) * 65535)), rest = uint16_t(65535 - done);
    gui::Style fill_style, track_style;
    fill_style.background(colour(c.fill));
    track_style.background(colour(c.track));
    gui::Children parts;
    if (done > 0) parts.push_back(gui::container(gui::space()).width(gui::fill(done)).height(3.5f).style(fill_style));
    if (rest > 0) parts.push_back(gui::container(gui::space()).width(gui::fill(rest)).height(3.5f).style(track_style));
    return gui::row(std::move(parts)).width(gui::fill()).height(3.5f);
}

}  // namespace

gui::Element player_docked_card(const App& app, player::Instant now) {
    const auto& st = app.player_state;
    if (!st.visible() || !st.docked) return gui::space();
    const auto c = player::skin_colours(st.skin, st.colour);
    auto title_row = heading_row(st, c, st.heading()).width(gui::fill());
    const auto total = st.total_clock();
    const auto artist = total == "--:--" ? st.artist_line() : fmt::format("{} · {}", st.artist_line(), total);
    gui::Element lyrics = gui::space();
    if (auto rows = timed_rows(st, c, now)) lyrics = lyrics_canvas(std::move(*rows)).width(gui::fill()).height(51);
    else if (auto line = st.lyric(now); !line.empty()) lyrics = lyric_row(st, c, line, now).width(gui::fill());
    auto clocks = gui::row({
                               gui::text(st.elapsed_clock(now)).size(10).color(colour(c.muted)),
                               gui::space(gui::fill(), gui::shrink()),
                               gui::text(total).size(10).color(colour(c.muted)),
                           })
                      .width(gui::fill());
    auto column = gui::column({
                                  title_row,
                                  gui::text(artist).size(12).color(colour(c.artist)).wrap(false),
                                  lyrics,
                                  gui::vspace(6),
                                  portion_bar(st.fraction(now).value_or(0), c),
                                  clocks,
                                  gui::vspace(4),
                                  transport_row(st, c, 15),
                              })
                      .spacing(4)
                      .width(gui::fill())
                      .clip();
    auto content = gui::row({cover(app, c, 88, 16, 26), column}).spacing(14);
    return gui::container(content).padding(16).width(gui::fill()).style(card_style(c, 18, {0, 8}, 18));
}

std::string media_card_status(const App& app) {
    if (app.now_playing) return app.now_playing->playing ? "正在播放 · 来自手机" : "已暂停 · 来自手机";
    if (!app.now_playing_text.empty()) return app.now_playing_text;
    return "读一下手机在放什么，顺手带过链接";
}

std::string media_position_clock(const media::NowPlaying& session, std::optional<Instant> loaded_at, Instant now) {
    int64_t ms = std::max<int64_t>(session.position, 0);
    if (session.playing && session.speed > 0 && loaded_at && now > *loaded_at) {
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - *loaded_at).count();
        ms += int64_t(double(since) * double(session.speed));
    }
    const int64_t seconds = ms / 1000;
    return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
}

gui::Element media_player_card(const App& app, Instant now) {
    const auto& t = current_palette();
    const bool active = app.now_playing && app.now_playing->playing;
    gui::Children parts{card_header(app, "正在播放", media_card_status(app), active, "刷新", Message(msg::RefreshMedia{}))};
    if (!app.now_playing) {
        parts.push_back(gui::container(gui::column({gui::icon(GLYPH_MUSIC, 24).color(t.muted),
                                                    gui::text("手机上没有在播放的媒体").size(13).color(t.muted)})
                                           .spacing(6)
                                           .align_x(gui::Align::Center))
                            .padding(gui::Padding(12, 0))
                            .width(gui::fill())
                            .align_x(gui::Align::Center));
        return device_card(gui::column(std::move(parts)).spacing(8), false);
    }
    const auto& s = *app.now_playing;
    // The playing app's launcher label and icon; its package's last part and
    // the music glyph when the launcher does not list it.
    const bool listed = std::any_of(app.apps.begin(), app.apps.end(),
                                    [&](const apps::AppEntry& a) { return a.package() == s.package; });
    std::string name = listed ? app_label(app.apps, s.package) : app_name(s.package);
    if (name.empty()) name = s.package;
    gui::Element icon = listed ? app_icon(app.apps, s.package, 64) : gui::icon(GLYPH_MUSIC, 28).color(t.accent);
    gui::Children texts{gui::text(s.title.empty() ? name : s.title).size(17).color(t.text).wrap(false),
                        gui::text(s.artist.empty() ? name : s.artist).size(13).color(t.muted).wrap(false)};
    if (!s.artist.empty() && s.artist != name) texts.push_back(gui::text(name).size(11).color(t.muted).wrap(false));
    parts.push_back(gui::row({gui::container(icon).width(64).height(64).center(),
                              gui::column(std::move(texts)).spacing(3).width(gui::fill()).clip()})
                        .spacing(12)
                        .align_y(gui::Align::Center));
    parts.push_back(gui::row({gui::text(media_position_clock(s, app.media_loaded_at, now)).size(12).color(t.muted),
                              gui::space(gui::fill(), gui::shrink()),
                              chart(charts::Progress{app.card_phases.second, t.accent, s.playing}).width(180).height(6)})
                        .align_y(gui::Align::Center)
                        .width(gui::fill()));
    parts.push_back(gui::row({gui::space(gui::fill(), gui::shrink()),
                              media_control(GLYPH_PREVIOUS, msg::MediaKeyAlt{"previous"}, false),
                              media_control(GLYPH_REWIND, msg::MediaKey{-10}, false),
                              media_control(s.playing ? GLYPH_PAUSE : GLYPH_PLAY, msg::MediaKeyAlt{"play-pause"}, true),
                              media_control(GLYPH_FORWARD, msg::MediaKey{10}, false),
                              media_control(GLYPH_NEXT, msg::MediaKeyAlt{"next"}, false),
                              gui::space(gui::fill(), gui::shrink())})
                        .spacing(12)
                        .align_y(gui::Align::Center)
                        .width(gui::fill()));
    if (app.media_link) {
        auto open = gui::button(gui::text("在电脑打开").size(12).color(t.accent)).padding(gui::Padding(2, 6));
        open.style(gui::ButtonStyle(gui::style::text_button)).on_press(Message(msg::OpenMediaLink{}));
        parts.push_back(gui::row({gui::icon(GLYPH_LINK, 13).color(t.muted),
                                  gui::text(one_line(*app.media_link, 30)).size(11).color(t.muted).wrap(false),
                                  gui::space(gui::fill(), gui::shrink()), open})
                            .spacing(6)
                            .align_y(gui::Align::Center)
                            .width(gui::fill()));
    }
    return device_card(gui::column(std::move(parts)).spacing(8), false);
}

}  // namespace mediaui
