#pragma once
// The command palette's matching: a greedy fuzzy score of a typed query
// against a title, and the order of the items that match.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records.hpp"

namespace palette {

// None when the text does not match; 0 for an empty query. Word starts
// count 25, other letters 10, a letter right after the previous one 5 more,
// less one point per 8 characters of the text.
std::optional<int32_t> score(std::string_view query, std::string_view text);

// The items that match, best first (ties by title); an empty query keeps
// every item, ordered by title.
std::vector<PaletteItem> search(std::string_view query, const std::vector<PaletteItem>& items);

// The launcher index an item id "launch:N" names; none for any other id.
std::optional<size_t> launch_index(std::string_view id);

}  // namespace palette

namespace text_case {

// Unicode lower case of UTF-8 text; bytes that are not UTF-8 are kept.
std::string lower(std::string_view text);

}  // namespace text_case
