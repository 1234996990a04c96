// The read-only UI commands and the selector wait behind selector taps.

#include <charconv>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "automation/agent.hpp"

namespace agent {

namespace {

using macro_tool::Target;

std::string_view trim_ws(std::string_view s) {
    constexpr std::string_view WS = " \t\r\n\f\v";
    size_t a = s.find_first_not_of(WS);
    if (a == std::string_view::npos) return {};
    return s.substr(a, s.find_last_not_of(WS) - a + 1);
}

std::optional<uint64_t> unsigned_of(std::string_view s) {
    if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc()) return std::nullopt;
    return v;
}

json::Value clamped(int64_t v) { return json::Value(v < 0 ? 0 : v); }

bool structured(const std::vector<macro_tool::Node>& nodes) {
    for (const auto& n : nodes)
        if (n.real_box()) return true;
    return false;
}

}  // namespace

std::optional<Target> parse_target(std::string_view operand) {
    static constexpr std::pair<std::string_view, Target::Kind> PREFIXES[] = {
        {"text=", Target::Kind::Text}, {"id=", Target::Kind::Id}, {"desc=", Target::Kind::Desc}};
    for (auto [prefix, kind] : PREFIXES) {
        if (operand.starts_with(prefix)) {
            auto value = operand.substr(prefix.size());
            if (value.empty()) return std::nullopt;
            return Target::selector(kind, std::string(value));
        }
    }
    size_t comma = operand.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    auto x = macro_tool::read_int32(trim_ws(operand.substr(0, comma)));
    auto y = macro_tool::read_int32(trim_ws(operand.substr(comma + 1)));
    if (!x || !y) return std::nullopt;
    return Target::point(*x, *y);
}

Result<std::optional<macro_tool::Point>> locate_wait(const std::string& serial, const Target& target,
                                                     uint32_t seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (true) {
        auto nodes = macro_tool::dump(serial);
        if (!nodes) return fail(nodes.error());
        if (auto p = macro_tool::locate(*nodes, target)) return p;
        if (std::chrono::steady_clock::now() >= deadline) return std::optional<macro_tool::Point>();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
}

json::Value nodes_value(const std::vector<macro_tool::Node>& nodes) {
    json::Array out;
    out.reserve(nodes.size());
    for (const auto& n : nodes) {
        json::Value bounds, center;
        if (n.bounds) {
            const auto& b = *n.bounds;
            bounds = json::Array{clamped(b.x1), clamped(b.y1), clamped(b.x2), clamped(b.y2)};
            auto c = *n.center();
            center = json::Array{clamped(c.x), clamped(c.y)};
        }
        out.push_back(json::object({{"text", n.text},
                                    {"id", n.resource_id},
                                    {"desc", n.content_desc},
                                    {"class", n.class_name},
                                    {"package", n.package},
                                    {"clickable", n.clickable},
                                    {"scrollable", n.scrollable},
                                    {"bounds", std::move(bounds)},
                                    {"center", std::move(center)}}));
    }
    return out;
}

int ui_dump(const std::string& serial, bool json, const Args& operands) {
    uint64_t limit = json ? 400 : 120;
    if (!operands.empty())
        if (auto v = unsigned_of(operands[0])) limit = *v;
    auto dumped = macro_tool::dump(serial);
    if (!dumped) {
        broke("NO_ANSWER", dumped.error());
        return 1;
    }
    const auto& nodes = *dumped;
    std::vector<macro_tool::Node> named;
    size_t named_count = 0;
    for (const auto& n : nodes) {
        if (!n.named()) continue;
        ++named_count;
        if (named.size() < limit) named.push_back(n);
    }
    bool tree = structured(nodes);
    auto message = tree ? fmt::format("控件 {} 个（{} 条有名字，返回 {} 条）", nodes.size(), named_count, named.size())
                        : fmt::format("该界面不暴露控件树（{} 个节点、无有效 bounds）：改用截图 + 视觉定位",
                                      nodes.size());
    answer({{"count", nodes.size()},
            {"useful", named_count},
            {"structured", tree},
            {"source", tree ? "tree" : "vision"},
            {"nodes", nodes_value(named)}},
           std::move(message));
    return 0;
}

int ui_find(const std::string& serial, const Args& operands) {
    if (operands.empty()) {
        bad("BAD_ARGS", "用法：--ui-find text=… | id=… | desc=…");
        return 2;
    }
    auto target = parse_target(operands[0]);
    if (!target) {
        bad("BAD_ARGS", "选择器要写成 text=… / id=… / desc=…");
        return 2;
    }
    uint64_t seconds = 1;
    if (operands.size() > 1)
        if (auto v = unsigned_of(operands[1])) seconds = std::min<uint64_t>(*v, 30);
    auto looked = locate_wait(serial, *target, static_cast<uint32_t>(seconds));
    if (!looked) {
        broke("NO_ANSWER", looked.error());
        return 1;
    }
    const auto& found = *looked;
    if (!found) {
        broke("NOT_FOUND", fmt::format("当前界面没有 {}", target->label()));
        return 1;
    }
    answer({{"selector", target->label()}, {"x", clamped(found->x)}, {"y", clamped(found->y)}},
           fmt::format("{} → {},{}", target->label(), found->x, found->y));
    return 0;
}

int ui_text(const std::string& serial) {
    auto dumped = macro_tool::dump(serial);
    if (!dumped) {
        broke("NO_ANSWER", dumped.error());
        return 1;
    }
    const auto& nodes = *dumped;
    std::vector<std::string> texts;
    auto add = [&](const std::string& t) {
        if (!t.empty() && std::find(texts.begin(), texts.end(), t) == texts.end()) texts.push_back(t);
    };
    for (const auto& n : nodes) {
        add(n.text);
        add(n.content_desc);
    }
    bool tree = structured(nodes);
    std::string message;
    for (const auto& t : texts) {
        if (!message.empty()) message += " · ";
        message += t;
    }
    if (texts.empty()) message = "这一屏读不出文字：走截图 + 视觉";
    json::Array list(texts.begin(), texts.end());
    answer({{"structured", tree}, {"source", tree ? "tree" : "vision"}, {"count", texts.size()}, {"texts", std::move(list)}},
           std::move(message));
    return 0;
}

}  // namespace agent
