#pragma once
// The stub tools installed as symlinks in every phone's /system/bin.

#include <string>
#include <vector>

namespace sim {

inline const std::vector<std::string> TOOL_NAMES = {
    "getprop", "setprop", "settings", "locksettings", "svc",  "input",       "wm",          "am",
    "pm",      "cmd",     "dumpsys",  "appops",       "content", "ime",      "screencap",   "uiautomator",
    "screenrecord", "monkey", "ps",   "pkill",        "date", "ip",          "app_process", "getenforce",
    "sha256sum", "dd",
};

// The program a tool's symlink points at (in the simulator's bin folder):
// sha256sum and dd are small programs of their own, as quick to start as a
// phone's.
inline std::string tool_program(const std::string& name) {
    if (name == "sha256sum") return "vorn-sim-sha256sum";
    if (name == "dd") return "vorn-sim-dd";
    return "vorn-sim-tools";
}

}  // namespace sim
