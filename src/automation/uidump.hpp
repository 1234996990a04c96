#pragma once
// The phone's screen as its UI automator sees it: a tolerant reader of the
// dump's `node` tags, the bounds syntax, and the targets that automation taps
// (a point, or an element named by its text, resource id or description).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace macro_tool {

struct Rect {
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Point {
    int32_t x = 0, y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Node {
    std::string text;
    std::string resource_id;
    std::string content_desc;
    std::string class_name;
    std::string package;
    bool clickable = false;
    bool scrollable = false;
    std::optional<Rect> bounds;

    // Has a text, a resource id or a description.
    bool named() const { return !text.empty() || !resource_id.empty() || !content_desc.empty(); }
    // Bounds with a width and a height.
    bool real_box() const { return bounds && bounds->x1 < bounds->x2 && bounds->y1 < bounds->y2; }
    // The middle of the bounds, rounded toward zero.
    std::optional<Point> center() const;
};

struct Target {
    enum class Kind { Id, Text, Desc, Point };
    Kind kind = Kind::Point;
    std::string value;  // the selector value
    int32_t x = 0, y = 0;

    static Target point(int32_t x, int32_t y) { return {Kind::Point, {}, x, y}; }
    static Target selector(Kind kind, std::string value) { return {kind, std::move(value), 0, 0}; }

    // "id={}", "text={}", "desc={}" or "{},{}".
    std::string label() const;
    friend bool operator==(const Target&, const Target&) = default;
};

// A whole signed 32-bit decimal number with an optional "+" or "-"; nothing else.
std::optional<int32_t> read_int32(std::string_view text);

// Every `node` opening tag of the text, in document order; never fails.
std::vector<Node> parse_nodes(std::string_view text);
// The same, none once the text holds more than `most` of them.
std::optional<std::vector<Node>> parse_nodes(std::string_view text, size_t most);
// The most nodes a screen has: a dump with more is no screen's.
inline constexpr size_t MOST_NODES = 50'000;
// "[x1,y1][x2,y2]"; none for anything else.
std::optional<Rect> parse_bounds(std::string_view text);
// The decoded form of an attribute value (the five XML names and numeric references).
std::string decode_entities(std::string_view value);

// The phone shell line of one dump into a file of its own: the file is read
// only when the dump succeeded and is removed afterwards.
std::string dump_command(std::string_view phone_file);
// A fresh dump of the phone's screen. Fails with the cause when adb could
// not start, the dump did not end in time or its answer was over its bound
// (the runner's `too_long_text`, or more than `MOST_NODES` nodes).
Result<std::vector<Node>> dump(const std::string& serial);

// The centre of the first node with bounds whose attribute equals the
// selector exactly; a point target never matches.
std::optional<Point> locate(const std::vector<Node>& nodes, const Target& target);
// The best selector for the smallest named node under the point.
std::optional<Target> target_at(const std::vector<Node>& nodes, int32_t x, int32_t y);

}  // namespace macro_tool
