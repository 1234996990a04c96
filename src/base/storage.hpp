#pragma once
// The data directory and crash-safe replacement of files.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace storage {

// The value of an environment variable, none when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The data directory over these environment values, first match wins:
// ANDROID_VORN_DATA as it is, XDG_DATA_HOME/android-vorn,
// HOME/.local/share/android-vorn; blank values do not count.
std::optional<std::filesystem::path> dir_from(const EnvLookup& env);

// dir_from over the process environment, decided on the first call and kept
// for the life of the process.
std::optional<std::filesystem::path> data_dir();

// The path of a named file in the data directory, which is created first
// (the directory itself private to the user). None without a data directory
// or when it cannot be made.
std::optional<std::filesystem::path> file(std::string_view name);
// The same under a given data directory.
std::optional<std::filesystem::path> file_under(const std::optional<std::filesystem::path>& dir,
                                                std::string_view name);

// A file read whole, within a limit: only a regular file is read (a FIFO
// or a device could block or never end), and never more than `most` bytes.
struct Whole {
    enum class Status : uint8_t { ok, missing, refused };
    Status status = Status::missing;
    std::string bytes;  // the content, when ok
    std::string why;    // why it was refused: "{} 不是普通文件", "{} 超过 {} MB", "{} 读不了：{}"
};
Whole read_whole(const std::filesystem::path& path, size_t most);

// How much of a record, settings file or feed is read at most.
inline constexpr size_t SETTINGS_MOST = 4u << 20;
inline constexpr size_t RECORD_MOST = 16u << 20;

// The last `most` bytes of a regular file, from the first line that starts
// within them (a log's tail); none when missing or refused.
std::optional<std::string> read_tail(const std::filesystem::path& path, size_t most);

// Files that hold history or secrets: the file is made 0600 and, when it is
// one of the program's own folders (".android-vorn", "android-vorn"), its
// folder 0700, whatever loosened them by hand. Only what the user owns.
void keep_private(const std::filesystem::path& file);

// The whole file as text (at most RECORD_MOST bytes); none when it is
// missing, refused (the reason on standard error), unreadable or not UTF-8.
std::optional<std::string> read_at(const std::filesystem::path& path);

// Creates the parent folders, keeps the old file as its ".bak" sibling and
// replaces the file crash-safely (replace_file). Errors: "建不了目录 {}",
// "写不了 {}：{}", "替换不了 {}：{}".
Result<void> write_at(const std::filesystem::path& path, std::string_view bytes);

// The same folder, with the file name followed by "." and the extension.
std::filesystem::path sibling(const std::filesystem::path& path, std::string_view extension);

// The number behind a temporary sibling's name: a per-process counter mixed
// with the process id, so no two writers share a temporary file.
uint64_t next_stamp();
// The number for the counter's value in a process: count XOR (pid << 24).
uint64_t temp_stamp(uint64_t count, uint64_t pid);

// Writes the bytes to a temporary sibling "{name}.tmp-{n}", forces them to
// disk and renames the sibling over the path: the path holds the old or the
// new content, never half of either. A replaced file keeps its permission
// bits; a new one gets `mode` (before the umask). Keeps no backup (write_at
// does). Temporary siblings that an interrupted write left behind (their
// writer has ended, or they are an hour old) are removed first.
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0666);

// replace_file for texts that are the user's alone: the folder is created
// 0700 when missing and the file is 0600 whatever was there before.
Result<void> replace_private(const std::filesystem::path& path, std::string_view bytes);

}  // namespace storage
