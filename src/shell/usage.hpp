#pragma once
// Launch counts and the orders built from them: the desktop order that picks
// the ten icons of the desktop, the launcher order, and the matching rule of
// app search and of the launcher's filter.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "panel/applist.hpp"

namespace usage {

// One "{count} {component}\n" line per app, highest count first.
std::string text_of(const std::map<std::string, uint32_t>& counts);
// Writes the counts to the file (folder created first); failures are silent.
void save(const std::filesystem::path& path, const std::map<std::string, uint32_t>& counts);

// App indexes by phone launches, then launch counts, both descending; ties
// keep list order.
std::vector<size_t> desktop_order(const std::vector<apps::AppEntry>& list, const std::map<std::string, uint32_t>& counts);
// The same keys, then the lower-cased labels; sorts the given indexes.
void launcher_order(std::vector<size_t>& indexes, const std::vector<apps::AppEntry>& list,
                    const std::map<std::string, uint32_t>& counts);

// The lower-case query occurs in the lower-cased label or component; the
// empty query matches every app.
bool app_matches(const apps::AppEntry& app, std::string_view lower_query);

}  // namespace usage
