#pragma once
// The release feed, the update check, the package download with its SHA-256
// check and the hand-off to the system's installer. Every function blocks its
// caller: run them on a job or thread of their own, never on the GUI thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "settings/version.hpp"

namespace version {

// The feed address compiled into this build; empty when it has none.
std::string_view built_in_feed();

// The record's override, else VORN_UPDATE_FEED, else the built-in address.
std::string default_source(const Manifest& manifest);
// The source and where it comes from, for the user.
std::string source_label(const Manifest& manifest);
// "http://…" or "https://…" after trimming (case-sensitive); else a local path.
bool is_remote(std::string_view source);

// The feed text: a local file (a path or a "file://" address), or fetched
// with curl over https only; "http://" and other schemes are refused.
Result<std::string> read_source(std::string_view source);
// The distinct releases of the feed, newest first; never empty.
Result<std::vector<Release>> parse_feed(std::string_view text);
// The newest release, without pre-releases unless allowed (or nothing else).
const Release* pick(const std::vector<Release>& releases, bool allow_prerelease);

struct Check {
    std::string source;
    Decision decision;
    uint64_t releases = 0;
    uint64_t time = 0;

    // "{} 个发布 · {} · 检查于 {}"
    std::string report() const;
};

// Reads the feed and stores the pick as the record's latest; changes the
// record only on success and never saves it.
Result<Check> check(Manifest& manifest, std::string_view source, uint64_t now);
Result<Check> check_default(Manifest& manifest, uint64_t now);

// The settings page's check job: the report, or why there is none. A found
// release is saved and cached so the update offer sees it.
Result<std::string> check_job();

// The release the update sheet should show now, if any: a mandatory update,
// else a newer optional one. Nothing when the sheet already shows that
// version, or when an optional one was offered before in this process.
const Release* offer_candidate(const Manifest& manifest, const std::optional<Version>& shown,
                               const std::optional<Version>& offered);

// Sets (an empty text removes) the record's feed override and saves it.
Result<Manifest> set_feed(std::string_view feed_text);

// "Downloads/android-vorn-updates" in HOME, created when needed.
std::optional<std::filesystem::path> updates_dir();
Result<std::filesystem::path> download(const Release& release);
// Fetches (https only) or copies the package under a private temporary name
// in the folder, verifies it against the release's sha256 and only then
// renames it to its asset name. A release without sha256 is refused; a
// failed fetch or check leaves nothing behind.
Result<std::filesystem::path> download_to(const std::filesystem::path& folder, const Release& release);
// The release's sha256 as checked: trimmed, lower-case.
std::string digest_text(const Release& release);
// Lower-case hexadecimal SHA-256 through sha256sum or shasum.
Result<std::string> sha256_of(const std::filesystem::path& path);

// An executable regular file of that name in a folder of PATH.
bool has_tool(std::string_view program);
// 0: pkexec with dpkg; 1: xdg-open; 2: no installer.
int install_route();
// Starts the installer for the route and does not wait for it.
Result<std::string> install(const std::filesystem::path& package, int route);
std::string install_hint(const std::filesystem::path& package);
// Opens the package's folder in the first file manager found.
Result<std::string> reveal(const std::filesystem::path& package);
// Starts the program with its standard streams on /dev/null, not waited for.
Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args);

}  // namespace version

// The body of the start-up check thread: checks the feed, saves and caches
// the record, and says what happened on standard error. Shows nothing itself.
void start_version_check();
