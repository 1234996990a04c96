#include "shell/palette.hpp"

#include <algorithm>
#include <clocale>
#include <cwctype>
#include <limits>
#include <locale.h>

#include "base/helpers.hpp"
#include "base/text.hpp"

namespace text_case {

namespace {

// The C.UTF-8 locale knows every Unicode case pair; the process's own
// locale may be plain "C", which knows only ASCII.
locale_t utf8_locale() {
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

}  // namespace

std::string lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    locale_t loc = utf8_locale();
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : static_cast<char>(c);
            ++i;
            continue;
        }
        size_t len = utf8_char_length(text.substr(i));
        if (len == 0) {
            out += text[i++];
            continue;
        }
        size_t at = i;
        char32_t cp = next_utf8_char(text, at);
        char32_t low = loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc)) : cp;
        append_utf8(low, out);
        i += len;
    }
    return out;
}

}  // namespace text_case

namespace palette {

namespace {

bool word_break(char32_t c) {
    return text::is_unicode_space(c) || c == '.' || c == '_' || c == '-';
}

std::u32string code_points(std::string_view s) {
    std::u32string out;
    size_t i = 0;
    while (i < s.size()) out += next_utf8_char(s, i);
    return out;
}

}  // namespace

std::optional<int32_t> score(std::string_view query, std::string_view text) {
    if (query.empty()) return 0;
    std::u32string q;
    for (char32_t c : code_points(text_case::lower(query)))
        if (!text::is_unicode_space(c)) q += c;
    const std::u32string t = code_points(text_case::lower(text));
    if (q.empty() || t.empty()) return std::nullopt;
    int64_t total = 0;
    size_t from = 0;
    std::optional<size_t> previous;
    for (char32_t c : q) {
        size_t at = t.find(c, from);
        if (at == std::u32string::npos) return std::nullopt;
        total += (at == 0 || word_break(t[at - 1])) ? 25 : 10;
        if (previous && at == *previous + 1) total += 5;
        previous = at;
        from = at + 1;
    }
    total -= static_cast<int64_t>(t.size() / 8);
    return static_cast<int32_t>(std::clamp<int64_t>(total, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

std::vector<PaletteItem> search(std::string_view query, const std::vector<PaletteItem>& items) {
    if (text::trim_unicode(query).empty()) {
        std::vector<PaletteItem> all = items;
        std::stable_sort(all.begin(), all.end(), [](const PaletteItem& a, const PaletteItem& b) { return a.title < b.title; });
        return all;
    }
    std::vector<std::pair<int32_t, const PaletteItem*>> scored;
    for (const auto& item : items) {
        auto by_title = score(query, item.title);
        auto by_keywords = score(query, item.text);
        std::optional<int32_t> s;
        if (by_title && by_keywords) s = std::max(*by_title, *by_keywords - 5);
        else if (by_keywords) s = *by_keywords - 5;
        else s = by_title;
        if (s) scored.emplace_back(*s, &item);
    }
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first > b.first;
        return a.second->title < b.second->title;
    });
    std::vector<PaletteItem> out;
    out.reserve(scored.size());
    for (const auto& [s, item] : scored) out.push_back(*item);
    return out;
}

std::optional<size_t> launch_index(std::string_view id) {
    constexpr std::string_view PREFIX = "launch:";
    if (!id.starts_with(PREFIX)) return std::nullopt;
    std::string_view digits = id.substr(PREFIX.size());
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        if (v > (std::numeric_limits<uint64_t>::max() - 9) / 10) return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > std::numeric_limits<size_t>::max()) return std::nullopt;
    return static_cast<size_t>(v);
}

}  // namespace palette
