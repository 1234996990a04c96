#include "link/display_id.hpp"

#include <charconv>

namespace scanner {

std::string_view parse_display_id_digits(std::string_view text) {
    size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
    return text.substr(0, n);
}

std::optional<int32_t> parse_display_id(std::string_view text) {
    size_t from = 0;
    while (true) {
        auto at = text.find("type=VIRTUAL", from);
        if (at == std::string_view::npos) return std::nullopt;
        auto open = text.rfind("DisplayViewport{", at);
        size_t start = open == std::string_view::npos ? 0 : open;
        auto close = text.find('}', at);
        size_t end = close == std::string_view::npos ? text.size() : close;
        auto record = text.substr(start, end - start);
        if (record.find("vorn-") != std::string_view::npos) {
            auto id = record.find("displayId=");
            if (id == std::string_view::npos) return std::nullopt;
            auto value = record.substr(id + 10);
            value = value.substr(0, value.find("displayId="));
            auto digits = parse_display_id_digits(value);
            int32_t v = 0;
            auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
            if (!digits.empty() && ec == std::errc() && p == digits.data() + digits.size()) return v;
        }
        if (close == std::string_view::npos) return std::nullopt;
        from = close + 1;
    }
}

}  // namespace scanner
