// Handlers for now playing and the player card: the manual sample, the
// cover art, the media keys sent to the phone's media session, the card's
// collapsed state and skin (kept in the settings), and the clipboard link.

#include <fmt/format.h>

#include "app/handlers.hpp"
#include "app/lifecycle.hpp"
#include "base/config.hpp"
#include "base/text.hpp"
#include "clipboard/clip.hpp"
#include "media/player.hpp"
#include "media/viewer.hpp"

namespace {

struct Sample {
    std::optional<media::NowPlaying> session;
    std::optional<std::string> link;
    std::optional<media::Detail> record;
};

Sample sample_with_link(const std::string& serial) {
    auto [session, record] = read_media(serial);
    Sample s{std::move(session), std::nullopt, std::move(record)};
    if (auto text = clip::read(serial); text && media::looks_like_url(*text))
        s.link = std::string(text::trim(*text));
    return s;
}

// Sends a key command to the phone, then samples what it plays now.
Task key_job(const std::string& serial, std::string command) {
    return Task::perform([serial, command = std::move(command)] { player::send_key(serial, command); return true; },
                         [](bool) -> Message { return msg::RefreshMedia{}; });
}

}  // namespace

Task on(App& app, msg::RefreshMedia&) {
    return Task::perform([serial = app.serial] { return sample_with_link(serial); },
                         [](Sample s) -> Message {
                             return msg::MediaLoaded{std::move(s.session), std::move(s.link),
                                                     s.record.value_or(media::Detail{})};
                         });
}

Task on(App& app, msg::MediaLoaded& m) {
    if (!m.session) app.now_playing_text = "没有在播放";
    else if (m.session->title.empty()) app.now_playing_text = m.session->package;
    else app.now_playing_text = fmt::format("{} · {}", m.session->title, m.session->artist);
    app.media_loaded_at = Clock::now();
    app.now_playing = std::move(m.session);
    app.media_link = std::move(m.link);
    return app.adopt_detail(std::move(m.detail));
}

Task on(App& app, msg::PlayerRefreshed& m) { return app.adopt_detail(std::move(m.detail)); }

Task on(App& app, msg::CoverArtLoaded& m) {
    trace_line(fmt::format("cover art {:d} bytes{}", m.png.size(), m.image ? "" : ", not drawn"));
    // A fetch that brought nothing (the phone's file not written yet, adb
    // cut off on a busy machine) is asked again at the next sample.
    if (!m.art.empty() && m.png.empty() && app.player_cover_asked == m.art) app.player_cover_asked.clear();
    if (m.art.empty() || m.png.empty()) return {};
    auto& card = app.player_state;
    if (m.art == card.art_key && card.art) return {};
    card.set_art(m.art, std::move(m.png), m.colour);
    app.player_art = std::move(m.image);
    return {};
}

Task on(App& app, msg::MediaKey& m) { return key_job(app.serial, player::seek_key_command(m.direction)); }

Task on(App& app, msg::MediaKeyAlt& m) {
    // Only the phone's own key names go into the shell command.
    auto command = player::named_key_command(m.key);
    if (!command) return {};
    return key_job(app.serial, std::move(*command));
}

Task on(App& app, msg::TogglePlayerCollapsed&) {
    app.player_state.collapsed = !app.player_state.collapsed;
    config::change("player.collapsed", app.player_state.collapsed ? "true" : "false");
    return {};
}

Task on(App& app, msg::SetPlayerSkin& m) {
    const auto skin = m.skin <= 3 ? player::Skin(m.skin) : player::Skin::Slate;
    app.player_state.skin = skin;
    app.player_state.collapsed = config::get().player.collapsed;
    config::change("player.skin", player::skin_key(skin));
    return {};
}

Task on(App& app, msg::OpenMediaLink&) {
    if (!app.media_link) return {};
    app.now_playing_text = open_external(*app.media_link) ? fmt::format("已交给系统打开：{}", *app.media_link)
                                                          : "这台机器打不开这个链接";
    return {};
}
