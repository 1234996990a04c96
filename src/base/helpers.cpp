#include "base/helpers.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>

#include <fmt/format.h>

#include "base/proc.hpp"
#include "base/text.hpp"

namespace {

int64_t floor_mod(int64_t a, int64_t m) {
    int64_t r = a % m;
    return r < 0 ? r + m : r;
}

// Two characters as a signed decimal number: two digits, or a sign and one
// digit; anything else counts as 0.
int64_t pair_value(char32_t a, char32_t b) {
    auto digit = [](char32_t c) { return c >= '0' && c <= '9'; };
    if (!digit(b)) return 0;
    if (digit(a)) return (a - '0') * 10 + (b - '0');
    if (a == '+') return b - '0';
    if (a == '-') return -static_cast<int64_t>(b - '0');
    return 0;
}

}  // namespace

// Decodes one character and steps past it; a malformed byte reads as U+FFFD
// and is stepped over alone.
char32_t next_utf8_char(std::string_view text, size_t& i) {
    size_t n = utf8_char_length(text.substr(i));
    auto b = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
    char32_t c;
    switch (n) {
    case 1: c = b(0); break;
    case 2: c = (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F); break;
    case 3: c = (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F); break;
    case 4:
        c = (char32_t(b(0) & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) | (char32_t(b(2) & 0x3F) << 6) |
            (b(3) & 0x3F);
        break;
    default:
        ++i;
        return 0xFFFD;
    }
    i += n;
    return c;
}

size_t utf8_char_length(std::string_view s) {
    if (s.empty()) return 0;
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(0);
    if (c < 0x80) return 1;
    auto cont = [&](size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
        if (c == 0xED && b(1) > 0x9F) return 0;  // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        if (c == 0xF0 && b(1) < 0x90) return 0;  // overlong
        if (c == 0xF4 && b(1) > 0x8F) return 0;  // beyond U+10FFFF
        return 4;
    }
    return 0;
}

void append_utf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_utf8(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        // Eight ASCII bytes at a time: the settings file is read so at every start.
        uint64_t eight = 0;
        if (bytes.size() - i >= sizeof eight) {
            std::memcpy(&eight, bytes.data() + i, sizeof eight);
            if ((eight & 0x8080808080808080ull) == 0) {
                i += sizeof eight;
                continue;
            }
        }
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        size_t n = utf8_char_length(bytes.substr(i));
        if (n == 0) return false;
        i += n;
    }
    return true;
}

uint64_t stamp() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : static_cast<uint64_t>(secs);
}

std::optional<std::tm> local_tm(int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (!::localtime_r(&t, &tm)) return std::nullopt;
    return tm;
}

std::string one_line(std::string_view text, size_t n) {
    std::string out;
    out.reserve(std::min(text.size(), n * 4 + 3));
    size_t kept = 0;
    bool pending_space = false;
    size_t i = 0;
    while (i < text.size()) {
        char32_t c = next_utf8_char(text, i);
        if (text::is_unicode_space(c)) {
            pending_space = !out.empty();
            continue;
        }
        // A space between two pieces counts as a character too.
        size_t need = pending_space ? 2 : 1;
        if (kept + need > n) {
            if (pending_space && kept < n) out += ' ';
            out += "…";
            return out;
        }
        if (pending_space) out += ' ';
        pending_space = false;
        append_utf8(c, out);
        kept += need;
    }
    return out;
}

std::string human_size(uint64_t bytes) {
    if (bytes < 1024) return fmt::format("{} B", bytes);
    static constexpr const char* UNITS[] = {"KB", "MB", "GB"};
    double v = static_cast<double>(bytes) / 1024.0;
    size_t unit = 0;
    while (v >= 1024.0 && unit + 1 < std::size(UNITS)) {
        v /= 1024.0;
        ++unit;
    }
    return fmt::format("{:.1f} {}", v, UNITS[unit]);
}

std::string relative_time(uint64_t millis, uint64_t now_millis) {
    if (millis == 0) return {};
    uint64_t age = now_millis > millis ? now_millis - millis : 0;
    if (age < 60'000) return "刚刚";
    if (age < 3'600'000) return fmt::format("{} 分钟前", age / 60'000);
    if (age < 86'400'000) return fmt::format("{} 小时前", age / 3'600'000);
    return fmt::format("{} 天前", age / 86'400'000);
}

std::string relative_time(uint64_t millis) {
    if (millis == 0) return {};
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    if (now < 0) return "刚刚";
    return relative_time(millis, static_cast<uint64_t>(now));
}

std::string clock_of(int64_t seconds, int64_t offset_seconds) {
    if (seconds == 0) return "—";
    // Wrapping add: no input may overflow into undefined behaviour. Floor
    // division keeps the clock right for moments before 1970 too.
    auto t = static_cast<int64_t>(static_cast<uint64_t>(seconds) + static_cast<uint64_t>(offset_seconds));
    int64_t hours = floor_mod(t, 86'400) / 3'600;
    int64_t minutes = floor_mod(t, 3'600) / 60;
    return fmt::format("{:02}:{:02}", hours, minutes);
}

std::string clock_of(int64_t seconds) {
    if (seconds == 0) return "—";
    return clock_of(seconds, local_offset_seconds());
}

int64_t offset_from_date_output(std::string_view output) {
    std::u32string chars;
    for (size_t i = 0; i < output.size();) chars += next_utf8_char(output, i);
    size_t first = 0;
    size_t last = chars.size();
    while (first < last && text::is_unicode_space(chars[first])) ++first;
    while (last > first && text::is_unicode_space(chars[last - 1])) --last;
    if (last - first < 5) return 0;
    const char32_t* c = chars.data() + first;
    int64_t h = pair_value(c[1], c[2]);
    int64_t m = pair_value(c[3], c[4]);
    if (c[0] == '-') return -(h * 3600) - m * 60;
    return h * 3600 + m * 60;
}

int64_t local_offset_seconds() {
    static const int64_t OFFSET = [] {
        auto r = proc::run({"date", "+%z"}, {.timeout = std::chrono::seconds(5)});
        if (!r.started) return int64_t{0};
        return offset_from_date_output(r.out);
    }();
    return OFFSET;
}
