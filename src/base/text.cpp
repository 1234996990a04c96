#include "base/text.hpp"

#include <fmt/format.h>

#include "base/helpers.hpp"

namespace text {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
constexpr std::string_view SPACE = " \t\r\n\f\v";

// Length of the well-formed sequence at s[i], or the length of the maximal
// ill-formed prefix there as a negative number.
int utf8_step(std::string_view s, size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return 1;
    int need;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    for (int k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return -k;
        const auto b = static_cast<unsigned char>(s[i + k]);
        const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
        if (b < min || b > max) return -k;
    }
    return need + 1;
}

// The code point of a well-formed sequence of n bytes.
char32_t decode(std::string_view s, size_t n) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    switch (n) {
    case 1: return b(0);
    case 2: return (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
        return (char32_t(b(0) & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) | (char32_t(b(2) & 0x3F) << 6) |
               (b(3) & 0x3F);
    }
}

// The length of the white space character that starts s; 0 for none.
size_t space_at_front(std::string_view s) {
    if (!s.empty() && static_cast<unsigned char>(s.front()) < 0x80) return is_unicode_space(s.front()) ? 1 : 0;
    size_t n = utf8_char_length(s);
    return n && is_unicode_space(decode(s, n)) ? n : 0;
}

// The length of the white space character that ends s; 0 for none.
size_t space_at_back(std::string_view s) {
    if (!s.empty() && static_cast<unsigned char>(s.back()) < 0x80) return is_unicode_space(s.back()) ? 1 : 0;
    // A well-formed sequence is at most 4 bytes: its lead is among the last 4.
    for (size_t n = 1; n <= 4 && n <= s.size(); ++n) {
        auto tail = s.substr(s.size() - n);
        if ((static_cast<unsigned char>(tail[0]) & 0xC0) == 0x80) continue;
        return utf8_char_length(tail) == n && is_unicode_space(decode(tail, n)) ? n : 0;
    }
    return 0;
}

}  // namespace

bool hidden_on_terminal(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    // Characters that reorder or hide the text around them: "report\u202egpj.exe"
    // would show as "reportexe.jpg".
    return c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || c == 0x2060 ||
           (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

std::string printable(std::string_view bytes) {
    const std::string text = lossy_utf8(bytes);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t n = utf8_char_length(std::string_view(text).substr(i));
        if (hidden_on_terminal(decode(std::string_view(text).substr(i), n))) out.append(REPLACEMENT);
        else out.append(text, i, n);
        i += n;
    }
    return out;
}

std::string escaped(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7F) out += fmt::format("\\x{:02x}", c);
        if (c < 0x80) {
            if (c >= 0x20 && c != 0x7F) out += static_cast<char>(c);
            ++i;
            continue;
        }
        const int n = utf8_step(bytes, i);
        if (n < 0) {
            out += fmt::format("\\x{:02x}", c);
            ++i;
        } else if (const char32_t code = decode(bytes.substr(i), static_cast<size_t>(n)); hidden_on_terminal(code)) {
            out += fmt::format("\\u{:04x}", static_cast<uint32_t>(code));
            i += static_cast<size_t>(n);
        } else {
            out.append(bytes.substr(i, static_cast<size_t>(n)));
            i += static_cast<size_t>(n);
        }
    }
    return out;
}

std::string escaped_lines(std::string_view bytes) {
    std::string out;
    for (size_t from = 0;;) {
        const size_t nl = bytes.find('\n', from);
        out += escaped(bytes.substr(from, nl == std::string_view::npos ? nl : nl - from));
        if (nl == std::string_view::npos) return out;
        out += '\n';
        from = nl + 1;
    }
}

std::string lossy_utf8(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        int n = utf8_step(bytes, i);
        if (n < 0) break;
        i += static_cast<size_t>(n);
    }
    if (i == bytes.size()) return std::string(bytes);

    std::string out(bytes.substr(0, i));
    out.reserve(bytes.size() + 8);
    while (i < bytes.size()) {
        int n = utf8_step(bytes, i);
        if (n > 0) {
            out.append(bytes.substr(i, static_cast<size_t>(n)));
            i += static_cast<size_t>(n);
        } else {
            out.append(REPLACEMENT);
            i += static_cast<size_t>(-n);
        }
    }
    return out;
}

std::string lossy_utf8_per_byte(std::string_view bytes) {
    // Well-formed runs are copied whole: a phone's output of megabytes is
    // almost always one run.
    std::string out;
    out.reserve(bytes.size());
    size_t run = 0, i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const size_t n = utf8_char_length(bytes.substr(i));
        if (n != 0) {
            i += n;
            continue;
        }
        out.append(bytes.substr(run, i - run));
        out.append(REPLACEMENT);
        run = ++i;
    }
    out.append(bytes.substr(run));
    return out;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_unicode(std::string_view s) {
    while (size_t n = space_at_front(s)) s.remove_prefix(n);
    while (size_t n = space_at_back(s)) s.remove_suffix(n);
    return s;
}

std::string_view trim(std::string_view s) {
    size_t b = s.find_first_not_of(SPACE);
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(SPACE);
    return s.substr(b, e - b + 1);
}

std::vector<std::string_view> fields(std::string_view s) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (true) {
        i = s.find_first_not_of(SPACE, i);
        if (i == std::string_view::npos) break;
        size_t e = s.find_first_of(SPACE, i);
        if (e == std::string_view::npos) e = s.size();
        out.push_back(s.substr(i, e - i));
        i = e;
    }
    return out;
}

std::vector<std::string_view> lines(std::string_view s) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start < s.size()) {
        size_t nl = s.find('\n', start);
        if (nl == std::string_view::npos) nl = s.size();
        std::string_view line = s.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        start = nl + 1;
    }
    return out;
}

size_t char_count(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string pad_left(std::string_view s, size_t width) {
    const size_t n = char_count(s);
    return std::string(n < width ? width - n : 0, ' ') + std::string(s);
}

std::string pad_right(std::string_view s, size_t width) {
    const size_t n = char_count(s);
    return std::string(s) + std::string(n < width ? width - n : 0, ' ');
}

}  // namespace text
