#pragma once
// The simulated phone's folder as the service sees it: state files read fresh
// on every use, append-only logs, failure knobs and the phone's file system.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace phone {

namespace fs = std::filesystem;

// The folder from VORN_SIM_PHONE; empty when the variable is unset.
const fs::path& root();

fs::path state(std::string_view name);
fs::path knob_path(std::string_view name);

// Whole file, or nothing when it cannot be read.
std::optional<std::string> read_file(const fs::path& path);
// First line, trimmed; empty when missing.
std::string read_line(const fs::path& path);
// Temporary sibling, then rename: readers never see half a file.
bool replace_file(const fs::path& path, std::string_view bytes, unsigned mode = 0644);

// Appends one record to log/<name>; newlines inside it are written as "\n".
void log(std::string_view name, std::string_view record);

// A failure knob: knobs/<file> holds lines "<key> [value]"; the first line whose
// key is one of `keys` or "all" wins. Read fresh on every call.
struct Knob {
    bool hit = false;
    std::string value;
    long number(long fallback) const;
};
Knob knob(std::string_view file, const std::vector<std::string>& keys);

// Maps a phone path ("/sdcard/a.jpg", "/storage/emulated/0/a.jpg",
// "/data/local/tmp/x") to the host path under fs/. Relative paths, ".."
// steps and paths whose existing part leads out of fs/ through a symbolic
// link are refused with the reason.
struct Mapped {
    fs::path host;
    std::string error;
};
Mapped map_path(std::string_view phone_path);
// The phone's form of a host path under fs/ ("/sdcard/..." for fs/sdcard).
std::string phone_path_of(const fs::path& host);

// Tab-separated rows of a state file, comment and empty lines skipped.
std::vector<std::vector<std::string>> rows(std::string_view state_name);

// The installed packages (state/packages.tsv).
struct Package {
    std::string name, label, version_code, version_name, kind, main, icon;
    bool enabled = true;
};
std::vector<Package> packages();

uint64_t now_ms();
uint64_t fnv1a(std::string_view bytes, uint64_t seed = 1469598103934665603ull);

}  // namespace phone
