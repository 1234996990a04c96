#pragma once
// The id of the phone-side service's virtual display, read from the output
// of `dumpsys display`. The link asks for it; the scanner and the tick too.

#include <cstdint>
#include <optional>
#include <string_view>

namespace scanner {

std::optional<int32_t> parse_display_id(std::string_view dumpsys);
std::string_view parse_display_id_digits(std::string_view text);

}  // namespace scanner
