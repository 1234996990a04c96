// The file manager's operations on the record: listing a folder and asking
// for the thumbnails of its pictures, both as jobs.

#include <optional>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/task.hpp"
#include "files/files.hpp"
#include "files/thumbs.hpp"
#include "files/ui/files_ui.hpp"
#include "media/shot.hpp"

namespace {

// The picture's pixels, packed for the GUI thread; none for bytes that are
// not a picture of a sensible size.
std::optional<std::string> decoded(const std::string& bytes) {
    auto picture = shot::decode(bytes, picture::THUMB_PIXELS, picture::THUMB_SIDE);
    if (!picture) return std::nullopt;
    return files_ui::pack_picture(uint32_t(picture->width), uint32_t(picture->height), picture->rgba);
}

}  // namespace

Task App::files_go(std::string path) {
    if (serial.empty()) {
        files_note = "还没有连接的手机";
        return {};
    }
    if (!files::allowed(path)) {
        files_note = "只能浏览共享存储（/sdcard）和 /data/local/tmp";
        return {};
    }
    files_loading = true;
    files_note = "正在读取…";
    files_hover.reset();
    last_file_click.reset();
    return Task::perform(
        [serial = serial, path]() -> std::optional<Result<files::Browsed>> { return files::browse(serial, path); },
        [path](std::optional<Result<files::Browsed>> listed) -> Message {
            if (!listed) return msg::FilesListFailed{fmt::format("读取 {} 失败", path)};
            if (!*listed) return msg::FilesListFailed{listed->error()};
            auto& b = listed->value();
            return msg::FilesListed{b.storage, std::move(b.path), std::move(b.entries)};
        });
}

Task App::files_refresh() {
    if (serial.empty()) return {};
    return Task::perform(
        [serial = serial, path = files_path]() -> std::optional<Result<files::Browsed>> {
            return files::browse(serial, path);
        },
        [](std::optional<Result<files::Browsed>> listed) -> Message {
            // The note says what the change did; a folder that cannot be read
            // again right now keeps the rows shown.
            if (!listed || !*listed) return msg::Noop{};
            auto& b = listed->value();
            return msg::FilesListed{b.storage, std::move(b.path), std::move(b.entries), true};
        });
}

Task App::request_files_thumbs() {
    if (serial.empty()) return {};
    auto paths = thumbs::wanted(files, files_path, files_grid, thumbs);
    if (paths.empty()) return {};
    return Task::perform(
        [serial = serial, paths = std::move(paths)] {
            std::vector<std::pair<std::string, std::string>> out;
            for (auto& [path, bytes] : thumbs::fetch(serial, paths))
                if (auto picture = decoded(bytes)) out.emplace_back(std::move(path), std::move(*picture));
            return out;
        },
        [](std::vector<std::pair<std::string, std::string>> got) -> Message {
            return msg::ThumbsLoaded{std::move(got)};
        });
}
