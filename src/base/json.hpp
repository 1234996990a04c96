#pragma once
// The program's one JSON codec: a value type, a strict reader whose errors
// carry a Chinese message and a 1-based character position, and the pretty
// writer every file and answer of the program is written with.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace json {

class Value;
using Array = std::vector<Value>;
// Members keep the order they were read or built in; a name may repeat in a
// built object (the reader never leaves two), lookups take the first.
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;

enum class Kind { Null, Bool, Number, String, Array, Object };

class Value {
public:
    Value() noexcept = default;
    Value(std::nullptr_t) noexcept {}
    Value(bool b) noexcept : v_(b) {}
    template <class T>
        requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
    Value(T n) noexcept : v_(static_cast<double>(n)) {}
    Value(char) = delete;  // a character is neither a number nor a truth value
    Value(std::string s) noexcept : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(Array a) noexcept : v_(std::move(a)) {}
    Value(Object o) noexcept : v_(std::move(o)) {}

    Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
    bool is_null() const noexcept { return kind() == Kind::Null; }
    bool is_bool() const noexcept { return kind() == Kind::Bool; }
    bool is_number() const noexcept { return kind() == Kind::Number; }
    bool is_string() const noexcept { return kind() == Kind::String; }
    bool is_array() const noexcept { return kind() == Kind::Array; }
    bool is_object() const noexcept { return kind() == Kind::Object; }

    // The content of that kind; null when the value is of another kind.
    const bool* as_bool() const noexcept { return std::get_if<bool>(&v_); }
    const double* as_number() const noexcept { return std::get_if<double>(&v_); }
    const std::string* as_string() const noexcept { return std::get_if<std::string>(&v_); }
    const Array* as_array() const noexcept { return std::get_if<Array>(&v_); }
    const Object* as_object() const noexcept { return std::get_if<Object>(&v_); }
    std::string* as_string() noexcept { return std::get_if<std::string>(&v_); }
    Array* as_array() noexcept { return std::get_if<Array>(&v_); }
    Object* as_object() noexcept { return std::get_if<Object>(&v_); }

    // The value of the first member with this name (compared byte for byte);
    // null for an object without it and for every other kind.
    const Value* get(std::string_view name) const noexcept;
    Value* get(std::string_view name) noexcept;

    friend bool operator==(const Value& a, const Value& b);

private:
    std::variant<std::monostate, bool, double, std::string, Array, Object> v_;
};

// An object with the members in the given order; a repeated name is kept twice.
Value object(std::initializer_list<std::pair<std::string_view, Value>> members);
Value object(std::vector<std::pair<std::string, Value>> members);

// Why a text is not one JSON document: a fixed message and the 1-based
// position (in characters, not bytes) where the reader noticed it.
struct Error {
    std::string_view message;
    uint64_t position = 0;

    // "第 {} 个字符：{}"
    std::string text() const;
};

class [[nodiscard]] Parsed {
public:
    Parsed(Value v) : v_(std::in_place_index<0>, std::move(v)) {}
    Parsed(Error e) : v_(std::in_place_index<1>, e) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    Value& value() & { return std::get<0>(v_); }
    const Value& value() const& { return std::get<0>(v_); }
    Value&& value() && { return std::get<0>(std::move(v_)); }
    Value* operator->() { return &value(); }
    const Value* operator->() const { return &value(); }
    Value& operator*() & { return value(); }
    const Value& operator*() const& { return value(); }

    // Error{} when parsing succeeded.
    Error error() const { return ok() ? Error{} : std::get<1>(v_); }

    // For callers that only pass the error's text on.
    operator Result<Value>() && {
        if (ok()) return std::get<0>(std::move(v_));
        return fail(std::get<1>(v_).text());
    }

private:
    std::variant<Value, Error> v_;
};

struct ParseOptions {
    // A name given twice in one object is an error instead of the last
    // value winning: for requests, where the two could mean two things.
    bool refuse_repeated_names = false;
};

// Exactly one value, optionally surrounded by white space. Nesting deeper
// than 64 containers is refused.
Parsed parse(std::string_view text, const ParseOptions& options = {});

// Appends the pretty text of the value at an indentation depth (0 for a
// document): two spaces per level, one element or member per line. No line
// feed follows the value.
void write_value(const Value& value, size_t depth, std::string& out);

// Appends the string literal, quotes included.
void write_string(std::string_view text, std::string& out);

// The document text of a value (write_value at depth 0), without a line feed.
std::string to_text(const Value& value);

}  // namespace json
