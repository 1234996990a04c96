#include "files/ui/files_ui.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/helpers.hpp"
#include "media/video.hpp"
#include "media/viewer.hpp"

namespace files_ui {

// ---- selection ----------------------------------------------------------------

void click_selection(std::set<size_t>& selected, std::optional<size_t>& anchor, size_t row, bool control, bool shift) {
    if (shift) {
        const size_t from = anchor.value_or(row);
        selected.clear();
        for (size_t i = std::min(from, row); i <= std::max(from, row); ++i) selected.insert(i);
        anchor = from;
    } else if (control) {
        if (!selected.erase(row)) selected.insert(row);
        anchor = row;
    } else {
        if (!(selected.size() == 1 && selected.contains(row))) selected = {row};
        anchor = row;
    }
}

bool double_click(const std::optional<std::pair<size_t, Instant>>& last, size_t row, Instant now) {
    if (!last || last->first != row) return false;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last->second).count();
    return elapsed <= DOUBLE_CLICK_MS;
}

void prune_selection(std::set<size_t>& selected, std::optional<size_t>& anchor, size_t count) {
    selected.erase(selected.lower_bound(count), selected.end());
    if (anchor && *anchor >= count) anchor.reset();
}

std::set<size_t> rows_named(const std::vector<files::Entry>& entries, const std::vector<std::string>& labels) {
    std::set<size_t> rows;
    for (size_t i = 0; i < entries.size(); ++i)
        if (std::find(labels.begin(), labels.end(), files::label(entries[i].name)) != labels.end()) rows.insert(i);
    return rows;
}

std::vector<std::string> selected_paths(const std::vector<files::Entry>& entries, const std::string& folder,
                                        const std::set<size_t>& selected) {
    std::vector<std::string> out;
    for (size_t i : selected)
        if (i < entries.size()) out.push_back(files::join(folder, files::label(entries[i].name)));
    return out;
}

std::vector<std::string> selected_labels(const std::vector<files::Entry>& entries, const std::set<size_t>& selected) {
    std::vector<std::string> out;
    for (size_t i : selected)
        if (i < entries.size()) out.push_back(files::label(entries[i].name));
    return out;
}

bool usable_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// ---- order and layout ------------------------------------------------------------

std::pair<files::SortKey, bool> next_sort(files::SortKey current, bool descending, files::SortKey pressed) {
    if (pressed == current) return {pressed, !descending};
    return {pressed, pressed != files::SortKey::Name};
}

float grid_width(const std::vector<WindowEntry>& windows, float main_width, float margin) {
    const float main = std::max(main_width, 320.0f);
    for (auto w = windows.rbegin(); w != windows.rend(); ++w) {
        if (w->kind != WindowKind::FileManager || w->minimized) continue;
        if (w->maximized) return main - 2 * std::clamp(margin, 0.0f, 200.0f);
        return w->rect.width;
    }
    return main;
}

size_t grid_columns(float width) {
    const float columns = std::floor((std::max(width - 210, 120.0f) + 8) / 136);
    return std::max<size_t>(1, static_cast<size_t>(columns));
}

std::pair<float, float> storage_bar(uint64_t used, uint64_t total) {
    const double fraction = total == 0 ? 0 : std::min(1.0, static_cast<double>(used) / static_cast<double>(total));
    float filled = static_cast<float>(fraction) * STORAGE_BAR;
    if (used != 0) filled = std::max(filled, 2.0f);
    return {filled, std::max(0.0f, STORAGE_BAR - filled)};
}

uint32_t transfer_pct(uint64_t done, uint64_t total) {
    if (total == 0) return 0;
    const double pct = std::round(static_cast<double>(done) / static_cast<double>(total) * 100.0);
    return static_cast<uint32_t>(std::clamp(pct, 0.0, static_cast<double>(std::numeric_limits<uint32_t>::max())));
}

std::pair<float, float> transfer_bar(uint32_t pct) {
    const float filled = static_cast<float>(pct) / 100.0f * TRANSFER_BAR;
    return {filled, std::max(0.0f, TRANSFER_BAR - filled)};
}

std::vector<size_t> shown_transfers(size_t count) {
    std::vector<size_t> out;
    for (size_t i = count; i > 0 && out.size() < 3; --i) out.push_back(i - 1);
    return out;
}

std::string time_text(const files::Entry& entry, int64_t now) {
    const uint64_t t = entry.birth != 0 ? entry.birth : entry.mtime;
    if (t == 0 || t > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return "—";
    const auto at = local_tm(static_cast<int64_t>(t));
    if (!at) return "—";
    const auto today = local_tm(now);
    if (today && today->tm_year == at->tm_year)
        return fmt::format("{:02}-{:02} {:02}:{:02}", at->tm_mon + 1, at->tm_mday, at->tm_hour, at->tm_min);
    return fmt::format("{:04}-{:02}-{:02}", at->tm_year + 1900, at->tm_mon + 1, at->tm_mday);
}

// ---- entries ------------------------------------------------------------------

std::string glyph(const files::Entry& entry) {
    if (entry.kind == files::Kind::Dir) return "📁";
    if (entry.kind == files::Kind::Link) return "🔗";
    std::string name = entry.name;
    for (auto& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const auto dot = name.rfind('.');
    const std::string ext = dot == std::string::npos ? name : name.substr(dot + 1);
    struct Group {
        const char* glyph;
        std::vector<std::string_view> extensions;
    };
    static const Group GROUPS[] = {
        {"🖼", {"jpg", "png", "gif", "bmp", "tif", "ico", "jpeg", "webp", "heic", "avif", "tiff"}},
        {"🎬", {"mp4", "mkv", "mov", "avi", "m4v", "3gp", "webm"}},
        {"🎵", {"mp3", "wav", "m4a", "ogg", "aac", "flac", "opus"}},
        {"📦", {"apk"}},
        {"🗜", {"zip", "rar", "tar", "7z", "gz", "xz"}},
        {"📕", {"pdf"}},
    };
    for (const auto& g : GROUPS)
        for (auto e : g.extensions)
            if (ext == e) return g.glyph;
    return "📄";
}

RowAction row_action(const files::Entry& entry) {
    if (entry.kind == files::Kind::Dir) return RowAction::Open;
    const auto label = files::label(entry.name);
    if (viewer::kind_of(label)) return RowAction::View;
    if (video::is_video(label) || video::is_audio(label)) return RowAction::Play;
    return RowAction::Download;
}

std::string_view action_label(RowAction action) {
    switch (action) {
        case RowAction::Open: return "打开";
        case RowAction::View: return "查看";
        case RowAction::Play: return "播放";
        case RowAction::Download: break;
    }
    return "下载";
}

std::string display_name(std::string_view label) {
    std::string out(label);
    std::replace_if(out.begin(), out.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
    return out;
}

// ---- places and drops -------------------------------------------------------------

const Place PLACES[6] = {
    {"Download", "/sdcard/Download"}, {"拍摄", "/sdcard/DCIM/Camera"}, {"图片", "/sdcard/Pictures"},
    {"文档", "/sdcard/Documents"},     {"音乐", "/sdcard/Music"},       {"临时", "/data/local/tmp"},
};

std::string drop_target(bool files_page_shown, const std::string& open_folder) {
    return files_page_shown ? open_folder : "/sdcard/Download";
}

// ---- thumbnails -------------------------------------------------------------------

namespace {
constexpr std::string_view PICTURE_MARK = "RGBA";
constexpr size_t PICTURE_HEAD = 12;

void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}
uint32_t get32(const std::string& in, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(in[at + i])) << (8 * i);
    return v;
}
}  // namespace

std::string pack_picture(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
    std::string out(PICTURE_MARK);
    put32(out, width);
    put32(out, height);
    out.append(reinterpret_cast<const char*>(rgba.data()), rgba.size());
    return out;
}

std::optional<gui::ImageHandle> unpack_picture(const std::string& bytes) {
    if (bytes.size() < PICTURE_HEAD || !bytes.starts_with(PICTURE_MARK)) return std::nullopt;
    const uint64_t width = get32(bytes, 4), height = get32(bytes, 8);
    if (width == 0 || height == 0 || bytes.size() - PICTURE_HEAD != width * height * 4) return std::nullopt;
    std::vector<uint8_t> rgba(bytes.begin() + PICTURE_HEAD, bytes.end());
    return gui::ImageHandle::from_rgba(int(width), int(height), std::move(rgba));
}

}  // namespace files_ui
