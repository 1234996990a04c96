// Handlers for the viewer and the media player: opening a file on the
// blocking pool, paging, zoom, preparing and playing a media file. Every
// answer carries the generation of its request; a stale one changes nothing.

#include <fmt/format.h>

#include "app/handlers.hpp"
#include "base/config.hpp"
#include "files/files.hpp"
#include "files/thumbs.hpp"
#include "media/ui/jobs.hpp"
#include "media/ui/media_ui.hpp"

namespace mediaui {

std::vector<std::string> folder_pictures(const App& app, const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    std::vector<std::string> out;
    if (folder != app.files_path) return out;
    for (const auto& e : app.files) {
        const auto name = files::label(e.name);
        if (e.kind != files::Kind::Dir && thumbs::looks_like_picture(name)) out.push_back(files::join(folder, name));
    }
    return out;
}

}  // namespace mediaui

namespace {

// The decoded pictures kept are those of the pages the viewer still caches.
void keep_cached_images(App& app) {
    if (!app.viewer) {
        app.viewer_images.clear();
        return;
    }
    std::erase_if(app.viewer_images, [&](const auto& entry) {
        for (const auto& [n, page] : app.viewer->cache)
            if (page.id == entry.first) return false;
        return true;
    });
}

void drop_document(App& app) {
    app.viewer.reset();
    app.viewer_images.clear();
    app.viewer_note.clear();
}

Task page_job(const viewer::Viewer& v, uint32_t n) {
    auto request = viewer::page_request(v, n);
    if (!request) return {};
    return Task::perform(
        [copy = std::move(*request), n]() -> mediaui::Rendered {
            try {
                return mediaui::render_page(copy, n);
            } catch (...) {
                return {fail(mediaui::thrown_text("解码线程没能跑完：{}")), std::nullopt};
            }
        },
        [gen = v.gen, n](mediaui::Rendered r) -> Message {
            return msg::ViewerPageReady{std::move(r.page), gen, n, std::move(r.image)};
        });
}

// Shows a page of the open PDF: a cached one at once, another through a job.
Task goto_page(App& app, uint32_t n) {
    if (!app.viewer || app.viewer->info.kind != viewer::PDF) return {};
    if (viewer::show_page(*app.viewer, n)) return {};
    return page_job(*app.viewer, app.viewer->current);
}

}  // namespace

Task on(App& app, msg::OpenViewer& m) {
    app.stop_video();
    ++app.viewer_generation;
    drop_document(app);
    app.open_viewer_window(m.path);
    app.viewer_sequence = mediaui::folder_pictures(app, m.path);
    app.status = fmt::format("正在打开 {}…", viewer::name_of(m.path));
    const uint16_t rpc_port = uint16_t(std::min<uint32_t>(uint32_t(config::get().net_control_port) + 6, 65535));
    return Task::perform(
        [serial = app.serial, path = m.path, rpc_port]() -> mediaui::Opened {
            try {
                return mediaui::open_document(serial, path, rpc_port);
            } catch (...) {
                return {fail(mediaui::thrown_text("打开失败：{}")), std::nullopt};
            }
        },
        [gen = app.viewer_generation](mediaui::Opened o) -> Message {
            return msg::ViewerLoaded{std::move(o.viewer), gen, std::move(o.image)};
        });
}

Task on(App& app, msg::OpenSelected&) {
    if (app.files_selected.empty()) {
        app.status = "先在「文件」窗口里选中一个文件";
        return {};
    }
    const size_t i = *app.files_selected.begin();
    if (i >= app.files.size()) {
        app.status = "选中的那一行已经不在了";
        return {};
    }
    const auto& entry = app.files[i];
    if (entry.kind == files::Kind::Dir) {
        app.status = "选中的是文件夹";
        return {};
    }
    const auto name = files::label(entry.name);
    const auto path = files::join(app.files_path, name);
    Message next = video::is_video(name) ? Message(msg::PlayVideo{path}) : Message(msg::OpenViewer{path});
    return app.update(next);
}

Task on(App& app, msg::ViewerLoaded& m) {
    if (m.generation != app.viewer_generation) return {};
    if (!m.viewer) {
        drop_document(app);
        app.status = m.viewer.error();
        app.viewer_note = m.viewer.error();
        return {};
    }
    viewer::Viewer v = std::move(m.viewer.value());
    v.gen = m.generation;
    app.status = v.info.kind == viewer::PICTURE ? fmt::format("查看 {} · 方向键切换", v.name)
                                                : fmt::format("查看 {}", v.name);
    app.viewer_note.clear();
    app.viewer_images.clear();
    if (auto page = v.cache.find(v.current); m.image && page != v.cache.end())
        app.viewer_images[page->second.id] = std::move(*m.image);
    app.viewer = std::move(v);
    return {};
}

Task on(App& app, msg::ViewerPageReady& m) {
    if (m.generation != app.viewer_generation || !app.viewer) return {};
    const std::optional<uint64_t> id = m.page ? std::optional(m.page->id) : std::nullopt;
    viewer::take_page(*app.viewer, m.number, std::move(m.page));
    if (id && m.image) app.viewer_images[*id] = std::move(*m.image);
    keep_cached_images(app);
    return {};
}

Task on(App& app, msg::ViewerCommand& m) {
    if (m.generation != app.viewer_generation || !app.viewer) return {};
    using A = viewer::Action;
    switch (m.action) {
        case A::Close: app.close_viewer(); return {};
        case A::PrevPage:
        case A::NextPage:
        case A::GotoPage: return goto_page(app, viewer::page_after(*app.viewer, m.action, m.page));
        case A::ZoomIn:
        case A::ZoomOut:
        case A::Fit:
        case A::ActualSize: viewer::apply_zoom(*app.viewer, m.action); return {};
        case A::Retry: {
            Message again = msg::OpenViewer{app.viewer->path};
            return app.update(again);
        }
    }
    return {};
}

Task on(App& app, msg::PlayVideo& m) {
    app.stop_video();
    drop_document(app);
    ++app.viewer_generation;
    app.open_viewer_window(m.path);
    const auto name = viewer::name_of(m.path);
    app.video_note = name;
    app.video_title = name;
    app.status = fmt::format("正在准备播放 {}…", name);
    return Task::perform(
        [serial = app.serial, path = m.path]() -> Result<video::Prepared> {
            try {
                return video::prepare(serial, path);
            } catch (...) {
                return fail(mediaui::thrown_text("准备播放失败：{}"));
            }
        },
        [gen = app.video_generation](Result<video::Prepared> prepared) -> Message {
            return msg::VideoPrepared{std::move(prepared), gen};
        });
}

Task on(App& app, msg::VideoPrepared& m) {
    if (m.generation != app.video_generation) return {};
    app.video_title.reset();
    if (!m.prepared) {
        app.status = m.prepared.error();
        app.video_error = m.prepared.error();
        return {};
    }
    video::Prepared prepared = std::move(m.prepared.value());
    app.status = fmt::format("播放 {}", prepared.name);
    app.video_note = prepared.name;
    const float aspect = prepared.audio_only ? 1.7f : prepared.aspect;
    // The old player ends its processes before the new one starts its own.
    app.video.reset();
    app.video = std::make_shared<video::Player>(video::Player::start(std::move(prepared)));
    app.fit_viewer_to_video(aspect);
    return {};
}

Task on(App& app, msg::VideoToggle&) {
    if (app.video) app.video->toggle();
    return {};
}

Task on(App& app, msg::CloseViewer&) {
    app.close_viewer();
    return {};
}
