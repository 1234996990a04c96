// Handlers of the file manager: listings, selection, sorting, the view mode,
// thumbnails, and the jobs that change the phone's files (paste, rename,
// batch rename, new folder, trash and restore). Each job asks the phone-side
// service first and falls back to the phone shell item by item (files::).

#include <optional>

#include <fmt/format.h>

#include "app/handlers.hpp"
#include "base/helpers.hpp"
#include "base/text.hpp"
#include "files/files.hpp"
#include "files/ui/files_ui.hpp"

namespace {

Task scroll_list_to_top() {
    WindowRequest r;
    r.kind = WindowRequest::Kind::ScrollTo;
    r.text = "files-list";
    r.y = 0;
    return Task::window(std::move(r));
}

// A job that changes the phone's files, whose result is the note line;
// `abnormal` when it ended abnormally.
template <class F>
Task note_job(F job, std::string abnormal) {
    return Task::perform([job = std::move(job)]() mutable -> std::optional<std::string> { return job(); },
                         [abnormal = std::move(abnormal)](std::optional<std::string> note) -> Message {
                             return msg::FilesNote{note ? std::move(*note) : abnormal};
                         });
}

}  // namespace

Task on(App& app, msg::FilesGo& m) { return app.files_go(m.path); }

Task on(App& app, msg::FilesListed& m) {
    const bool changed = m.path != app.files_path;
    if (m.refresh) {
        // The user moved on while the folder was read again: nothing to show.
        if (changed) return {};
        auto labels = files_ui::selected_labels(app.files, app.files_selected);
        std::optional<std::string> anchor;
        if (app.selection_anchor && *app.selection_anchor < app.files.size())
            anchor = files::label(app.files[*app.selection_anchor].name);
        app.files = std::move(m.entries);
        files::sort_in_place(app.files, app.files_sort_desc, files::SortKey(app.files_sort_key));
        app.files_selected = files_ui::rows_named(app.files, labels);
        app.selection_anchor.reset();
        if (anchor)
            if (auto rows = files_ui::rows_named(app.files, {*anchor}); !rows.empty()) app.selection_anchor = *rows.begin();
        app.files_hover.reset();
        app.last_file_click.reset();
        if (m.storage) app.files_storage = m.storage;
        return app.request_files_thumbs();
    }
    app.files_loading = false;
    app.files_path = m.path;
    app.files_note = fmt::format("{} 项", m.entries.size());
    app.files_hover.reset();
    app.last_file_click.reset();
    if (changed) {
        app.files_selected.clear();
        app.selection_anchor.reset();
    } else {
        files_ui::prune_selection(app.files_selected, app.selection_anchor, m.entries.size());
    }
    app.files = std::move(m.entries);
    files::sort_in_place(app.files, app.files_sort_desc, files::SortKey(app.files_sort_key));
    if (m.storage) app.files_storage = m.storage;
    std::vector<Task> tasks;
    if (changed) tasks.push_back(scroll_list_to_top());
    tasks.push_back(app.request_files_thumbs());
    return Task::batch(std::move(tasks));
}

Task on(App& app, msg::ThumbsLoaded& m) {
    for (auto& [path, bytes] : m.thumbs)
        if (auto picture = files_ui::unpack_picture(bytes); picture && picture->valid()) app.thumbs[path] = std::move(*picture);
    return {};
}

// The result of a job that changed the phone's files: its note, and the
// folder shown again so the change shows at once.
Task on(App& app, msg::FilesNote& m) {
    app.files_note = m.text;
    return app.files_refresh();
}

Task on(App& app, msg::FilesClick& m) {
    app.focus_files_window();
    if (app.ctrl_held || app.shift_held) {
        app.last_file_click.reset();
        files_ui::click_selection(app.files_selected, app.selection_anchor, m.row, app.ctrl_held, app.shift_held);
        return {};
    }
    const Instant now = Clock::now();
    if (files_ui::double_click(app.last_file_click, m.row, now)) {
        app.last_file_click.reset();
        Message open = msg::FilesOpen{m.row};
        return app.update(open);
    }
    app.last_file_click = std::pair{m.row, now};
    files_ui::click_selection(app.files_selected, app.selection_anchor, m.row, false, false);
    return {};
}

Task on(App& app, msg::FilesOpen& m) {
    app.focus_files_window();
    if (m.row >= app.files.size()) return {};
    const auto& entry = app.files[m.row];
    const std::string label = files::label(entry.name);
    const std::string full = files::join(app.files_path, label);
    switch (files_ui::row_action(entry)) {
        case files_ui::RowAction::Open: return app.files_go(full);
        case files_ui::RowAction::View: {
            Message open = msg::OpenViewer{full};
            return app.update(open);
        }
        case files_ui::RowAction::Play: {
            Message play = msg::PlayVideo{full};
            return app.update(play);
        }
        case files_ui::RowAction::Download: break;
    }
    app.files_note = fmt::format("开始下载 {}", label);
    return Task::message(msg::FilesDownload{full});
}

Task on(App& app, msg::SetFilesGrid& m) {
    if (app.files_grid == m.grid) return {};
    app.files_grid = m.grid;
    app.files_hover.reset();
    app.last_file_click.reset();
    std::vector<Task> tasks{scroll_list_to_top()};
    if (m.grid) tasks.push_back(app.request_files_thumbs());
    return Task::batch(std::move(tasks));
}

Task on(App& app, msg::FilesSortBy& m) {
    if (app.files_rename || app.files_batch) return {};
    if (m.column > uint8_t(files::SortKey::Time)) return {};
    auto [key, desc] = files_ui::next_sort(files::SortKey(app.files_sort_key), app.files_sort_desc, files::SortKey(m.column));
    app.files_sort_key = uint8_t(key);
    app.files_sort_desc = desc;
    files::sort_in_place(app.files, desc, key);
    app.files_selected.clear();
    app.selection_anchor.reset();
    app.files_hover.reset();
    app.last_file_click.reset();
    return scroll_list_to_top();
}

// ---- renaming ----------------------------------------------------------------------

Task on(App& app, msg::FilesRenameStart&) {
    if (app.files_selected.empty()) {
        app.files_note = "先选一行";
        return {};
    }
    const size_t row = *app.files_selected.begin();
    if (row >= app.files.size()) return {};
    const std::string label = files::label(app.files[row].name);
    app.files_rename = std::pair{files::join(app.files_path, label), label};
    return {};
}

Task on(App& app, msg::FilesRenameChanged& m) {
    if (app.files_rename) app.files_rename->second = m.text;
    return {};
}

Task on(App& app, msg::FilesRename&) {
    if (!app.files_rename) return {};
    auto [full, typed] = std::move(*app.files_rename);
    app.files_rename.reset();
    const std::string name(text::trim_unicode(typed));
    if (name.empty()) {
        app.files_note = "名字不能为空";
        return {};
    }
    // A "/" would move the entry into another folder, "." or ".." onto one.
    if (!files_ui::usable_name(name)) {
        app.files_note = std::string(files_ui::BAD_NAME);
        return {};
    }
    if (app.serial.empty()) return {};
    std::string target = files::join(app.files_path, name);
    if (target == full) return {};
    return note_job([serial = app.serial, full, target] { return files::rename(serial, full, target); },
                    "改名线程没能跑完");
}

// ---- cut, copy and paste -------------------------------------------------------------

Task on(App& app, msg::FilesCutCopy& m) {
    if (app.files_selected.empty()) {
        app.files_note = "先选要复制的行";
        return {};
    }
    app.files_clipboard = files_ui::selected_paths(app.files, app.files_path, app.files_selected);
    const bool cut = m.mode == "cut";
    app.files_clip_mode = cut ? "cut" : "copy";
    app.files_note = fmt::format("已{} {} 项，切到目标目录后点粘贴", cut ? "剪切" : "复制", app.files_clipboard.size());
    return {};
}

Task on(App& app, msg::FilesPaste&) {
    if (app.files_clipboard.empty()) {
        app.files_note = "剪贴板是空的";
        return {};
    }
    if (app.serial.empty()) return {};
    const bool move = app.files_clip_mode == "cut";
    auto sources = std::move(app.files_clipboard);
    app.files_clipboard.clear();
    return note_job([serial = app.serial, sources = std::move(sources), folder = app.files_path,
                     move] { return files::paste(serial, sources, folder, move); },
                    "粘贴线程没能跑完");
}

// ---- batch rename --------------------------------------------------------------------

Task on(App& app, msg::FilesPlan&) {
    if (app.files_selected.size() < 2) {
        app.files_note = "批量改名至少要选两行";
        return {};
    }
    auto labels = files_ui::selected_labels(app.files, app.files_selected);
    app.files_batch = files::batch_pattern(labels.empty() ? std::string() : labels.front());
    return {};
}

Task on(App& app, msg::FilesBatchChanged& m) {
    app.files_batch = m.text;
    return {};
}

Task on(App& app, msg::FilesBatchRename&) {
    if (!app.files_batch) return {};
    std::string pattern = std::move(*app.files_batch);
    app.files_batch.reset();
    if (app.serial.empty()) return {};
    auto plan = files::batch_plan(files_ui::selected_labels(app.files, app.files_selected), pattern);
    for (const auto& [label, name] : plan)
        if (!files_ui::usable_name(name)) {
            app.files_note = std::string(files_ui::BAD_NAME);
            return {};
        }
    app.files_selected.clear();
    return note_job([serial = app.serial, plan = std::move(plan), folder = app.files_path] {
        return files::batch_rename(serial, plan, folder);
    }, "批量改名线程没能跑完");
}

// ---- new folder, trash and restore -----------------------------------------------------

Task on(App& app, msg::FilesNewFolder&) {
    if (app.serial.empty()) return {};
    return note_job([serial = app.serial, folder = app.files_path] { return files::new_folder(serial, folder); },
                    "创建线程没能跑完");
}

Task on(App& app, msg::FilesTrash&) {
    if (app.files_selected.empty()) {
        app.files_note = "先选要删的行";
        return {};
    }
    if (app.serial.empty()) return {};
    auto paths = files_ui::selected_paths(app.files, app.files_path, app.files_selected);
    app.files_selected.clear();
    return Task::perform(
        [serial = app.serial, paths = std::move(paths), at = stamp()]() -> std::optional<files::TrashOutcome> {
            return files::trash(serial, paths, at);
        },
        [](std::optional<files::TrashOutcome> out) -> Message {
            if (!out) return msg::FilesTrashed{"删除线程没能跑完", std::nullopt};
            return msg::FilesTrashed{std::move(out->note), std::move(out->undo)};
        });
}

Task on(App& app, msg::FilesTrashed& m) {
    app.files_note = m.note;
    app.files_trashed = m.undo;
    // Listed again quietly: the note keeps the count of what failed.
    return app.files_refresh();
}

Task on(App& app, msg::FilesRestore&) {
    if (!app.files_trashed) {
        app.files_note = "没有可撤销的删除";
        return {};
    }
    if (app.serial.empty()) return {};
    files::Trashed record = *app.files_trashed;
    app.files_trashed.reset();
    return note_job([serial = app.serial, record = std::move(record)] { return files::restore(serial, record); },
                    "还原线程没能跑完");
}
