#pragma once
// Phone files: paths, listings through the phone shell, the shell commands
// that copy, move, rename, make folders, trash and restore, storage use,
// push and pull, and the file jobs that try the phone-side service first and
// fall back to those commands item by item. Everything that talks to the
// phone blocks; callers run it on a job or a thread of their own.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/shell_quote.hpp"

namespace files {

enum class Kind : uint8_t { Dir = 0, File = 1, Link = 2, Other = 3 };
enum class SortKey : uint8_t { Name = 0, Size = 1, Time = 2 };

// One entry of a phone folder. `name` is the full path from a shell listing
// and the bare name from a service listing: take `label` before joining.
struct Entry {
    std::string name;
    Kind kind = Kind::Other;
    uint64_t size = 0;
    uint64_t birth = 0;  // unix seconds, 0 when unknown
    uint64_t mtime = 0;  // unix seconds
    std::string mode;

    friend bool operator==(const Entry&, const Entry&) = default;
};

struct Listing {
    std::string path;  // the canonical folder
    std::vector<Entry> entries;
};

// (used bytes, total bytes)
using Storage = std::pair<uint64_t, uint64_t>;

// ---- paths and texts ------------------------------------------------------

std::string join(std::string_view folder, std::string_view name);
std::string parent(std::string_view path);
// The text after the last "/" (all of it without one).
std::string label(std::string_view name);
// Under /sdcard, /storage/emulated/0, /storage or /data/local/tmp, with no
// ".." anywhere.
bool allowed(std::string_view path);
std::string human_size(uint64_t bytes);

// ---- listing ----------------------------------------------------------------

Entry parse_stat(std::string_view kind, std::string_view size, std::string_view birth, std::string_view mtime,
                 std::string_view mode, std::string_view name);
// Pairs NUL-separated find output with stat lines by position.
std::vector<Entry> zip(std::string_view find_output, std::string_view stat_text);

// Folders first, then by the key; ties by case-folded name, always ascending.
std::vector<Entry> sort_by(std::vector<Entry> entries, bool descending, SortKey key);
void sort_in_place(std::vector<Entry>& entries, bool descending, SortKey key);

std::optional<std::string> canonical(const std::string& serial, std::string_view path);
std::string stat_lines(const std::string& serial, std::string_view folder, std::string_view format);
// The folder's entries in name order; fails with "找不到目录 {}".
Result<Listing> list(const std::string& serial, std::string_view folder);

// ---- commands -------------------------------------------------------------

std::string copy_command(std::string_view source, std::string_view target);
std::string mkdir_command(std::string_view folder);
std::string rename_command(std::string_view from, std::string_view to);
// VORN_TRASH when set and not empty, else "/sdcard/.vorn-trash".
std::string trash_root();
// (command, trash path): the trash path is the only record of where it went.
std::pair<std::string, std::string> trash_command(std::string_view path, uint64_t stamp);
std::string restore_command(std::string_view trash_path, std::string_view former);

// Runs a shell command. It failed when adb could not start, when the command
// ended with a status other than 0, or when its output holds "No such file",
// "Permission denied" or "Read-only"; the error is the first line it printed.
Result<void> run(const std::string& serial, const std::string& command);

std::optional<Storage> parse_df(std::string_view text);
std::optional<Storage> storage(const std::string& serial);

// ---- push and pull ----------------------------------------------------------

std::filesystem::path download_dir();
// "手机" in the home folder, not created here.
std::filesystem::path mount_point();
// The name a transfer grows under beside its target ("{name}.{n}.part"), on
// the computer and on the phone alike: it takes the real name only once the
// whole file is there and checked, and is removed on every failure. Each
// call gives a name no other transfer uses, in this process or another, so
// two transfers of one name at once never grow the same file.
std::filesystem::path part_of(const std::filesystem::path& local);
std::string phone_part_of(std::string_view phone_path);
// Pushes a file into the phone folder (or to the phone path when that is no
// folder) through its ".part" name; done once a regular file is in place
// with the size and SHA-256 of the local file. A folder of the file's name
// there takes nothing ("上传失败：手机上已有同名文件夹", before anything is
// written); any other failure is "上传失败". A folder is pushed as adb does it.
Result<void> upload(const std::string& serial, const std::filesystem::path& local, std::string_view phone_path);
// Pulls the file or folder into the download folder under its own name,
// through its ".part" name and checked against the phone's size and SHA-256;
// none when anything failed (nothing is then left there, and an older file of
// that name is untouched) or the name is no name ("", ".", ".."); the
// failure says why.
Result<std::filesystem::path> download(const std::string& serial, std::string_view phone_path);

// ---- the phone-side service -------------------------------------------------

// Where the service of a phone answers RPC: its host (empty when unknown),
// the RPC port and the session token.
struct Service {
    std::string host;
    uint16_t port = 0;
    std::string token;
};
Service service_of(const std::string& serial);

// ---- jobs -------------------------------------------------------------------
// Each tries the service first and falls back to the shell command per item;
// the result is the note shown to the user.

struct Browsed {
    std::optional<Storage> storage;
    std::string path;
    std::vector<Entry> entries;
};
// A folder through the service, else through the shell listing.
Result<Browsed> browse(const std::string& serial, const std::string& path);

// Whether anything is at the path, asked through the phone shell.
bool taken(const std::string& serial, std::string_view path);
std::string unique_folder(const std::string& serial, const std::string& wanted);

std::string paste(const std::string& serial, const std::vector<std::string>& sources, const std::string& folder,
                  bool move);
std::string rename(const std::string& serial, const std::string& from, const std::string& to);

// "{stem}_{n}" for the first row of a batch.
std::string batch_pattern(std::string_view first_label);
// (label, new name) for each label in order.
std::vector<std::pair<std::string, std::string>> batch_plan(const std::vector<std::string>& labels,
                                                            std::string_view pattern);
std::string batch_rename(const std::string& serial, const std::vector<std::pair<std::string, std::string>>& plan,
                         const std::string& folder);

std::string new_folder(const std::string& serial, const std::string& folder);

// (trash path, former path)
using Trashed = std::pair<std::string, std::string>;
struct TrashOutcome {
    std::string note;
    std::optional<Trashed> undo;  // the first entry moved
};
TrashOutcome trash(const std::string& serial, const std::vector<std::string>& paths, uint64_t stamp);
std::string restore(const std::string& serial, const Trashed& record);

}  // namespace files
