#include "clipboard/clipkind.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "clipboard/clip_text.hpp"
#include "base/json.hpp"

namespace clipkind {
namespace {

using cliptext::is_ascii_digit;
using cliptext::is_ascii_letter;
using cliptext::is_space;

constexpr size_t SAMPLE = 4096;

bool has_space(std::u32string_view s) { return std::any_of(s.begin(), s.end(), is_space); }

bool is_hex(char32_t c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

bool any_prefix(std::string_view s, std::initializer_list<std::string_view> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(), [&](auto p) { return s.starts_with(p); });
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

bool is_color(std::string_view lower) {
    if (lower.starts_with('#')) {
        auto rest = cliptext::decode(lower.substr(1));
        if ((rest.size() == 3 || rest.size() == 4 || rest.size() == 6 || rest.size() == 8) &&
            std::all_of(rest.begin(), rest.end(), is_hex))
            return true;
    }
    if (lower.size() < 4 || !lower.ends_with(')')) return false;
    return any_prefix(lower, {"rgb(", "rgba(", "hsl(", "hsla("});
}

bool is_link(std::string_view lower) {
    if (any_prefix(lower, {"http://", "https://", "ftp://", "ftps://", "file://", "ssh://", "git://", "www."}))
        return true;
    auto at = lower.find("://");
    if (at == std::string_view::npos || at == 0 || at + 3 >= lower.size()) return false;
    return std::all_of(lower.begin(), lower.begin() + at, [](char c) {
        return is_ascii_letter(char32_t(c)) || is_ascii_digit(char32_t(c)) || c == '+' || c == '-' || c == '.';
    });
}

bool is_path(std::string_view s) {
    if (s.size() >= 3 && is_ascii_letter(char32_t(s[0])) && s[1] == ':' && (s[2] == '/' || s[2] == '\\'))
        return true;
    return any_prefix(s, {"/", "~/", "./", "../", "\\"});
}

bool is_address(std::u32string_view s) {
    if (s.size() < 5 || s.size() > 120) return false;
    static constexpr std::u32string_view marks = U"乡区县号园室层巷市幢弄村栋楼省苑街路道镇";
    size_t count = std::count_if(s.begin(), s.end(), [](char32_t c) { return marks.find(c) != marks.npos; });
    bool digit = std::any_of(s.begin(), s.end(), is_ascii_digit);
    return count >= 2 && (count >= 3 || digit);
}

size_t words(std::u32string_view s) {
    size_t n = 0;
    bool in_word = false;
    for (char32_t c : s) {
        bool space = is_space(c);
        if (!space && !in_word) ++n;
        in_word = !space;
    }
    return n;
}

bool is_time_of_day(std::string_view s) {
    auto colon = s.find(':');
    if (colon == std::string_view::npos) return false;
    auto after = s.substr(colon + 1);
    if (!std::all_of(after.begin(), after.end(), [](char c) { return is_ascii_digit(char32_t(c)) || c == ':'; }))
        return false;
    uint64_t hour = 0, minute = 0;
    if (!cliptext::parse_unsigned(s.substr(0, colon), hour) || hour >= 24) return false;
    auto minutes = after.substr(0, after.find(':'));
    return !minutes.empty() && cliptext::parse_unsigned(minutes, minute) && minute < 60;
}

bool is_code(std::string_view s) {
    static constexpr std::string_view strong[] = {"{",     "}",    "=>",     "->",      "fn ",      "def ",
                                                  "class ", "import ", "#include", "</",      "/>",       "#!/",
                                                  "func ", "const ", "let ",   "var ",    "SELECT ", "};"};
    static constexpr std::string_view weak[] = {"(", ")", ";", "=", "$", "`", "::", "&&", "||", "[]"};
    auto hits = [&](const auto& markers) {
        return std::count_if(std::begin(markers), std::end(markers), [&](auto m) { return contains(s, m); });
    };
    auto n_strong = hits(strong);
    return n_strong >= 2 || (n_strong == 1 && hits(weak) >= 2);
}

bool is_emoji_block(char32_t c) {
    return (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2B00 && c <= 0x2BFF) || (c >= 0xFE00 && c <= 0xFE0F) ||
           (c >= 0x1F000 && c <= 0x1FAFF);
}

}  // namespace

bool looks_like_mail(std::string_view text) {
    auto at = text.find('@');
    if (at == std::string_view::npos) return false;
    auto local = text.substr(0, at), domain = text.substr(at + 1);
    if (local.empty() || local.size() > 64) return false;
    if (!std::all_of(local.begin(), local.end(), [](char c) {
            return is_ascii_letter(char32_t(c)) || is_ascii_digit(char32_t(c)) || c == '.' || c == '_' || c == '+' ||
                   c == '-';
        }))
        return false;
    if (contains(domain, "@")) return false;
    auto dot = domain.find('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    auto ending = domain.substr(dot + 1);
    return ending.size() >= 2 &&
           std::all_of(ending.begin(), ending.end(), [](char c) { return is_ascii_letter(char32_t(c)); });
}

bool looks_like_date(std::string_view text) {
    for (char sep : {'-', '/', '.'}) {
        std::vector<std::string_view> pieces;
        size_t start = 0;
        for (size_t at; (at = text.find(sep, start)) != std::string_view::npos; start = at + 1)
            pieces.push_back(text.substr(start, at - start));
        pieces.push_back(text.substr(start));
        if (pieces.size() != 3) continue;
        uint32_t n[3];
        if (!std::all_of(pieces.begin(), pieces.end(),
                         [&, i = 0](std::string_view p) mutable { return cliptext::parse_unsigned(p, n[i++]); }))
            continue;
        uint32_t year, month, day;
        if (n[0] < 32) month = n[0], day = n[1], year = n[2];
        else year = n[0], month = n[1], day = n[2];
        if (day >= 1 && day <= 31 && month >= 1 && month <= 12 && year >= 1970 && year <= 2200) return true;
    }
    return false;
}

bool looks_like_phone(std::string_view text) {
    auto chars = cliptext::decode(text);
    size_t digits = 0;
    for (char32_t c : chars) {
        if (is_ascii_digit(c)) ++digits;
        else if (c != ' ' && c != '(' && c != ')' && c != '+' && c != '-' && c != '.') return false;
    }
    if (digits < 7 || digits > 20) return false;
    auto first = std::find_if(chars.begin(), chars.end(), [](char32_t c) { return !is_space(c); });
    return (first != chars.end() && (*first == '0' || *first == '+')) || digits == 11;
}

bool looks_like_number(std::string_view text) {
    static constexpr std::u32string_view dropped = U" $%,_£¥€℃";
    std::u32string rest;
    for (char32_t c : cliptext::decode(text))
        if (dropped.find(c) == dropped.npos) rest.push_back(c);
    size_t i = 0;
    auto digits = [&] {
        size_t from = i;
        while (i < rest.size() && is_ascii_digit(rest[i])) ++i;
        return i - from;
    };
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
    size_t whole = digits(), fraction = 0;
    if (i < rest.size() && rest[i] == '.') {
        ++i;
        fraction = digits();
    }
    if (whole + fraction == 0) return false;
    if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
        ++i;
        if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    return i == rest.size();
}

bool looks_like_emoji(std::string_view text) {
    bool any = false;
    for (char32_t c : cliptext::decode(text)) {
        if (is_emoji_block(c)) any = true;
        else if (c != 0x200D && !is_space(c)) return false;
    }
    return any;
}

Kind classify(std::string_view text) {
    auto trimmed = cliptext::decode(cliptext::trim(text));
    if (trimmed.empty()) return Kind::Text;
    std::u32string_view chars = trimmed;
    if (chars.size() > SAMPLE) chars = chars.substr(0, SAMPLE);
    const std::string sample = cliptext::encode(chars);
    const std::string lower = ascii_lower(sample);

    if (is_color(lower)) return Kind::Color;
    if ((chars[0] == '[' || chars[0] == '{') && json::parse(sample).ok()) return Kind::Json;
    const bool spaced = has_space(chars);
    if (!spaced && is_link(lower)) return Kind::Url;
    if (!spaced && looks_like_mail(sample)) return Kind::Mail;
    // Without white space the sample is one line too.
    if (!spaced && is_path(sample)) return Kind::Path;
    if (is_address(chars)) return Kind::Address;
    if (chars.size() <= 30 && words(chars) <= 2) {
        if (looks_like_date(sample) || is_time_of_day(sample)) return Kind::Time;
        if (contains(sample, "月") && contains(sample, "日")) return Kind::Time;
    }
    if (is_code(sample)) return Kind::Code;
    if (looks_like_phone(sample)) return Kind::Phone;
    if (looks_like_number(sample)) return Kind::Number;
    if (looks_like_emoji(sample)) return Kind::Emoji;
    return Kind::Text;
}

}  // namespace clipkind
