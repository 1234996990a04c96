#include "clipboard/clip_text.hpp"

#include "base/helpers.hpp"

namespace cliptext {

std::u32string decode(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) out.push_back(next_utf8_char(text, i));
    return out;
}

std::string encode(std::u32string_view chars) {
    std::string out;
    out.reserve(chars.size());
    for (char32_t c : chars) append_utf8(c, out);
    return out;
}

namespace {

// The character that ends at byte `end` and where it starts; text must be
// well-formed there, otherwise the single byte counts.
size_t start_of_last(std::string_view text, size_t end) {
    size_t start = end - 1;
    for (size_t back = 0; back < 3 && start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80; ++back)
        --start;
    if (utf8_char_length(text.substr(start, end - start)) == end - start) return start;
    return end - 1;
}

}  // namespace

std::string_view trim_end(std::string_view text) {
    size_t end = text.size();
    while (end > 0) {
        size_t start = start_of_last(text, end);
        auto c = decode(text.substr(start, end - start));
        if (c.size() != 1 || !is_space(c[0])) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        size_t n = utf8_char_length(text.substr(i));
        if (n == 0) break;
        auto c = decode(text.substr(i, n));
        if (!is_space(c[0])) break;
        i += n;
    }
    return trim_end(text.substr(i));
}

size_t length(std::string_view text) { return decode(text).size(); }

}  // namespace cliptext
