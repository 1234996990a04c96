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

std::string shell_word(std::string_view text) {
    auto plain = [](unsigned char c) {
        return c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("/._+-,:@%=").find(char(c)) != std::string_view::npos;
    };
    bool all_plain = !text.empty();
    for (char c : text) all_plain = all_plain && plain(static_cast<unsigned char>(c));
    return all_plain ? std::string(text) : quote(text);
}

}  // namespace files
