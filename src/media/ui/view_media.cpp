// The media views: the floating player card, the viewer window's body (a
// document, or the media player while a media file is prepared or played)
// and the screenshot preview page.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/view.hpp"
#include "base/palette.hpp"
#include "gui/theme.hpp"
#include "media/ui/pictures.hpp"
#include "media/ui/player_card.hpp"
#include "media/ui/view_viewer.hpp"

namespace mediaui {

namespace {

const gui::Color NEAR_BLACK{0.018f, 0.022f, 0.028f, 1};

gui::Style card_look(float radius) {
    const auto& t = current_palette();
    gui::Style s;
    s.background(t.text.with_alpha(0.028f));
    s.border = {t.text.with_alpha(0.11f), 1, gui::Radius(radius)};
    return s;
}

gui::Element txt(std::string content, float size, gui::Color colour) {
    return gui::text(std::move(content)).size(size).color(colour).line_height(1.3f);
}

gui::Element centred(gui::Element child) {
    return gui::container(std::move(child)).center().width(gui::fill()).height(gui::fill());
}

gui::Element failure(const std::string& why) {
    const auto& t = current_palette();
    return centred(gui::column({txt("打不开", 14, t.text), txt(why, 11, t.muted)}).spacing(6).align_x(gui::Align::Center));
}

gui::Element dark(gui::Element child) {
    gui::Style s;
    s.background(NEAR_BLACK);
    return gui::container(std::move(child)).width(gui::fill()).height(gui::fill()).center().style(s);
}

// ---- the media player ----------------------------------------------------

gui::Element track_card(const video::Player& p) {
    const auto& t = current_palette();
    const video::Track& track = *p.media.track;
    gui::Style tile;
    tile.background(t.accent.with_alpha(0.1f));
    tile.border = {t.accent.with_alpha(0.35f), 1, gui::Radius(22)};
    gui::Children parts{
        gui::container(gui::icon(GLYPH_MUSIC, 36).color(t.accent)).width(72).height(72).center().style(tile),
        txt(track.title.empty() ? p.title : track.title, 17, t.text),
    };
    std::vector<std::string> by;
    if (!track.artist.empty()) by.push_back(track.artist);
    if (!track.album.empty()) by.push_back(track.album);
    if (!by.empty()) parts.push_back(txt(fmt::format("{}", fmt::join(by, " · ")), 12, t.muted));
    parts.push_back(txt(video::track_line(track), 10, t.muted));
    parts.push_back(txt(p.status, 9, t.muted));
    return gui::column(std::move(parts)).spacing(6).align_x(gui::Align::Center);
}

gui::Element player_body(const video::Player& p, gui::Size body) {
    const auto& t = current_palette();
    auto header = gui::container(gui::row({
                                              txt(p.title, 12, t.text),
                                              txt(fmt::format("· {}", p.decoder), 10, t.muted),
                                              gui::space(gui::fill(), gui::shrink()),
                                              txt(p.audio_note, 9, t.muted),
                                          })
                                     .spacing(8)
                                     .align_y(gui::Align::Center))
                      .padding(gui::Padding(6, 10))
                      .width(gui::fill())
                      .style(card_look(8));
    gui::Element main;
    if (p.error) main = dark(failure(*p.error));
    else if (p.media.audio_only && p.media.track) main = dark(track_card(p));
    else if (!p.frame) main = dark(txt(p.status, 12, t.muted));
    else main = dark(gui::image(frame_image(*p.frame)).fit(gui::Fit::Contain).width(gui::fill()).height(gui::fill()));

    gui::Style track, bar;
    track.background(t.text.with_alpha(0.06f));
    track.border.radius = gui::Radius(2);
    bar.background(t.accent);
    bar.border.radius = gui::Radius(2);
    const float shown = video::progress(p.position, p.duration);
    // Portions out of 10000 split the free width as the progress does.
    const auto done = uint16_t(std::lround(shown * 10000)), rest = uint16_t(10000 - done);
    gui::Children bar_parts;
    if (done > 0) bar_parts.push_back(gui::container(gui::space()).width(gui::fill(done)).height(4).style(bar));
    if (rest > 0) bar_parts.push_back(gui::container(gui::space()).width(gui::fill(rest)).height(4).style(track));
    auto progress = gui::row(std::move(bar_parts)).width(gui::fill()).height(4);

    auto toggle = gui::button(txt(p.playing ? "暂停" : "播放", 11, t.accent)).padding(gui::Padding(4, 10));
    toggle.style(gui::ButtonStyle(gui::style::text_button)).on_press(Message(msg::VideoToggle{}));
    auto close = gui::button(txt("✕", 13, t.muted)).padding(6);
    close.style(gui::ButtonStyle(gui::style::text_button)).on_press(Message(msg::CloseViewer{}));
    auto controls = gui::container(gui::row({toggle, progress, txt(video::time_text(p.position, p.duration), 10, t.muted),
                                             close})
                                       .spacing(10)
                                       .align_y(gui::Align::Center))
                        .padding(gui::Padding(7, 12))
                        .width(std::max(0.f, std::min(720.f, body.width - 20)))
                        .style(card_look(9));
    return gui::column({header, main, gui::container(controls).width(gui::fill()).align_x(gui::Align::Center)})
        .spacing(8)
        .padding(10)
        .width(gui::fill())
        .height(gui::fill());
}

gui::Element placeholder(const std::string& title, const std::string& message) {
    const auto& t = current_palette();
    gui::Style s = card_look(8);
    return gui::container(gui::column({txt(title, 13, t.text), txt(message, 11, t.muted)})
                              .spacing(8)
                              .align_x(gui::Align::Center))
        .center()
        .width(gui::fill())
        .height(gui::fill())
        .style(s);
}

}  // namespace

gui::Element media_body(const App& app, gui::Size body) {
    if (app.video) return player_body(*app.video, body);
    if (app.video_title)
        return placeholder(app.video_note, "正在准备播放…\n手机文件会先缓存到本机，然后由 ffmpeg 解码");
    if (!app.video_error.empty()) return placeholder(app.video_note, app.video_error);
    return viewer_body(app.viewer ? &*app.viewer : nullptr, app.viewer_note, app.viewer_images);
}

}  // namespace mediaui

gui::Element view_player_card(const App& app) { return mediaui::player_layer(app, player::Clock::now()); }

gui::Element view_viewer_window_body(const App& app, gui::Size body) {
    return mediaui::media_body(app, body).width(body.width).height(body.height);
}

gui::Element view_preview_page(const App& app) {
    const auto& t = current_palette();
    if (!app.preview)
        return gui::container(gui::text("没有可以预览的截图").size(16).color(t.text))
            .center()
            .width(gui::fill())
            .height(gui::fill());
    const Preview& p = *app.preview;
    auto close = gui::button(gui::text("关闭").size(13));
    close.style(gui::ButtonStyle(gui::secondary_button)).on_press(Message(msg::ClosePreview{}));
    auto head = gui::row({gui::text(p.path).size(13).color(t.text).wrap(false), gui::space(gui::fill(), gui::shrink()),
                          close})
                    .spacing(12)
                    .align_y(gui::Align::Center)
                    .width(gui::fill());
    // The picture at its own size, narrowed to the page, scrolled when taller.
    auto picture = gui::image(p.image);
    return gui::column({head, gui::scrollable("preview", gui::container(picture).width(gui::fill()).center())})
        .spacing(12)
        .padding(16)
        .width(gui::fill())
        .height(gui::fill());
}
