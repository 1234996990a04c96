#include "base/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <unordered_map>

#include <fmt/format.h>

#include "base/helpers.hpp"

namespace json {

namespace {

constexpr std::string_view TRAILING = "多余的字符：一份文件里只能有一个 JSON 值";
constexpr std::string_view TOO_DEEP = "嵌套太深";
constexpr std::string_view MISSING_VALUE = "缺少值";
constexpr std::string_view EXPECTED_VALUE = "这里应该是一个值";
constexpr std::string_view BAD_LITERAL = "无法识别的字面量";
constexpr std::string_view BAD_NUMBER = "这不是一个数字";
constexpr std::string_view ARRAY_OPEN = "数组没有闭合，或者两个元素之间缺少逗号";
constexpr std::string_view KEY_NOT_STRING = "对象的键必须是字符串";
constexpr std::string_view MISSING_COLON = "键后面缺少冒号";
constexpr std::string_view OBJECT_OPEN = "对象没有闭合，或者两个字段之间缺少逗号";
constexpr std::string_view BAD_HEX = "`\\u` 后面需要四位十六进制";
constexpr std::string_view BAD_ESCAPE = "无法识别的转义";
constexpr std::string_view HALF_PAIR = "半个代理对";
constexpr std::string_view BAD_CHAR = "无法识别的字符";
constexpr std::string_view UNTERMINATED = "字符串没有结束的引号";
constexpr std::string_view REPEATED_NAME = "同一个对象里键重复了";

constexpr size_t MAX_DEPTH = 64;

// Bytes a string scan must stop at: the quote, the backslash and every
// non-ASCII byte (whose sequence is checked before it is kept).
constexpr std::array<bool, 256> STRING_STOP = [] {
    std::array<bool, 256> t{};
    t['"'] = t['\\'] = true;
    for (int c = 0x80; c < 0x100; ++c) t[c] = true;
    return t;
}();

// Bytes the writer cannot copy as they are.
constexpr std::array<bool, 256> WRITE_STOP = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    t['"'] = t['\\'] = true;
    for (int c = 0x80; c < 0x100; ++c) t[c] = true;
    return t;
}();

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool in_number_run(char c) {
    return is_digit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The usual decimal notation: optional sign, digits with an optional
// fraction (either side of the point may be empty, not both), optional
// exponent with at least one digit.
bool well_formed_number(std::string_view s) {
    size_t i = 0;
    auto digits = [&] {
        size_t start = i;
        while (i < s.size() && is_digit(s[i])) ++i;
        return i - start;
    };
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t whole = digits();
    size_t fraction = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        fraction = digits();
    }
    if (whole == 0 && fraction == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
        if (digits() == 0) return false;
    }
    return i == s.size();
}

// Whether a well-formed number that does not fit a double is too large (an
// infinity) rather than too small (a zero): the decimal exponent of its
// first significant digit decides.
bool overflows(std::string_view s) {
    size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    int64_t magnitude = 0;
    bool found = false;
    size_t whole_end = s.find_first_not_of("0123456789", i);
    if (whole_end == std::string_view::npos) whole_end = s.size();
    for (size_t k = i; k < whole_end; ++k) {
        if (s[k] != '0') {
            magnitude = static_cast<int64_t>(whole_end - k) - 1;
            found = true;
            break;
        }
    }
    size_t k = whole_end;
    if (k < s.size() && s[k] == '.') {
        ++k;
        for (int64_t place = -1; k < s.size() && is_digit(s[k]); ++k, --place) {
            if (!found && s[k] != '0') {
                magnitude = place;
                found = true;
            }
        }
    }
    if (!found) return false;
    int64_t exponent = 0;
    if (k < s.size() && (s[k] == 'e' || s[k] == 'E')) {
        ++k;
        bool negative = s[k] == '-';
        if (s[k] == '-' || s[k] == '+') ++k;
        for (; k < s.size(); ++k) exponent = std::min<int64_t>(exponent * 10 + (s[k] - '0'), 1'000'000);
        if (negative) exponent = -exponent;
    }
    return magnitude + exponent > 0;
}

double number_from(std::string_view s) {
    bool negative = s[0] == '-';
    std::string_view digits = negative ? s.substr(1) : s;
    // Plain integers of up to 15 digits are exact in a double: skip the
    // general conversion for the common case.
    if (digits.size() <= 15 && std::all_of(digits.begin(), digits.end(), is_digit)) {
        int64_t n = 0;
        for (char c : digits) n = n * 10 + (c - '0');
        double d = static_cast<double>(n);
        return negative ? -d : d;
    }
    double d = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), d);
    if (r.ec == std::errc::result_out_of_range) {
        d = overflows(s) ? HUGE_VAL : 0.0;
        return negative ? -d : d;
    }
    return d;
}

void dedupe_members(Object& members);

class Reader {
public:
    Reader(std::string_view text, const ParseOptions& options)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), options_(options) {}

    Parsed document() {
        Value v;
        if (!value(v, 0)) return error();
        skip_space();
        if (p_ != end_) {
            fail(p_, TRAILING);
            return error();
        }
        return v;
    }

private:
    const char* begin_;
    const char* p_;
    const char* end_;
    ParseOptions options_;
    const char* error_at_ = nullptr;
    std::string_view error_message_;
    std::vector<Array> elements_;
    std::vector<Object> members_;

    bool fail(const char* at, std::string_view message) {
        error_at_ = at;
        error_message_ = message;
        return false;
    }

    // Everything before the error was consumed, and consumed non-ASCII bytes
    // are checked UTF-8, so counting lead bytes counts characters.
    Error error() const {
        uint64_t chars = 0;
        for (const char* q = begin_; q < error_at_; ++q) {
            if ((static_cast<unsigned char>(*q) & 0xC0) != 0x80) ++chars;
        }
        return Error{error_message_, chars + 1};
    }

    void skip_space() {
        while (p_ != end_ && is_space(*p_)) ++p_;
    }

    bool eat(char c) {
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }

    bool value(Value& out, size_t depth) {
        if (depth > MAX_DEPTH) return fail(p_, TOO_DEEP);
        skip_space();
        if (p_ == end_) return fail(p_, MISSING_VALUE);
        switch (*p_) {
        case '{': return object(out, depth);
        case '[': return array(out, depth);
        case '"': {
            ++p_;
            std::string s;
            if (!string(s)) return false;
            out = Value(std::move(s));
            return true;
        }
        case 't': return literal("true", out, Value(true));
        case 'f': return literal("false", out, Value(false));
        case 'n': return literal("null", out, Value());
        default:
            if (*p_ == '-' || is_digit(*p_)) return number(out);
            return fail(p_, EXPECTED_VALUE);
        }
    }

    bool literal(std::string_view word, Value& out, Value v) {
        for (char c : word) {
            if (p_ == end_ || *p_ != c) return fail(p_, BAD_LITERAL);
            ++p_;
        }
        out = std::move(v);
        return true;
    }

    bool number(Value& out) {
        const char* start = p_;
        while (p_ != end_ && in_number_run(*p_)) ++p_;
        std::string_view run(start, static_cast<size_t>(p_ - start));
        if (!well_formed_number(run)) return fail(start, BAD_NUMBER);
        out = Value(number_from(run));
        return true;
    }

    // Elements and members are gathered in a scratch list kept per depth and
    // moved into a container of the exact size at the end: one allocation
    // per container instead of one per growth step.
    template <class T>
    static std::vector<T>& scratch(std::vector<std::vector<T>>& stacks, size_t depth) {
        if (stacks.size() <= depth) stacks.resize(depth + 1);
        return stacks[depth];
    }

    template <class T>
    static std::vector<T> take(std::vector<T>& items) {
        std::vector<T> exact(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
        items.clear();
        return exact;
    }

    bool array(Value& out, size_t depth) {
        ++p_;
        skip_space();
        if (eat(']')) {
            out = Value(Array{});
            return true;
        }
        for (;;) {
            Value item;
            if (!value(item, depth + 1)) return false;
            scratch(elements_, depth).push_back(std::move(item));
            skip_space();
            if (eat(',')) continue;
            if (eat(']')) break;
            return fail(p_, ARRAY_OPEN);
        }
        out = Value(take(elements_[depth]));
        return true;
    }

    bool object(Value& out, size_t depth) {
        ++p_;
        skip_space();
        if (eat('}')) {
            out = Value(Object{});
            return true;
        }
        for (;;) {
            skip_space();
            const char* key_at = p_;
            if (!eat('"')) return fail(p_, KEY_NOT_STRING);
            Member m;
            if (!string(m.first)) return false;
            if (options_.refuse_repeated_names && repeated(scratch(members_, depth), m.first))
                return fail(key_at, REPEATED_NAME);
            skip_space();
            if (!eat(':')) return fail(p_, MISSING_COLON);
            if (!value(m.second, depth + 1)) return false;
            scratch(members_, depth).push_back(std::move(m));
            skip_space();
            if (eat(',')) continue;
            if (eat('}')) break;
            return fail(p_, OBJECT_OPEN);
        }
        Object members = take(members_[depth]);
        dedupe_members(members);
        out = Value(std::move(members));
        return true;
    }

    static bool repeated(const Object& so_far, const std::string& name) {
        return std::any_of(so_far.begin(), so_far.end(), [&](const Member& m) { return m.first == name; });
    }

    // After the opening quote; leaves p_ after the closing one.
    bool string(std::string& out) {
        for (;;) {
            const char* run = p_;
            while (p_ != end_) {
                auto c = static_cast<unsigned char>(*p_);
                if (!STRING_STOP[c]) {
                    ++p_;
                } else if (c >= 0x80) {
                    size_t n = utf8_char_length(std::string_view(p_, static_cast<size_t>(end_ - p_)));
                    if (n == 0) return fail(p_, BAD_CHAR);
                    p_ += n;
                } else {
                    break;
                }
            }
            out.append(run, static_cast<size_t>(p_ - run));
            if (p_ == end_) return fail(p_, UNTERMINATED);
            if (*p_ == '"') {
                ++p_;
                return true;
            }
            ++p_;  // the backslash
            if (!escape(out)) return false;
        }
    }

    bool escape(std::string& out) {
        if (p_ == end_) return fail(p_, UNTERMINATED);
        char c = *p_;
        switch (c) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            ++p_;
            uint32_t cp = 0;
            if (!hex4(cp)) return false;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                if (p_ == end_ || *p_ != '\\') return fail(p_, HALF_PAIR);
                if (p_ + 1 == end_ || p_[1] != 'u') return fail(p_ + 1, HALF_PAIR);
                p_ += 2;
                uint32_t low = 0;
                if (!hex4(low)) return false;
                if (low < 0xDC00 || low > 0xDFFF) return fail(p_, HALF_PAIR);
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                return fail(p_, BAD_CHAR);
            }
            append_utf8(cp, out);
            return true;
        }
        default: return fail(p_, BAD_ESCAPE);
        }
        ++p_;
        return true;
    }

    bool hex4(uint32_t& cp) {
        for (int i = 0; i < 4; ++i) {
            int h = p_ == end_ ? -1 : hex_value(*p_);
            if (h < 0) return fail(p_, BAD_HEX);
            cp = cp * 16 + static_cast<uint32_t>(h);
            ++p_;
        }
        return true;
    }
};

// A repeated name keeps its first place and takes the last value. Checked
// after the object is read, so the common case (no repeats) costs one pass
// over the names and moves nothing.
void dedupe_members(Object& members) {
    const size_t n = members.size();
    if (n < 2) return;
    bool repeated = false;
    if (n <= 16) {
        for (size_t i = 1; i < n && !repeated; ++i) {
            for (size_t j = 0; j < i; ++j) {
                if (members[i].first == members[j].first) {
                    repeated = true;
                    break;
                }
            }
        }
    } else {
        std::vector<std::string_view> names;
        names.reserve(n);
        for (const auto& m : members) names.emplace_back(m.first);
        std::sort(names.begin(), names.end());
        repeated = std::adjacent_find(names.begin(), names.end()) != names.end();
    }
    if (!repeated) return;

    Object kept;
    kept.reserve(n);
    std::unordered_map<std::string, size_t> place;
    for (auto& m : members) {
        auto [it, fresh] = place.try_emplace(m.first, kept.size());
        if (fresh) {
            kept.push_back(std::move(m));
        } else {
            kept[it->second].second = std::move(m.second);
        }
    }
    members = std::move(kept);
}

void write_number(double v, std::string& out) {
    // Nothing the program writes holds a non-finite number; "null" keeps the
    // document readable should one slip through.
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[32];
    if (std::fabs(v) < 9e15 && v == std::trunc(v)) {
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(v));
        out.append(buf, r.ptr);
        return;
    }
    // The shortest digits that read back as the same double, then laid out
    // without an exponent.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
    size_t e = sci.find('e');
    std::string_view mantissa = sci.substr(0, e);
    int exponent = 0;
    std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
    if (mantissa[0] == '-') {
        out += '-';
        mantissa.remove_prefix(1);
    }
    char digits[24];
    size_t count = 0;
    for (char c : mantissa) {
        if (c != '.') digits[count++] = c;
    }
    std::string_view d(digits, count);
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out += d;
    } else if (static_cast<size_t>(exponent) + 1 >= count) {
        out += d;
        out.append(static_cast<size_t>(exponent) + 1 - count, '0');
    } else {
        out += d.substr(0, static_cast<size_t>(exponent) + 1);
        out += '.';
        out += d.substr(static_cast<size_t>(exponent) + 1);
    }
}

void indent(size_t depth, std::string& out) { out.append(2 * depth, ' '); }

// About the length of the written text, a little over for ordinary content,
// so a large document is written into one allocation instead of growing
// through many. Escapes beyond the slack only cost one more growth.
size_t estimate(const Value& value, size_t depth) {
    switch (value.kind()) {
    case Kind::Null:
    case Kind::Bool: return 5;
    case Kind::Number: return 24;
    case Kind::String: {
        size_t n = value.as_string()->size();
        return n + n / 16 + 2;
    }
    case Kind::Array: {
        size_t total = 2 + 2 * depth + 1;
        for (const auto& item : *value.as_array()) total += 2 + 2 * (depth + 1) + estimate(item, depth + 1);
        return total;
    }
    case Kind::Object: {
        size_t total = 2 + 2 * depth + 1;
        for (const auto& [name, item] : *value.as_object()) {
            total += 2 + 2 * (depth + 1) + name.size() + name.size() / 16 + 4 + estimate(item, depth + 1);
        }
        return total;
    }
    }
    return 0;
}

}  // namespace

const Value* Value::get(std::string_view name) const noexcept {
    const Object* members = as_object();
    if (!members) return nullptr;
    for (const auto& m : *members) {
        if (m.first == name) return &m.second;
    }
    return nullptr;
}

Value* Value::get(std::string_view name) noexcept {
    return const_cast<Value*>(std::as_const(*this).get(name));
}

bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

Value object(std::initializer_list<std::pair<std::string_view, Value>> members) {
    Object o;
    o.reserve(members.size());
    for (const auto& [name, value] : members) o.emplace_back(std::string(name), value);
    return Value(std::move(o));
}

Value object(std::vector<std::pair<std::string, Value>> members) {
    return Value(Object(std::make_move_iterator(members.begin()), std::make_move_iterator(members.end())));
}

std::string Error::text() const { return fmt::format("第 {} 个字符：{}", position, message); }

Parsed parse(std::string_view text, const ParseOptions& options) { return Reader(text, options).document(); }

void write_string(std::string_view text, std::string& out) {
    out += '"';
    const char* p = text.data();
    const char* end = p + text.size();
    while (p != end) {
        const char* run = p;
        while (p != end && !WRITE_STOP[static_cast<unsigned char>(*p)]) ++p;
        // Well-formed UTF-8 is copied as it is; a stray byte cannot be
        // written as text and becomes U+FFFD, so the document stays readable.
        while (p != end && static_cast<unsigned char>(*p) >= 0x80) {
            size_t n = utf8_char_length(std::string_view(p, static_cast<size_t>(end - p)));
            if (n == 0) break;
            p += n;
            while (p != end && !WRITE_STOP[static_cast<unsigned char>(*p)]) ++p;
        }
        out.append(run, static_cast<size_t>(p - run));
        if (p == end) break;
        auto c = static_cast<unsigned char>(*p++);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c >= 0x80) {
                out += "\xEF\xBF\xBD";
            } else {
                static constexpr char HEX[] = "0123456789abcdef";
                out += "\\u00";
                out += HEX[c >> 4];
                out += HEX[c & 0xF];
            }
        }
    }
    out += '"';
}

namespace {

void write(const Value& value, size_t depth, std::string& out) {
    switch (value.kind()) {
    case Kind::Null: out += "null"; return;
    case Kind::Bool: out += *value.as_bool() ? "true" : "false"; return;
    case Kind::Number: write_number(*value.as_number(), out); return;
    case Kind::String: write_string(*value.as_string(), out); return;
    case Kind::Array: {
        const Array& items = *value.as_array();
        if (items.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        for (size_t i = 0; i < items.size(); ++i) {
            if (i) out += ',';
            out += '\n';
            indent(depth + 1, out);
            write(items[i], depth + 1, out);
        }
        out += '\n';
        indent(depth, out);
        out += ']';
        return;
    }
    case Kind::Object: {
        const Object& members = *value.as_object();
        if (members.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        for (size_t i = 0; i < members.size(); ++i) {
            if (i) out += ',';
            out += '\n';
            indent(depth + 1, out);
            write_string(members[i].first, out);
            out += ": ";
            write(members[i].second, depth + 1, out);
        }
        out += '\n';
        indent(depth, out);
        out += '}';
        return;
    }
    }
}

}  // namespace

void write_value(const Value& value, size_t depth, std::string& out) {
    if (value.is_array() || value.is_object()) out.reserve(out.size() + estimate(value, depth));
    write(value, depth, out);
}

std::string to_text(const Value& value) {
    std::string out;
    write_value(value, 0, out);
    return out;
}

}  // namespace json
