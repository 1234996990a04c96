#include "clipboard/clipboard_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "clipboard/clip_text.hpp"
#include "base/storage.hpp"

namespace fs = std::filesystem;

namespace clipboard_log {
namespace {

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else out += c;
    }
    return out;
}

std::string unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char next = text[i + 1];
        if (next == 'n') out += '\n';
        else if (next == 't') out += '\t';
        else if (next == '\\') out += '\\';
        else {
            out += '\\';
            out += next;
        }
        ++i;
    }
    return out;
}

// Makes the missing folders of the path private to the user.
Result<void> private_folders(const fs::path& dir) {
    if (dir.empty()) return {};
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return {};
    VORN_TRY(private_folders(dir.parent_path()));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(fmt::format("建不了目录 {}", dir.string()));
    return {};
}

}  // namespace

void push(std::vector<Entry>& history, std::string_view text, uint64_t time, Source source) {
    std::string trimmed(cliptext::trim_end(text));
    if (trimmed.empty()) return;
    auto found = std::find_if(history.begin(), history.end(), [&](const Entry& e) { return e.text == trimmed; });
    if (found != history.end()) {
        Entry entry{trimmed, time, found->pinned, source, found->kind};
        std::erase_if(history, [&](const Entry& e) { return e.text == trimmed; });
        history.insert(history.begin(), std::move(entry));
        return;
    }
    auto kind = clipkind::classify(trimmed);
    history.insert(history.begin(), Entry{std::move(trimmed), time, false, source, kind});
    size_t unpinned = 0;
    std::erase_if(history, [&](const Entry& e) { return !e.pinned && ++unpinned > MAX_UNPINNED; });
}

Source source_of(const std::vector<Entry>& history, std::string_view text) {
    auto found = std::find_if(history.begin(), history.end(), [&](const Entry& e) { return e.text == text; });
    return found == history.end() ? Source::Pc : found->source;
}

bool toggle_pin(std::vector<Entry>& history, std::string_view text) {
    auto found = std::find_if(history.begin(), history.end(), [&](const Entry& e) { return e.text == text; });
    if (found == history.end()) return false;
    found->pinned = !found->pinned;
    return true;
}

void clear_unpinned(std::vector<Entry>& history) {
    std::erase_if(history, [](const Entry& e) { return !e.pinned; });
}

std::string format_line(const Entry& entry) {
    return fmt::format("{}\t{}\t{}\t{}", entry.time, entry.pinned ? "1" : "0",
                       entry.source == Source::Phone ? "phone" : "pc", escape(entry.text));
}

namespace {

// A line's fields; the kind is left for the caller to compute.
std::optional<Entry> read_line(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (fields.size() < 3) {
        auto tab = line.find('\t', start);
        if (tab == std::string_view::npos) break;
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    fields.push_back(line.substr(start));
    if (fields.size() < 3) return std::nullopt;
    Entry e;
    if (!cliptext::parse_unsigned(fields[0], e.time)) return std::nullopt;
    e.pinned = fields[1] == "1";
    if (fields.size() == 4) {
        e.source = fields[2] == "phone" ? Source::Phone : Source::Pc;
        e.text = unescape(fields[3]);
    } else {
        e.text = unescape(fields[2]);
    }
    return e;
}

}  // namespace

std::optional<Entry> parse_line(std::string_view line) {
    auto e = read_line(line);
    if (e) e->kind = clipkind::classify(e->text);
    return e;
}

fs::path log_path() {
    const char* home = std::getenv("HOME");
    fs::path base = home ? fs::path(home) : fs::path();
    return base / ".android-vorn" / "clipboard.log";
}

Result<void> save_at(const fs::path& path, const std::vector<Entry>& entries) {
    VORN_TRY(private_folders(path.parent_path()));
    std::string bytes;
    for (const auto& e : entries) {
        bytes += format_line(e);
        bytes += '\n';
    }
    auto saved = storage::replace_private(path, bytes);
    storage::keep_private(path);
    return saved;
}

std::vector<Entry> load_at(const fs::path& path) {
    std::vector<Entry> out;
    storage::keep_private(path);
    auto text = storage::read_at(path);
    if (!text) return out;
    std::string_view rest = *text;
    size_t unpinned = 0;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        auto line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        // The list keeps at most MAX_UNPINNED unpinned entries, the newest
        // (nearest the top); a longer file loads what the list would keep.
        auto e = read_line(line);
        if (!e || (!e->pinned && unpinned == MAX_UNPINNED)) continue;
        if (!e->pinned) ++unpinned;
        e->kind = clipkind::classify(e->text);
        out.push_back(std::move(*e));
    }
    return out;
}

void save(const std::vector<Entry>& entries) { (void)save_at(log_path(), entries); }

std::vector<Entry> load() { return load_at(log_path()); }

std::function<void()> save_later(std::vector<Entry> entries) {
    static std::atomic<uint64_t> asked{0};
    static std::mutex writing;
    static uint64_t written = 0;
    const uint64_t ticket = ++asked;
    return [ticket, entries = std::move(entries)] {
        std::lock_guard lock(writing);
        if (ticket < written) return;
        written = ticket;
        save(entries);
    };
}

}  // namespace clipboard_log
