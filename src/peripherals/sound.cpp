#include "peripherals/sound.hpp"

#include <charconv>
#include <cmath>

#include "base/proc.hpp"
#include "base/text.hpp"

namespace sound {

std::optional<std::string> command(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = proc::run(argv, {.input = std::string(), .timeout = TOOL_TIMEOUT});
    if (!run.success()) return std::nullopt;
    return text::lossy_utf8(run.out);
}

json::Value parse_graph(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_array()) return json::Array{};
    return std::move(parsed).value();
}

json::Value graph() { return parse_graph(command("pw-dump", {}).value_or("")); }

const json::Value* props_of(const json::Value& object) {
    const json::Value* info = object.get("info");
    if (!info || !info->is_object()) return nullptr;
    const json::Value* props = info->get("props");
    return props && props->is_object() ? props : nullptr;
}

std::optional<std::string> node_name(const json::Value& object) {
    const json::Value* props = props_of(object);
    if (!props) return std::nullopt;
    const json::Value* name = props->get("node.name");
    if (!name || !name->as_string()) return std::nullopt;
    return *name->as_string();
}

std::optional<uint64_t> node_id(const json::Value& object) {
    const json::Value* id = object.get("id");
    const double* n = id ? id->as_number() : nullptr;
    if (!n || !(*n >= 0 && *n <= 9e15) || std::floor(*n) != *n) return std::nullopt;
    return static_cast<uint64_t>(*n);
}

bool prop_is(const json::Value& props, std::string_view key, std::string_view value) {
    const json::Value* v = props.get(key);
    return v && v->as_string() && *v->as_string() == value;
}

void destroy(uint64_t id) { command("pw-cli", {"destroy", std::to_string(id)}); }

std::optional<uint32_t> parse_u32(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    uint32_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

}  // namespace sound
