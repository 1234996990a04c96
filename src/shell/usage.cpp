#include "shell/usage.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "shell/palette.hpp"
#include "shell/workspace.hpp"

namespace usage {

std::string text_of(const std::map<std::string, uint32_t>& counts) {
    std::vector<std::pair<std::string, uint32_t>> pairs(counts.begin(), counts.end());
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string out;
    for (const auto& [component, count] : pairs) out += fmt::format("{} {}\n", count, component);
    return out;
}

void save(const std::filesystem::path& path, const std::map<std::string, uint32_t>& counts) {
    workspace::replace_text(path, text_of(counts));
}

namespace {

uint32_t count_of(const std::map<std::string, uint32_t>& counts, const std::string& component) {
    auto it = counts.find(component);
    return it == counts.end() ? 0 : it->second;
}

}  // namespace

std::vector<size_t> desktop_order(const std::vector<apps::AppEntry>& list, const std::map<std::string, uint32_t>& counts) {
    std::vector<size_t> order(list.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
        if (list[x].launches != list[y].launches) return list[x].launches > list[y].launches;
        return count_of(counts, list[x].component) > count_of(counts, list[y].component);
    });
    return order;
}

void launcher_order(std::vector<size_t>& indexes, const std::vector<apps::AppEntry>& list,
                    const std::map<std::string, uint32_t>& counts) {
    std::vector<std::string> lowered(list.size());
    for (size_t i : indexes)
        if (i < list.size()) lowered[i] = text_case::lower(list[i].label);
    std::erase_if(indexes, [&](size_t i) { return i >= list.size(); });
    std::stable_sort(indexes.begin(), indexes.end(), [&](size_t x, size_t y) {
        if (list[x].launches != list[y].launches) return list[x].launches > list[y].launches;
        uint32_t cx = count_of(counts, list[x].component), cy = count_of(counts, list[y].component);
        if (cx != cy) return cx > cy;
        return lowered[x] < lowered[y];
    });
}

bool app_matches(const apps::AppEntry& app, std::string_view q) {
    if (q.empty()) return true;
    return text_case::lower(app.label).find(q) != std::string::npos ||
           text_case::lower(app.component).find(q) != std::string::npos;
}

}  // namespace usage
