#pragma once
// The guard: the ledger of sensitive permission uses, screen time from the
// phone's usage events, the work/child/night setting profiles with their undo
// journal, and the blocking drivers the guard tab runs as jobs.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "session/proto.hpp"
#include "base/result.hpp"

namespace guard {

// ---- permission-use ledger --------------------------------------------------

struct Entry {
    std::string package;
    std::string op;
    uint64_t seen_ms = 0;
    int64_t last_ms = 0;
    int64_t duration_ms = 0;

    friend bool operator==(const Entry&, const Entry&) = default;
};

inline constexpr size_t LEDGER_CAP = 400;

// $HOME/.android-vorn/op-ledger.json (relative without HOME).
std::filesystem::path ledger_path();

// The name after its last ":", trimmed, ASCII upper-cased.
std::string normalize_op(std::string_view name);
bool is_sensitive(std::string_view name);

struct Ledger {
    std::vector<Entry> entries;  // newest last use first after a merge

    static Ledger load();
    static Ledger load_from(const std::filesystem::path& path);
    // Private and crash-safe; failures are silent.
    void save() const;
    void save_to(const std::filesystem::path& path) const;
    // Merges one sample at the given unix milliseconds; how many rows it added.
    size_t observe(const std::vector<proto::PackageOps>& sample, uint64_t now_ms);
    std::span<const Entry> recent(size_t n) const;
};

// The evidence export: the header line and one line per entry.
std::string csv_text(std::span<const Entry> entries);
// Writes "vorn-guard-{stamp}.csv" into the folder; the file's path.
Result<std::filesystem::path> export_evidence(const Ledger& ledger, const std::filesystem::path& folder,
                                              uint64_t stamp);

// ---- screen time --------------------------------------------------------------

struct Usage {
    std::vector<std::pair<std::string, uint64_t>> apps;  // seconds, largest first
    uint64_t total_secs = 0;
};

// The value after the first occurrence of the key, up to the next space.
std::optional<std::string_view> field(std::string_view line, std::string_view key);
Usage parse_usage(std::string_view text);

// ---- profiles and the undo journal ----------------------------------------------

struct Pm {
    std::string package;
};
struct AppOps {
    std::string package, op, mode;
};
struct Setting {
    std::string ns, key, value;
};
struct Shell {
    std::string command;
    std::string probe;  // "namespace key" of the setting it changes
};
using Step = std::variant<Pm, AppOps, Setting, Shell>;

struct Profile {
    std::string key;
    std::string title;
    std::string summary;
    std::vector<Step> steps;
};

const std::vector<Profile>& profiles();
std::optional<Profile> profile(std::string_view key);
// (command line, journal key)
std::pair<std::string, std::string> step_command(const Step& step);
std::string probe_command(const Step& step);
// The first of allow, ignore, deny, default, foreground, ask found in the text.
std::optional<std::string> mode_of(std::string_view text);

struct Journal {
    std::string profile;
    std::vector<std::pair<std::string, std::string>> undo;  // (journal key, old value)
    // Journal keys of the steps left undone because their old value could
    // not be read: nothing of theirs is put back.
    std::vector<std::string> unread;

    friend bool operator==(const Journal&, const Journal&) = default;
};

// $HOME/.android-vorn/guard-journal.json (relative without HOME).
std::filesystem::path journal_path();
std::optional<Journal> load_journal();
void save_journal(const Journal& journal);
void clear_journal();

// The phone command that puts one journal record back; none for a record
// whose key is malformed or names no safe word.
std::optional<std::string> restore_command(const std::string& key, const std::string& value);

}  // namespace guard

// The guard tab's drivers, each run as a blocking job with a copy of the serial.
// Samples the ledger (when the service answers) and screen time; always a
// text, which says so when the screen time could not be read. `usage` gets
// the screen time read, or why it could not be.
std::string guard_sample(const std::string& serial, Result<guard::Usage>& usage);
std::string guard_sample(const std::string& serial);
// Today's screen time from the phone's usage events; fails with the cause
// when adb could not run or the answer was cut off in time or at its bound.
Result<guard::Usage> read_usage(const std::string& serial);
Result<std::string> guard_apply(const std::string& serial, const std::string& key);
Result<std::string> guard_restore(const std::string& serial);

// A package name shortened for listings: the part after its last ".", or the
// whole name when it holds no "." or ends with one.
std::string short_package(std::string_view package);
