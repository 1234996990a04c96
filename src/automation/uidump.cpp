#include "automation/uidump.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fmt/format.h>

#include "link/adb.hpp"
#include "base/helpers.hpp"
#include "base/shell_quote.hpp"
#include "base/storage.hpp"
#include "base/text.hpp"

namespace macro_tool {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

using text::trim;

// "&#…;" or "&#x…;" at the start of the text: the code and the length used.
std::optional<std::pair<char32_t, size_t>> numeric_reference(std::string_view s) {
    if (s.size() < 3 || s[0] != '&' || s[1] != '#') return std::nullopt;
    size_t i = 2;
    int base = 10;
    if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
        base = 16;
        ++i;
    }
    size_t digits_from = i;
    uint64_t code = 0;
    while (i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i])) &&
           (base == 16 || std::isdigit(static_cast<unsigned char>(s[i])))) {
        int d = std::isdigit(static_cast<unsigned char>(s[i])) ? s[i] - '0'
                                                               : std::tolower(static_cast<unsigned char>(s[i])) - 'a' + 10;
        code = code * base + d;
        if (code > 0xFFFFFFFFull) return std::nullopt;
        ++i;
    }
    if (i == digits_from || i >= s.size() || s[i] != ';') return std::nullopt;
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
    return std::pair{static_cast<char32_t>(code), i + 1};
}

void store(Node& node, std::string_view name, std::string value) {
    if (name == "text") node.text = std::move(value);
    else if (name == "resource-id") node.resource_id = std::move(value);
    else if (name == "content-desc") node.content_desc = std::move(value);
    else if (name == "class") node.class_name = std::move(value);
    else if (name == "package") node.package = std::move(value);
    else if (name == "clickable") node.clickable = value == "true";
    else if (name == "scrollable") node.scrollable = value == "true";
    else if (name == "bounds") node.bounds = parse_bounds(value);
}

Node read_attributes(std::string_view rest) {
    Node node;
    while (true) {
        size_t eq = rest.find('=');
        if (eq == std::string_view::npos) return node;
        std::string_view f = trim(rest.substr(0, eq));
        size_t cut = f.find_last_of(" \t\n\r\f\v");
        std::string_view name = cut == std::string_view::npos ? f : f.substr(cut + 1);
        std::string_view value = rest.substr(eq + 1);
        while (!value.empty() && is_space(value.front())) value.remove_prefix(1);
        if (value.empty()) return node;
        char q = value.front();
        if (q != '"' && q != '\'') {
            // Unquoted: it only becomes text in front of the next "=".
            rest = value;
            continue;
        }
        size_t close = value.find(q, 1);
        if (close == std::string_view::npos) return node;
        if (!name.empty()) store(node, name, decode_entities(value.substr(1, close - 1)));
        rest = value.substr(close + 1);
    }
}

}  // namespace

std::optional<int32_t> read_int32(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty() || s.front() == '+') return std::nullopt;
    int32_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<Point> Node::center() const {
    if (!bounds) return std::nullopt;
    return Point{static_cast<int32_t>((int64_t{bounds->x1} + bounds->x2) / 2),
                 static_cast<int32_t>((int64_t{bounds->y1} + bounds->y2) / 2)};
}

std::string Target::label() const {
    switch (kind) {
        case Kind::Id: return "id=" + value;
        case Kind::Text: return "text=" + value;
        case Kind::Desc: return "desc=" + value;
        case Kind::Point: break;
    }
    return fmt::format("{},{}", x, y);
}

std::string decode_entities(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    static constexpr std::pair<std::string_view, char> NAMED[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    size_t i = 0;
    while (i < v.size()) {
        if (v[i] != '&') {
            out += v[i++];
            continue;
        }
        auto rest = v.substr(i);
        bool done = false;
        for (auto [name, c] : NAMED) {
            if (rest.starts_with(name)) {
                out += c;
                i += name.size();
                done = true;
                break;
            }
        }
        if (done) continue;
        if (auto ref = numeric_reference(rest)) {
            append_utf8(ref->first, out);
            i += ref->second;
            continue;
        }
        out += '&';
        ++i;
    }
    return out;
}

std::optional<Rect> parse_bounds(std::string_view text) {
    auto t = trim(text);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') return std::nullopt;
    t = t.substr(1, t.size() - 2);
    size_t mid = t.find("][");
    if (mid == std::string_view::npos) return std::nullopt;
    auto pair_of = [](std::string_view half) -> std::optional<std::pair<int32_t, int32_t>> {
        size_t comma = half.find(',');
        if (comma == std::string_view::npos) return std::nullopt;
        auto a = read_int32(trim(half.substr(0, comma)));
        auto b = read_int32(trim(half.substr(comma + 1)));
        if (!a || !b) return std::nullopt;
        return std::pair{*a, *b};
    };
    auto left = pair_of(t.substr(0, mid));
    auto right = pair_of(t.substr(mid + 2));
    if (!left || !right) return std::nullopt;
    return Rect{left->first, left->second, right->first, right->second};
}

std::vector<Node> parse_nodes(std::string_view text) { return *parse_nodes(text, SIZE_MAX); }

std::optional<std::vector<Node>> parse_nodes(std::string_view text, size_t most) {
    std::vector<Node> nodes;
    size_t pos = 0;
    while (true) {
        size_t start = text.find("<node", pos);
        if (start == std::string_view::npos) return nodes;
        if (nodes.size() == most) return std::nullopt;
        size_t i = start + 5;
        char quote = 0;
        size_t end = std::string_view::npos;
        for (; i < text.size(); ++i) {
            char c = text[i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                end = i;
                break;
            }
        }
        if (end == std::string_view::npos) return nodes;
        nodes.push_back(read_attributes(text.substr(start + 5, end - start - 5)));
        pos = end + 1;
    }
}

std::string dump_command(std::string_view phone_file) {
    return fmt::format("uiautomator dump {0} >/dev/null 2>&1 && cat {0}; rm -f {0}", files::quote(phone_file));
}

Result<std::vector<Node>> dump(const std::string& serial) {
    // A file per call: concurrent dumps of one phone never read each other's.
    auto file = fmt::format("/data/local/tmp/vorn-ui-{:x}.xml", storage::next_stamp());
    const std::vector<std::string> args{"shell", dump_command(file)};
    auto run = adb::run_whole(serial, args, adb::LISTING_MOST);
    if (!run.started) return fail(fmt::format("跑不了 adb：{}", run.start_error));
    // Cut off in time or at its bound: the cause the runner gave it.
    if (run.timed_out || run.overflowed) return fail(adb::stalls().latest);
    auto nodes = parse_nodes(run.out, MOST_NODES);
    if (!nodes) return fail(fmt::format("手机的回答太长：uiautomator 说了超过 {} 个控件，没有读下去", MOST_NODES));
    return std::move(*nodes);
}

std::optional<Point> locate(const std::vector<Node>& nodes, const Target& target) {
    if (target.kind == Target::Kind::Point || target.value.empty()) return std::nullopt;
    for (const auto& n : nodes) {
        const std::string& attr = target.kind == Target::Kind::Id     ? n.resource_id
                                  : target.kind == Target::Kind::Text ? n.text
                                                                      : n.content_desc;
        if (!attr.empty() && attr == target.value && n.bounds) return n.center();
    }
    return std::nullopt;
}

std::optional<Target> target_at(const std::vector<Node>& nodes, int32_t x, int32_t y) {
    const Node* best = nullptr;
    int64_t best_area = 0;
    for (const auto& n : nodes) {
        if (!n.bounds || !n.named()) continue;
        const auto& b = *n.bounds;
        if (!(b.x1 <= x && x <= b.x2 && b.y1 <= y && y <= b.y2)) continue;
        int64_t w = std::max<int64_t>(0, int64_t{b.x2} - b.x1);
        int64_t h = std::max<int64_t>(0, int64_t{b.y2} - b.y1);
        int64_t area = w * h;
        if (!best || area < best_area) {
            best = &n;
            best_area = area;
        }
    }
    if (!best) return std::nullopt;
    if (!best->resource_id.empty()) return Target::selector(Target::Kind::Id, best->resource_id);
    if (!best->text.empty()) return Target::selector(Target::Kind::Text, best->text);
    return Target::selector(Target::Kind::Desc, best->content_desc);
}

}  // namespace macro_tool
