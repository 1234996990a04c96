#pragma once
// The phone's installed packages through its package tools: listing, APK
// sizes and copies, clearing data, enabling, disabling, uninstalling for user
// 0, system packages and launch counts. Every phone operation blocks until adb
// returns; the parsers are pure.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace apps_admin {

struct Installed {
    std::string package;
    std::string apk_path;
    uint64_t version_code = 0;

    friend bool operator==(const Installed&, const Installed&) = default;
};

// ---- parsers ----------------------------------------------------------------

// `pm list packages -f --show-versioncode` output, sorted by package.
std::vector<Installed> parse_installed(std::string_view text);
// The same, none once the output names more than `most` packages.
std::optional<std::vector<Installed>> parse_installed(std::string_view text, size_t most);
// More packages than a phone holds.
inline constexpr size_t MOST_PACKAGES = 20'000;
// `pm list packages -s` output; none when no line names a package.
std::optional<std::set<std::string>> parse_system_packages(std::string_view text);
// The largest appLaunchCount per package in `dumpsys usagestats` output.
std::map<std::string, uint32_t> parse_launch_counts(std::string_view text);

// ---- phone operations ---------------------------------------------------------

std::vector<Installed> list(const std::string& serial, bool user_only);
// The same, failing with the cause when the listing could not be read or was
// over its bound (the runner's `too_long_text`, or more than `MOST_PACKAGES`).
Result<std::vector<Installed>> read(const std::string& serial, bool user_only);
std::optional<std::set<std::string>> system_packages(const std::string& serial);
std::map<std::string, uint32_t> launch_counts(const std::string& serial);

// The byte size of each APK path, in request order; none where the phone gave none.
std::vector<std::optional<uint64_t>> sizes(const std::string& serial, const std::vector<std::string>& paths);
// One `stat` batch: the command without its " 2>/dev/null", and the paths it names.
std::vector<std::optional<uint64_t>> read_sizes(const std::string& serial, const std::string& command,
                                                const std::vector<std::string>& paths);

// The adb output of the package command; a text that is not a package name
// never reaches the phone and gets the refusal text instead.
std::string clear_data(const std::string& serial, const std::string& package);
std::string enable(const std::string& serial, const std::string& package);
std::string disable(const std::string& serial, const std::string& package);
std::string uninstall(const std::string& serial, const std::string& package);

// $HOME/Downloads/android-vorn-apks, created on the way.
std::filesystem::path extract_dir();
// "{package}-{version}.apk", "apk" standing for version 0.
std::string extract_name(const Installed& app);
// Copies the APK to the computer; the copy's path, none when there is none.
std::optional<std::filesystem::path> extract(const std::string& serial, const Installed& app);

// ---- the tools tab's jobs -----------------------------------------------------

// The load job: user-installed packages.
std::vector<Installed> load_job(const std::string& serial);
// The action job: one verb on one package; `record` is the loaded list's
// entry for the package, when there is one.
std::string action_job(const std::string& serial, const std::string& verb, const std::string& package,
                       const std::optional<Installed>& record);

}  // namespace apps_admin
