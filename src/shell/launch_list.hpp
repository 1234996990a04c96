#pragma once
// The start-up launch list VORN_LAUNCH: which launcher apps it names, and the
// once-per-process flag that keeps it from running twice.

#include <atomic>
#include <string_view>
#include <vector>

#include "panel/applist.hpp"

namespace shell {

// Set when the first app list of the current phone arrived.
extern std::atomic<bool> AUTOLAUNCHED;

// Items split at ",", trimmed, empty ones skipped: a decimal index below the
// list length, else the first app whose component starts with the item.
std::vector<size_t> launch_list(std::string_view value, const std::vector<apps::AppEntry>& list);

}  // namespace shell
