#pragma once
// The phone's state files that several programs change: packages, tasks,
// displays, screen size.

#include <optional>
#include <string>
#include <vector>

#include "sim.hpp"

namespace sim {

struct Package {
    std::string name, label;
    long long version_code = 1;
    std::string version_name = "1.0";
    bool system = false;
    bool enabled = true;
    std::string activity;  // main activity component, or empty
    std::string icon;      // PNG path relative to the phone folder, or empty
    int uid = 10000;
    long long installed = 0;  // unix seconds
    long long updated = 0;
};

std::vector<Package> load_packages(const Phone& phone);
void save_packages(const Phone& phone, const std::vector<Package>& packages);
std::optional<Package> find_package(const Phone& phone, const std::string& name);
// The APK path pm reports for a package.
std::string apk_path(const Package& p);

// Installs the simulated APK at `host_path`: its text may name the package
// ("package=NAME"), "label=", "versionCode=", "versionName=", "activity=";
// otherwise the file name gives the package. Returns the package name, or a
// failure reason in Android's words (INSTALL_FAILED_...).
struct InstallResult {
    bool ok = false;
    std::string package;
    std::string failure;
};
InstallResult install_apk(const Phone& phone, const fs::path& host_path);

struct Task {
    int id = 0;
    int display = 0;
    std::string component;
    bool visible = true;
};
std::vector<Task> load_tasks(const Phone& phone);
void save_tasks(const Phone& phone, const std::vector<Task>& tasks);

struct Display {
    int service_id = 0, display_id = 0;
    std::string name;
    int width = 0, height = 0, dpi = 0;
    std::string package;
};
// The app displays the service made (state/displays.tsv), and the session
// display it made when it started (state/session_display.tsv; none while no
// service runs). The session display's package stays empty.
std::vector<Display> load_displays(const Phone& phone);
std::optional<Display> load_session_display(const Phone& phone);
bool display_exists(const Phone& phone, int display_id);

struct Size {
    int width = 1080, height = 2400;
};
Size screen_size(const Phone& phone);
int density(const Phone& phone);

// Starts (or brings to front) the component's task on a display; updates the
// foreground of the main display. Returns false for an unknown package or
// activity.
bool start_activity(const Phone& phone, const std::string& component, int display);
// The component that really exists for a name like "pkg/.Main" or "pkg/pkg.Main".
std::string normalize_component(const std::string& component);
std::string package_of(const std::string& component);
// The long form "pkg/pkg.Main" of "pkg/.Main", as the activity manager prints it.
std::string long_component(const std::string& component);

}  // namespace sim
