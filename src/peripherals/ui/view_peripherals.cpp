// The peripherals tab of the phone panel: the companion app, meeting mode,
// the speaker, microphone and camera bridges, the media and capture cards
// and the motion watch. Built from `App` and the bridges' statistics on
// every frame; every control sends one message.

#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "app/view.hpp"
#include "base/config.hpp"
#include "base/helpers.hpp"
#include "gui/theme.hpp"
#include "panel/ui/chart_view.hpp"
#include "peripherals/audio.hpp"
#include "peripherals/cam.hpp"
#include "peripherals/mic.hpp"
#include "peripherals/ui/peripherals_ui.hpp"

namespace {

using namespace gui;
// The application's message and the toolkit's text element win over the
// toolkit's message type and the text helpers' namespace.
using ::Message;
using gui::text;
namespace ui = peripherals_ui;

constexpr Color AMBER{0.98f, 0.76f, 0.28f, 1.0f};
constexpr float PI = 3.14159265f;

const ThemePalette& P() { return current_palette(); }

Element label(std::string s, float size, Color color) {
    Element t = text(std::move(s));
    t.size(size).color(color);
    return t;
}

Element muted(std::string s, float size = 11) { return label(std::move(s), size, P().muted); }

// ---- card frame -------------------------------------------------------------------

Element status_dot(bool on, float phase) {
    const float alpha = on ? 0.45f + 0.45f * (0.5f + 0.5f * std::sin(2 * PI * phase)) : 0.55f;
    Style s;
    s.background(on ? P().accent.with_alpha(alpha) : P().muted.with_alpha(alpha));
    s.border.radius = Radius(2.5f);
    return container(space()).width(5).height(5).style(s);
}

Element card_header(const App& app, const std::string& title, const std::string& subtitle, bool on,
                    const std::string& button, Message message) {
    Element head = column({row({status_dot(on, app.card_phases.first), label(title, 16, P().text).font(Font::Bold)})
                               .spacing(5)
                               .align_y(Align::Center),
                           label(subtitle, 11, on ? P().accent : P().muted)})
                       .spacing(2);
    return row({head, space(fill()), pill(button, !on, std::move(message))}).spacing(8).align_y(Align::Center);
}

// While a camera start is under way: a plain dot and the busy pill, no button.
Element card_header_busy(const App& app, const std::string& title, const std::string& subtitle) {
    Style dot;
    dot.background(P().accent.with_alpha(0.8f));
    dot.border.radius = Radius(2.5f);
    Element head = column({row({container(space()).width(5).height(5).style(dot), label(title, 16, P().text)})
                               .spacing(5)
                               .align_y(Align::Center),
                           muted(subtitle)})
                       .spacing(2);
    return row({head, space(fill()), pill_busy("启动中…", app.card_phases.first)}).spacing(8).align_y(Align::Center);
}

Element device_card(Element body, bool highlight) {
    Style s;
    s.background(Color{1, 1, 1, 0.028f});
    s.border = {highlight ? P().accent.with_alpha(0.35f) : Color{1, 1, 1, 0.06f}, 1, Radius(20)};
    s.shadow = {{0, 0, 0, 0.18f}, {0, 4}, 14};
    return container(std::move(body)).padding(14).width(fill()).style(s);
}

Element readout(const ui::Readout& r) {
    return container(column({label(r.value, 19, r.warning ? AMBER : P().text), muted(r.label)}).spacing(1))
        .width(fill());
}

Element readouts(std::initializer_list<ui::Readout> items) {
    Children row_items;
    for (const auto& r : items) row_items.push_back(readout(r));
    return row(std::move(row_items)).spacing(10).width(fill());
}

Element text_link(const std::string& s, Message message) {
    Element b = button(label(s, 12, P().accent));
    b.padding(Padding(1, 6)).style(style::text_button).on_press(std::move(message));
    return b;
}

// ---- the cards ----------------------------------------------------------------------

Element header_card(const App& app, const ui::Header& h, Message message) {
    return device_card(column({card_header(app, h.title, h.subtitle, h.on, h.button, std::move(message))}).spacing(8),
                       h.on);
}

Element speaker_card(const App& app) {
    const bool running = audio::running();
    const auto s = ui::speaker_card(audio::stats(), running, audio::virtual_sink_live(), config::get().audio_target_ms,
                                    app.phone_volume, app.phone_volume_max);
    const uint8_t pc = std::min<uint8_t>(app.pc_volume, 100);
    Element bars = column({readouts({s.buffer, s.underruns, s.played}),
                           column({row({muted("缓冲深度"), space(fill()), muted(s.fill_text)}),
                                   chart(charts::Meter{P().accent, s.fill}).height(6)})
                               .spacing(4)})
                       .spacing(10)
                       .width(fill());
    Element pc_slider = slider(0, 100, pc, 1).on_slide([](float v) {
        return Message(msg::SetPcVolume{ui::slider_byte(v)});
    });
    Element phone_slider = slider(0, 100, std::min<uint8_t>(app.phone_volume, 100), s.phone_step).on_slide([](float v) {
        return Message(msg::SetPhoneVolume{ui::slider_byte(v)});
    });
    return device_card(
        column({card_header(app, "扬声器", s.subtitle, s.on, s.button, Message(msg::ToggleSpeaker{})),
                row({chart(charts::Gauge{fmt::format("{}%", pc), P().accent, float(pc), 11}).width(96).height(96), bars})
                    .spacing(16)
                    .align_y(Align::Center),
                row({label(s.capture, 11, s.capture_amber ? AMBER : P().muted), muted("这一路音量", 12), pc_slider})
                    .spacing(10)
                    .align_y(Align::Center),
                row({muted("手机媒体音量", 12), muted(s.steps_text).width(64), phone_slider})
                    .spacing(10)
                    .align_y(Align::Center)})
            .spacing(12),
        s.on);
}

Element mic_card(const App& app) {
    const bool running = mic::running();
    const auto m = ui::mic_card(mic::stats(), running, app.mic_device_present);
    Element device = m.present ? muted("系统输入设备：手机麦克风")
                               : row({muted("系统输入设备里还没有它"), space(fill()),
                                      pill("装成输入设备", true, Message(msg::InstallMicDevice{}))})
                                     .spacing(8)
                                     .align_y(Align::Center);
    return device_card(
        column({card_header(app, "麦克风", m.subtitle, m.on, m.button, Message(msg::ToggleMic{})), device,
                muted(m.link_line),
                chart(charts::Segments{P().accent, running ? app.mic_level : 0, running ? app.mic_peak : 0}).height(38),
                readouts({m.level, m.peak, m.recorded})})
            .spacing(12),
        m.on);
}

Element camera_card(const App& app) {
    const auto c = config::get();
    const auto loop = cam::loopback();
    const std::string path = "/dev/video" + std::to_string(loop ? loop->number : c.cam_device);
    std::error_code ec;
    const auto k = ui::camera_card(cam::stats(), app.camera_on, app.watch_on, app.cam_starting, loop,
                                   std::filesystem::exists(path, ec), c.cam_device, cam::writer_note());
    Children body;
    body.push_back(k.busy ? card_header_busy(app, "摄像头", k.subtitle)
                          : card_header(app, "摄像头", k.subtitle, k.live, k.button, Message(msg::ToggleCamera{})));
    if (k.live) {
        body.push_back(muted("先开这里、再开相机/会议软件：反过来的话对方会协商到错误的像素格式，画面全黑（只管一个程序用）"));
        if (k.writer_line) body.push_back(label(*k.writer_line, 11, AMBER));
        body.push_back(row({space(fill()), text_link("验证系统摄像头", Message(msg::ProbeCam{}))}));
        body.push_back(readouts({k.fps, k.frames, k.stream}));
    }
    if (k.dummy_hint) body.push_back(muted(*k.dummy_hint));
    if (k.modprobe)
        body.push_back(column({muted(*k.modprobe), row({space(fill()), text_link("复制命令", Message(msg::CopyToPc{*k.modprobe}))})})
                           .spacing(4));
    return device_card(column(std::move(body)).spacing(10), k.live);
}

Element watch_card(const App& app) {
    const auto h = ui::watch_card(app.watch_on, app.watch_dir);
    Element field = text_input("peripherals-watch-dir", "录像目录", app.watch_dir)
                        .on_input([](std::string t) { return Message(msg::WatchDir{std::move(t)}); });
    field.size(13).padding(6);
    return device_card(column({card_header(app, h.title, h.subtitle, h.on, h.button, Message(msg::ToggleWatch{})), field})
                           .spacing(8),
                       h.on);
}

// ---- media and capture cards ------------------------------------------------------------

constexpr uint32_t GLYPH_CLOSE = 0xE1B2, GLYPH_PREVIOUS = 0xE163, GLYPH_REWIND = 0xE14B, GLYPH_PAUSE = 0xE132,
                   GLYPH_PLAY = 0xE140, GLYPH_FORWARD = 0xE0C1, GLYPH_NEXT = 0xE164, GLYPH_MUSIC = 0xE126,
                   GLYPH_LINK = 0xE0BD;

Color colour_of(player::Colour c) { return {c.r, c.g, c.b, c.a}; }

Element glyph_button(uint32_t glyph, float box, float size, Color colour, Message message, bool primary = false) {
    Style s;
    if (primary) s.background(colour.with_alpha(0.18f));
    s.border.radius = Radius(box / 2);
    Element b = button(container(icon(glyph, size).color(colour)).center().width(box).height(box));
    b.padding(0).style([s](Status) { return s; }).on_press(std::move(message));
    return b;
}

Element media_keys(bool playing, Color colour, float spacing) {
    return row({glyph_button(GLYPH_PREVIOUS, 30, 14, colour, Message(msg::MediaKeyAlt{"previous"})),
                glyph_button(GLYPH_REWIND, 30, 13, colour, Message(msg::MediaKey{-10})),
                glyph_button(playing ? GLYPH_PAUSE : GLYPH_PLAY, 38, 17, colour, Message(msg::MediaKeyAlt{"play-pause"}),
                             true),
                glyph_button(GLYPH_FORWARD, 30, 13, colour, Message(msg::MediaKey{10})),
                glyph_button(GLYPH_NEXT, 30, 14, colour, Message(msg::MediaKeyAlt{"next"}))})
        .spacing(spacing)
        .align_y(Align::Center);
}

Element docked_player(const App& app) {
    const auto& st = app.player_state;
    const auto sk = player::skin_colours(st.skin, st.colour);
    const bool playing = st.detail && st.detail->playing;
    Style box;
    box.background(colour_of(sk.base));
    box.border.radius = Radius(20);
    Style cover;
    cover.background(colour_of(sk.track));
    cover.border.radius = Radius(14);
    const std::string total = st.total_clock();
    Children lines;
    Style dot;
    dot.background(colour_of(sk.dot));
    dot.border.radius = Radius(1.75f);
    lines.push_back(row({container(space()).width(3.5f).height(3.5f).style(dot), label(st.heading(), 18, colour_of(sk.title)),
                         space(fill()), glyph_button(GLYPH_CLOSE, 24, 12, colour_of(sk.chrome_icon), Message(msg::HidePlayer{}))})
                        .spacing(8)
                        .align_y(Align::Center));
    lines.push_back(label(total == "--:--" ? st.artist_line() : st.artist_line() + " · " + total, 12, colour_of(sk.artist)));
    if (auto lyric = st.lyric(); !lyric.empty()) lines.push_back(label(lyric, 13, colour_of(sk.current_lyric)));
    const auto frac = st.fraction();
    const uint16_t n = uint16_t(std::clamp(frac ? int(*frac * 1000) : 0, 1, 1000));
    const uint16_t r = uint16_t(std::max(1, 1000 - n));
    Style fill_style, track_style;
    fill_style.background(colour_of(sk.fill));
    track_style.background(colour_of(sk.track));
    lines.push_back(vspace(4));
    lines.push_back(row({container(space()).width(fill(n)).height(3.5f).style(fill_style),
                         container(space()).width(fill(r)).height(3.5f).style(track_style)}));
    lines.push_back(row({label(st.elapsed_clock(), 10, colour_of(sk.muted)), space(fill()),
                         label(total, 10, colour_of(sk.muted))}));
    lines.push_back(vspace(2));
    lines.push_back(media_keys(playing, colour_of(sk.transport_icon), 6));
    return container(row({container(icon(GLYPH_MUSIC, 26).color(colour_of(sk.muted))).center().width(88).height(88).style(cover),
                          column(std::move(lines)).spacing(2).width(fill())})
                         .spacing(14))
        .padding(16)
        .width(fill())
        .style(box);
}

Element now_playing_card(const App& app) {
    const auto& m = app.now_playing;
    const std::string subtitle = m ? (m->playing ? "正在播放 · 来自手机" : "已暂停 · 来自手机")
                                   : !app.now_playing_text.empty() ? app.now_playing_text
                                                                   : "读一下手机在放什么，顺手带过链接";
    Children body;
    body.push_back(card_header(app, "正在播放", subtitle, m && m->playing, "刷新", Message(msg::RefreshMedia{})));
    if (!m) {
        body.push_back(container(column({icon(GLYPH_MUSIC, 24).color(P().muted), label("手机上没有在播放的媒体", 13, P().muted)})
                                     .spacing(6)
                                     .align_x(Align::Center))
                           .padding(Padding(12, 0))
                           .width(fill())
                           .align_x(Align::Center));
        return device_card(column(std::move(body)).spacing(8), false);
    }
    std::string app_label;
    Element app_icon = icon(GLYPH_MUSIC, 28).color(P().accent);
    for (const auto& a : app.apps)
        if (a.package() == m->package) {
            app_label = a.label;
            break;
        }
    if (app_label.empty()) {
        const auto dot = m->package.rfind('.');
        app_label = dot == std::string::npos ? m->package : m->package.substr(dot + 1);
        if (app_label.empty()) app_label = m->package;
    }
    Children titles{label(m->title.empty() ? app_label : m->title, 17, P().text),
                    label(m->artist.empty() ? app_label : m->artist, 13, P().muted)};
    if (!m->artist.empty() && m->artist != app_label) titles.push_back(muted(app_label));
    body.push_back(row({container(app_icon).center().width(64).height(64), column(std::move(titles)).spacing(3)}).spacing(12));
    int64_t p = std::max<int64_t>(m->position, 0);
    if (m->playing && app.media_loaded_at && m->speed > 0)
        p += int64_t(double(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *app.media_loaded_at).count()) *
                     m->speed);
    const bool playing = m->playing;
    body.push_back(row({label(ui::clock_text(uint64_t(p / 1000)), 12, P().muted), space(fill()),
                        chart(charts::Progress{app.card_phases.second, P().accent, playing}).height(6).width(fixed(180))})
                       .align_y(Align::Center));
    body.push_back(row({space(fill()), media_keys(playing, P().text, 12), space(fill())}));
    if (app.media_link)
        body.push_back(row({icon(GLYPH_LINK, 13).color(P().muted), muted(one_line(*app.media_link, 30)), space(fill()),
                            text_link("在电脑打开", Message(msg::OpenMediaLink{}))})
                           .spacing(6)
                           .align_y(Align::Center));
    return device_card(column(std::move(body)).spacing(8), false);
}

Element scan_card() {
    auto line = [](const char* title, const char* description, const char* pill_label, Message message) {
        return row({column({label(title, 15, P().text), muted(description)}).spacing(1), space(fill()),
                    pill(pill_label, true, std::move(message))})
            .spacing(8)
            .align_y(Align::Center);
    };
    return device_card(column({line("扫一下", "手机摄像头当扫码枪：二维码 / 条形码直接进剪贴板", "扫", Message(msg::ScanQr{})),
                               line("拍一张纸", "裁边、提亮，存成扫描件", "拍", Message(msg::DocShot{}))})
                           .spacing(8),
                       false);
}

Element peripherals_page(const App& app) {
    const bool active = audio::running() || mic::running() || cam::running();
    Children page;
    if (config::get().player.dock == "panel" && app.player_state.visible()) page.push_back(docked_player(app));
    page.push_back(header_card(app, ui::vorncam_card(app.cam_app_state), Message(msg::DeployCam{})));
    page.push_back(header_card(app, ui::meeting_card(active), Message(msg::ToggleMeeting{})));
    page.push_back(speaker_card(app));
    page.push_back(mic_card(app));
    page.push_back(camera_card(app));
    page.push_back(now_playing_card(app));
    page.push_back(scan_card());
    page.push_back(watch_card(app));
    if (!app.notice.empty()) page.push_back(label(app.notice, 12, P().muted));
    return scrollable("peripherals-tab", container(column(std::move(page)).spacing(12)).padding(4).width(fill()))
        .scrollbar_width(10);
}

}  // namespace

gui::Element view_peripherals_tab(const App& app) { return peripherals_page(app); }
