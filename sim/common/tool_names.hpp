#pragma once
// The stub tools installed as symlinks in every phone's /system/bin.

#include <string>
#include <vector>

namespace sim {

inline const std::vector<std::string> TOOL_NAMES = {
    "getprop", "setprop", "settings", "locksettings", "svc",  "input",       "wm",          "am",
    "pm",      "cmd",     "dumpsys",  "appops",       "content", "ime",      "screencap",   "uiautomator",
    "screenrecord", "monkey", "ps",   "pkill",        "date", "ip",          "app_process", "getenforce",
    "sha256sum",
};

}  // namespace sim
