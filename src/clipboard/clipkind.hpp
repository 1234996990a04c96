#pragma once
// The kind of a clipboard text (link, mail address, phone number, ...) with
// its short label: an ordered list of cheap textual tests, the first match
// decides. Pure and bounded: only the first 4096 characters are looked at.

#include <array>
#include <cstdint>
#include <string_view>

namespace clipkind {

enum class Kind : uint8_t { Url, Mail, Phone, Number, Code, Json, Path, Color, Address, Time, Emoji, Text };

inline constexpr std::array<std::string_view, 12> LABELS = {
    "链接", "邮箱", "电话", "数字", "代码", "JSON", "路径", "颜色", "地址", "时间", "表情", "文本",
};

constexpr std::string_view label(Kind kind) { return LABELS[static_cast<uint8_t>(kind)]; }

// The kind from its stored byte; Text for anything out of range.
constexpr Kind from_byte(uint8_t value) { return value < LABELS.size() ? Kind(value) : Kind::Text; }

Kind classify(std::string_view text);

bool looks_like_mail(std::string_view text);
bool looks_like_date(std::string_view text);
bool looks_like_phone(std::string_view text);
bool looks_like_number(std::string_view text);
bool looks_like_emoji(std::string_view text);

}  // namespace clipkind
