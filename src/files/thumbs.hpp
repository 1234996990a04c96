#pragma once
// Thumbnails of the phone's pictures: which entries get one, and fetching
// them from the phone-side service on a few worker threads.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/files.hpp"

namespace thumbs {

inline constexpr size_t GRID_LIMIT = 72;
inline constexpr size_t LIST_LIMIT = 24;
inline constexpr size_t WORKERS = 4;

// By the name's ending: .jpg .jpeg .png .webp .gif .bmp .heic, any case.
bool looks_like_picture(std::string_view name);

// The full paths of the pictures of a listing, in listing order, that are not
// in `have` yet: at most 72 in the grid, 24 in the list.
template <class Have>
std::vector<std::string> wanted(const std::vector<files::Entry>& entries, const std::string& folder, bool grid,
                                const Have& have) {
    const size_t limit = grid ? GRID_LIMIT : LIST_LIMIT;
    std::vector<std::string> out;
    for (const auto& e : entries) {
        if (out.size() >= limit) break;
        const auto name = files::label(e.name);
        if (e.kind == files::Kind::Dir || !looks_like_picture(name)) continue;
        auto path = files::join(folder, name);
        if (!have.contains(path)) out.push_back(std::move(path));
    }
    return out;
}

// Consecutive groups of ceil(n / 4) paths: at most 4, fewer for small n.
std::vector<std::vector<std::string>> groups(const std::vector<std::string>& paths);

// (path, encoded picture) for each picture the service sent; one thread per
// group. Empty when the phone has no service host or a worker failed.
std::vector<std::pair<std::string, std::string>> fetch(const std::string& serial,
                                                       const std::vector<std::string>& paths);

}  // namespace thumbs
