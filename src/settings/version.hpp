#pragma once
// The running version, version numbers and their order, and the version
// record "versions.json" in the data directory: what ran before, the newest
// release the feed offered, when it was checked and a short install history.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace version {

// The version of this build.
inline constexpr std::string_view RUNNING = "0.2.4";

// The history keeps this many entries, newest first.
inline constexpr size_t HISTORY_LIMIT = 24;

struct Version {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::optional<std::string> pre;  // the pre-release tag; never empty when present

    // "1.2.3" or "1.2.3-rc.1"; a leading v, build metadata and missing minor
    // or patch parts are accepted. None for anything else.
    static std::optional<Version> parse(std::string_view text);

    std::string text() const;

    // Equal numbers and equal tag text: "rc.01" and "rc.1" are not the same
    // release although neither is greater.
    friend bool operator==(const Version&, const Version&) = default;
};

// The release order: negative, zero or positive.
int compare(const Version& a, const Version& b);
inline bool newer(const Version& a, const Version& b) { return compare(a, b) > 0; }

// The running version as a value.
const Version& running();

struct Release {
    Version version;
    std::string published;
    std::string notes;
    std::string url;     // an http(s) address or a local file path
    std::string sha256;  // hexadecimal, either case; empty: unverified
    bool mandatory = false;

    // None when the value is not an object or its "version" does not parse.
    static std::optional<Release> from_json(const json::Value& value);
    json::Value to_json() const;

    // The file name the package is saved under in the updates folder.
    std::string asset_name() const;

    friend bool operator==(const Release&, const Release&) = default;
};

struct Installed {
    Version version;
    uint64_t at = 0;
    std::string note;

    friend bool operator==(const Installed&, const Installed&) = default;
};

struct Decision {
    enum Kind { UpToDate, Update, FeedBehind };
    Kind kind = UpToDate;
    // The compared release; for FeedBehind only its version counts.
    Release release;
};

struct Manifest {
    uint32_t schema = 1;
    std::string app = "vorn-client";
    std::string channel = "stable";
    std::string feed;  // overrides the built-in feed address when not empty
    bool allow_prerelease = false;
    Version current;
    std::optional<Version> previous;
    uint64_t installed_at = 0;
    std::optional<uint64_t> last_check;
    std::optional<Release> latest;
    std::vector<Installed> history;  // newest first

    // A record of the running version made now; channel and feed from
    // VORN_CHANNEL and VORN_UPDATE_FEED.
    static Manifest fresh(uint64_t now);
    static Result<Manifest> from_json(const json::Value& value);
    json::Value to_json() const;
    // The file text: the JSON document and one line feed.
    std::string to_text() const;

    Result<void> save_at(const std::filesystem::path& path) const;
    // Saves at version::path(); gives the path written.
    Result<std::filesystem::path> save() const;

    // The version now installed: the old current becomes previous.
    void record(const Version& installed, std::string note, uint64_t at);
    // Records the running version when the record stopped at another one;
    // gives the note for the user then.
    std::optional<std::string> reconcile(const Version& running_version, uint64_t now);
    // A changed override drops the check that belonged to the old feed.
    void with_feed(std::string_view feed_text);

    std::optional<Decision> decision() const;
    // latest, when it is mandatory and newer than current.
    const Release* mandatory_update() const;
    // The short verdict of the settings page.
    std::string verdict() const;
    // "{current} · {verdict}"
    std::string status() const;

    friend bool operator==(const Manifest&, const Manifest&) = default;
};

// The record from the file text; JSON errors as "第 {} 个字符：{}".
Result<Manifest> read_manifest(std::string_view text);

struct Loaded {
    Manifest manifest;
    std::vector<std::string> notes;  // for the user, in the order they arose
    bool changed = false;            // differs from the file: save it
};

// Reads, repairs and reconciles the record at the path; writes only the
// "rejected" copy of a record it could not read.
Loaded load_at(const std::filesystem::path& path, uint64_t now);
// load_at of version::path() with the current time, saved when changed.
Loaded load_now();

// The file's modification time, kept to tell a rewritten record apart.
struct Stamp {
    int64_t seconds = 0;
    int64_t nanos = 0;
    friend bool operator==(const Stamp&, const Stamp&) = default;
};
std::optional<Stamp> stamp_of(const std::optional<std::filesystem::path>& path);

// The process-wide record: loaded on first use and again whenever the file
// changed on disk since.
Manifest state();
// Caches a record this process has just saved.
void remember(const Manifest& manifest);

// "versions.json" in the data directory; none without a data directory.
std::optional<std::filesystem::path> path();

uint64_t now();
// "2024-03-05 07:09" in UTC.
std::string datetime_text(uint64_t seconds);
// "刚刚", "{} 分钟前", "{} 小时前", "{} 天前"; "从未检查" without a check.
std::string ago_text(std::optional<uint64_t> last_check, uint64_t now);

// The cache behind state(), over a given record path, so it can be driven
// without the process's data directory.
class Cache {
public:
    Manifest state(const std::optional<std::filesystem::path>& record_path);
    void remember(const Manifest& manifest, const std::optional<std::filesystem::path>& record_path);

private:
    std::mutex mutex_;
    std::optional<Manifest> manifest_;
    std::optional<Stamp> stamp_;
};

// load_now over a given record path (none: no data directory).
Loaded load_now_at(const std::optional<std::filesystem::path>& record_path, uint64_t now);

}  // namespace version
