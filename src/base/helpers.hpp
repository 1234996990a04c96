#pragma once
// Small helpers used everywhere: time stamps, local clock times, one-line
// summaries, byte sizes and the UTF-8 checks behind them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The current time in whole unix seconds; 0 when the clock is before 1970.
uint64_t stamp();

// The broken-down local time of unix seconds; none when the platform cannot
// convert it.
std::optional<std::tm> local_tm(int64_t seconds);

// The text on one line: runs of white space (line breaks included) become
// one space, the ends are trimmed, and past n characters the rest is cut
// and "…" appended.
std::string one_line(std::string_view text, size_t n);

// "512 B", "1.0 KB", "1.5 MB", "5120.0 GB": one decimal from KB on.
std::string human_size(uint64_t bytes);

// The age of a moment given in unix milliseconds: "刚刚", "{} 分钟前",
// "{} 小时前", "{} 天前"; empty for 0.
std::string relative_time(uint64_t millis);
// The same against a given current time (unix milliseconds).
std::string relative_time(uint64_t millis, uint64_t now_millis);

// "HH:MM" of the local time of unix seconds; "—" for 0.
std::string clock_of(int64_t seconds);
// The same with a given offset from UTC in seconds.
std::string clock_of(int64_t seconds, int64_t offset_seconds);

// The local offset from UTC in seconds, read once per process from
// `date +%z`; 0 when that cannot be read.
int64_t local_offset_seconds();
// The offset that `date +%z` output stands for ("+0800" is 28800).
int64_t offset_from_date_output(std::string_view output);

// The length of the well-formed UTF-8 sequence that starts the bytes; 0 when
// they start with none (stray continuation byte, overlong form, surrogate,
// beyond U+10FFFF, cut short) or are empty.
size_t utf8_char_length(std::string_view bytes);

bool is_utf8(std::string_view bytes);

// Appends the UTF-8 bytes of a Unicode scalar value.
void append_utf8(char32_t c, std::string& out);

// Decodes the character at byte i and steps past it; a byte that starts no
// well-formed sequence reads as U+FFFD and is stepped over alone.
char32_t next_utf8_char(std::string_view text, size_t& i);

// Makes `kept` equal to `fresh`, touching only the elements that differ: an
// unchanged element keeps its storage, a changed one is assigned over (its
// buffers reused where they fit). False when nothing changed. For lists that
// a poll brings whole again and again, mostly unchanged.
template <class T>
bool replace_changed(std::vector<T>& kept, const std::vector<T>& fresh) {
    bool changed = kept.size() != fresh.size();
    const size_t common = std::min(kept.size(), fresh.size());
    for (size_t i = 0; i < common; ++i)
        if (!(kept[i] == fresh[i])) {
            kept[i] = fresh[i];
            changed = true;
        }
    if (kept.size() > fresh.size()) kept.resize(fresh.size());
    else kept.insert(kept.end(), fresh.begin() + std::ptrdiff_t(common), fresh.end());
    return changed;
}
