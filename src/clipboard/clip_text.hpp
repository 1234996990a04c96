#pragma once
// Text as characters for the clipboard and message modules: UTF-8 decoding
// into Unicode scalar values, Unicode white space, and trimming by it.

#include <string>
#include <string_view>

namespace cliptext {

// The Unicode White_Space property.
constexpr bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

constexpr bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// The characters of the text; a byte that starts no well-formed sequence
// becomes U+FFFD on its own.
std::u32string decode(std::string_view text);
std::string encode(std::u32string_view chars);

// Byte offsets of the text without leading / trailing white space.
std::string_view trim(std::string_view text);
std::string_view trim_end(std::string_view text);

// Empty after trimming white space.
inline bool blank(std::string_view text) { return trim(text).empty(); }

// Number of characters.
size_t length(std::string_view text);

// An unsigned decimal number with an optional leading "+" and nothing else;
// false on anything else or on overflow of the type.
template <class T>
bool parse_unsigned(std::string_view text, T& out) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    T v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        T d = T(c - '0');
        if (v > (T(~T(0)) - d) / 10) return false;
        v = T(v * 10 + d);
    }
    out = v;
    return true;
}

}  // namespace cliptext
