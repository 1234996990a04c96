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
#include "media/ui/player_card.hpp"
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
    return container(std::move(body)).padding(14).width(fill()).style(gui::style::panel_card(highlight));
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
                           column({row({muted("缓冲深度"), space(fill()), label(s.fill_text, 11, P().text)}),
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
    const auto now = Clock::now();
    if (app.player_state.docked && app.player_state.visible()) page.push_back(mediaui::player_docked_card(app, now));
    page.push_back(header_card(app, ui::vorncam_card(app.cam_app_state), Message(msg::DeployCam{})));
    page.push_back(header_card(app, ui::meeting_card(active), Message(msg::ToggleMeeting{})));
    page.push_back(speaker_card(app));
    page.push_back(mic_card(app));
    page.push_back(camera_card(app));
    page.push_back(mediaui::media_player_card(app, now));
    page.push_back(scan_card());
    page.push_back(watch_card(app));
    if (!app.notice.empty()) page.push_back(label(app.notice, 12, P().muted));
    // The cards keep clear of the 10-pixel bar down the right edge.
    return scrollable("peripherals-tab",
                      container(column(std::move(page)).spacing(12)).padding(Padding(4, 4 + 10 + 4, 4, 4)).width(fill()))
        .scrollbar_width(10);
}

}  // namespace

gui::Element view_peripherals_tab(const App& app) { return peripherals_page(app); }
