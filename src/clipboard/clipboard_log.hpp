#pragma once
// The clipboard history: most recently used text first, repeats folded into
// one entry, pinned entries kept without limit and at most 200 unpinned ones,
// kept in ~/.android-vorn/clipboard.log (one tab-separated line per entry).
// The file is private to the user and replaced whole, never half-written.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clipboard/clipkind.hpp"
#include "base/result.hpp"

namespace clipboard_log {

enum class Source : uint8_t { Pc = 0, Phone = 1 };

struct Entry {
    std::string text;
    uint64_t time = 0;  // unix seconds of the last time it was recorded
    bool pinned = false;
    Source source = Source::Pc;
    clipkind::Kind kind = clipkind::Kind::Text;

    friend bool operator==(const Entry&, const Entry&) = default;
};

inline constexpr size_t MAX_UNPINNED = 200;

// The clipboard tab shows the history ten entries a page, at least one page.
inline constexpr size_t PAGE_SIZE = 10;
constexpr size_t page_count(size_t entries) { return entries == 0 ? 1 : (entries + PAGE_SIZE - 1) / PAGE_SIZE; }

// Adds the text (trailing white space removed) at the front, or moves its
// entry there keeping its pin and kind. A blank text changes nothing.
void push(std::vector<Entry>& history, std::string_view text, uint64_t time, Source source);

// The source of the first entry holding exactly this text; Pc when none does.
Source source_of(const std::vector<Entry>& history, std::string_view text);
// Flips the pin of the first entry holding exactly this text; false when none does.
bool toggle_pin(std::vector<Entry>& history, std::string_view text);
void clear_unpinned(std::vector<Entry>& history);

// "{time}\t{0|1}\t{pc|phone}\t{escaped text}" without the line feed.
std::string format_line(const Entry& entry);
// One line of the file; none for a line that does not parse. The kind is
// computed again, never read.
std::optional<Entry> parse_line(std::string_view line);

// $HOME/.android-vorn/clipboard.log, relative to the working folder without HOME.
std::filesystem::path log_path();

// Writes the file: folders made private (0700) when missing, the file 0600,
// replaced through a temporary sibling. "写不了 {}：{}" and the like on failure.
Result<void> save_at(const std::filesystem::path& path, const std::vector<Entry>& entries);
// Entries in file order: every pinned one and the first MAX_UNPINNED
// unpinned ones (what a push would keep); lines that do not parse are skipped.
std::vector<Entry> load_at(const std::filesystem::path& path);

// The same for log_path(); save drops its error (the list in memory stays).
void save(const std::vector<Entry>& entries);
std::vector<Entry> load();

// A save asked for now and run later (on a job): the list is copied now. Of
// such saves, run in whatever order, the one asked for last is what stays on
// disk; an older one that runs after it writes nothing.
std::function<void()> save_later(std::vector<Entry> entries);

}  // namespace clipboard_log
