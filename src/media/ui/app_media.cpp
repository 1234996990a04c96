// The player card's upkeep and place, the viewer window's opening, sizing
// and closing, stepping through a folder's pictures, and the screenshot
// action. Everything slow leaves the GUI thread as a job.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "app/app.hpp"
#include "app/task.hpp"
#include "base/config.hpp"
#include "files/files.hpp"
#include "media/ui/jobs.hpp"
#include "media/ui/media_ui.hpp"

namespace {

constexpr auto SAMPLE_EVERY = std::chrono::seconds(2);
constexpr auto SAVE_MOVED_AFTER = std::chrono::seconds(1);

}  // namespace

namespace mediaui {

void save_player_pos(std::pair<float, float> pos) {
    auto [x, y] = player::saved_setting({pos.first, pos.second});
    config::change("player.x", std::to_string(x));
    config::change("player.y", std::to_string(y));
}

RectF keep_in_desktop(RectF r, float width, float height) {
    const float e = std::clamp(config::get().window_margin, 0.f, 200.f);
    const float W = std::max(width, 320.f), H = std::max(height, 220.f);
    RectF out;
    out.width = std::clamp(r.width, 320.f, std::max(W - 2 * e, 320.f));
    out.height = std::clamp(r.height, 220.f, std::max(H - 44 - 2 * e, 220.f));
    out.x = std::clamp(r.x, e, std::max(W - out.width - e, e));
    out.y = std::clamp(r.y, 44 + e, std::max(H - out.height - e, 44 + e));
    return out;
}

std::optional<size_t> viewer_window(const App& app) {
    for (size_t i = 0; i < app.windows.size(); ++i)
        if (app.windows[i].kind == WindowKind::Viewer) return i;
    return std::nullopt;
}

}  // namespace mediaui

Task App::player_tick() {
    const auto now = Clock::now();
    // The moved-position check time lives in the second player poll stamp.
    if (player_moved && now - lyrics_polled_at > SAVE_MOVED_AFTER) {
        player_moved = false;
        lyrics_polled_at = now;
        if (player_pos) mediaui::save_player_pos(*player_pos);
    }
    if (serial.empty() || view != View::Desktop || now - media_polled_at < SAMPLE_EVERY) return {};
    media_polled_at = now;
    return Task::perform([serial = serial] { return read_media(serial).second; },
                         [](std::optional<media::Detail> record) -> Message {
                             // An empty record counts as no session at all.
                             return msg::PlayerRefreshed{record.value_or(media::Detail{})};
                         });
}

RectF App::player_rect() const {
    std::optional<player::Point> saved;
    if (player_pos) saved = player::Point{player_pos->first, player_pos->second};
    auto r = player::card_rect({viewport.first, viewport.second}, saved, player_state.collapsed,
                               player_state.has_lyrics());
    return {r.x, r.y, r.width, r.height};
}

Task App::adopt_detail(media::Detail detail) {
    const std::string art = detail.art;
    player_state.accept(std::move(detail));
    // A digest is asked for once: a fetch under way or one that failed is
    // not repeated for the same picture.
    if (!player_state.detail || art.empty() || art == player_state.art_key || art == player_cover_asked) return {};
    player_cover_asked = art;
    return Task::perform([serial = serial] { return mediaui::load_cover(serial); },
                         [art](mediaui::Cover c) -> Message {
                             return msg::CoverArtLoaded{art, std::move(c.png), c.colour, std::move(c.image)};
                         });
}

Task App::take_shot(uint8_t kind) {
    if (serial.empty()) return {};
    const bool long_one = kind != 0;
    panel_busy = true;
    notice = long_one ? "正在多屏截图…" : "正在截图…";
    return Task::perform(
        [serial = serial, long_one]() -> mediaui::Shot {
            try {
                return mediaui::take_screenshot(serial, long_one);
            } catch (...) {
                return {"截图线程没能跑完", std::nullopt};
            }
        },
        [](mediaui::Shot s) -> Message { return msg::ShotDone{std::move(s.preview), std::move(s.text)}; });
}

void App::stop_video() {
    ++video_generation;
    video.reset();
    video_note.clear();
    video_title.reset();
    video_error.clear();
}

void App::close_viewer() {
    stop_video();
    viewer.reset();
    viewer_images.clear();
    viewer_note.clear();
    if (auto i = mediaui::viewer_window(*this)) close_window(*i);
}

void App::open_viewer_window(const std::string& path) {
    const std::string title = fmt::format("查看器 · {}", files::label(path));
    if (auto i = mediaui::viewer_window(*this)) {
        windows[*i].title = title;
        raise_window(*i);
        return;
    }
    WindowEntry w;
    w.component = "vorn.viewer";
    w.title = title;
    w.kind = WindowKind::Viewer;
    w.rect = {220, 120, 820, 600};
    w.landscape = true;
    windows.push_back(std::move(w));
    focused = windows.size() - 1;
}

void App::fit_viewer_to_video(float aspect) {
    auto box = viewer::video_box(aspect, viewport.first, viewport.second,
                                 std::llround(std::clamp(config::get().window_margin, 0.f, 200.f)));
    if (!box) return;
    auto i = mediaui::viewer_window(*this);
    if (!i) return;
    auto& w = windows[*i];
    w.maximized = false;
    w.restore.reset();
    w.rect = mediaui::keep_in_desktop({box->x, box->y, box->width, box->height}, std::max(viewport.first, 320.f),
                                      std::max(viewport.second, 220.f));
    focused = *i;
    sync_want_frames();
}

Task App::step_viewer_image(bool forward) {
    if (!viewer || viewer->info.kind != viewer::PICTURE) return {};
    auto step = viewer::step_picture(viewer_sequence, viewer->path, forward);
    if (!step.path) {
        status = step.notice;
        return {};
    }
    for (size_t i = 0; i < files.size(); ++i)
        if (files::join(files_path, files::label(files[i].name)) == *step.path) {
            files_selected = {i};
            selection_anchor = i;
            break;
        }
    Message next = msg::OpenViewer{*step.path};
    return update(next);
}
