#include "base/shell_quote.hpp"

namespace files {

std::string quote(std::string_view text) {
    if (text.empty()) return "''";
    std::string out;
    out.reserve(text.size() + 2);
    out += '\'';
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    out += '\'';
    return out;
}

}  // namespace files
