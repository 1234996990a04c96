#include "peripherals/sound.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <thread>

#include "base/proc.hpp"
#include "base/text.hpp"
#include "peripherals/pulse.hpp"

namespace sound {

std::optional<std::string> command(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = proc::run(argv, {.input = std::string(), .timeout = TOOL_TIMEOUT});
    if (!run.success()) return std::nullopt;
    return text::lossy_utf8(run.out);
}

namespace {

bool text_is_blank(std::string_view text) { return text::trim(text).empty(); }

// The length of the JSON value at the start of `text` (after white space),
// found by bracket depth outside strings; the whole text when it never closes.
size_t first_value_end(std::string_view text) {
    int depth = 0;
    bool in_string = false, escaped = false, begun = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '[' || c == '{') ++depth, begun = true;
        else if ((c == ']' || c == '}') && --depth == 0 && begun) return i + 1;
    }
    return text.size();
}

std::optional<double> id_of(const json::Value& object) {
    const json::Value* id = object.get("id");
    if (const double* n = id ? id->as_number() : nullptr) return *n;
    return std::nullopt;
}

}  // namespace

json::Value parse_graph(std::string_view text) {
    // pw-dump prints the graph as one array, then, when objects changed while
    // it ran, further arrays with those objects. They are applied to the first
    // in order: only "info": null says an object went away; metadata objects
    // never carry "info" and come again whole.
    json::Array graph;
    bool first = true;
    while (!text_is_blank(text)) {
        const size_t end = first_value_end(text);
        auto parsed = json::parse(text.substr(0, end));
        text.remove_prefix(end);
        if (!parsed || !parsed->is_array()) break;
        for (auto& object : *parsed->as_array()) {
            if (first) {
                graph.push_back(std::move(object));
                continue;
            }
            const auto id = id_of(object);
            auto same = std::find_if(graph.begin(), graph.end(), [&](const json::Value& o) { return id && id_of(o) == id; });
            const json::Value* info = object.get("info");
            if (info && info->is_null()) {
                if (same != graph.end()) graph.erase(same);
            } else if (same == graph.end()) {
                graph.push_back(std::move(object));
            } else if (!info || props_of(object)) {
                *same = std::move(object);  // an update without props keeps what was known
            }
        }
        first = false;
    }
    return graph;
}

json::Value graph() { return parse_graph(command("pw-dump", {}).value_or("")); }

std::optional<json::Value> read_graph() {
    auto dump = command("pw-dump", {});
    if (!dump) return std::nullopt;
    return parse_graph(*dump);
}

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

bool session_manager_in(const json::Value& graph) {
    const json::Array* objects = graph.as_array();
    if (!objects) return false;
    for (const auto& o : *objects) {
        const json::Value* type = o.get("type");
        if (!type || !type->as_string() || *type->as_string() != "PipeWire:Interface:Metadata") continue;
        const json::Value* props = o.get("props");
        if (props && props->is_object() && prop_is(*props, "metadata.name", "default")) return true;
    }
    return false;
}

bool linked(const json::Value& graph, uint64_t node, bool as_input) {
    const json::Array* objects = graph.as_array();
    if (!objects) return false;
    const char* end = as_input ? "input-node-id" : "output-node-id";
    for (const auto& o : *objects) {
        const json::Value* type = o.get("type");
        if (!type || !type->as_string() || *type->as_string() != "PipeWire:Interface:Link") continue;
        const json::Value* info = o.get("info");
        const json::Value* id = info && info->is_object() ? info->get(end) : nullptr;
        const double* n = id ? id->as_number() : nullptr;
        if (n && *n == double(node)) return true;
    }
    return false;
}

bool pulse_service_up() {
    auto path = pulse::socket_path();
    if (!path) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path->size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path->c_str(), path->size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return up;
}

void end_gently(proc::Child& child, std::chrono::milliseconds grace) {
    if (!child.valid()) return;
    const auto end = std::chrono::steady_clock::now() + grace;
    // A capture nobody reads any more stops in a write to its full pipe and
    // never gets to its SIGTERM: what it still sends is read and dropped.
    auto drain = [&] {
        char dropped[16384];
        for (pollfd p{child.out(), POLLIN, 0}; p.fd >= 0 && ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);)
            if (child.read(dropped, sizeof dropped) <= 0) break;
    };
    auto gone_by = [&](std::chrono::steady_clock::time_point limit) {
        while (std::chrono::steady_clock::now() < limit) {
            if (child.poll()) return true;
            drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return bool(child.poll());
    };
    // A writer finishes on the end of its input.
    if (child.in() >= 0) {
        child.close_in();
        if (gone_by(std::min(end, std::chrono::steady_clock::now() + grace / 2))) return;
    }
    ::kill(-child.pid(), SIGTERM);
    if (gone_by(end)) return;
    child.kill();
    child.wait();
}

void destroy(uint64_t id) { command("pw-cli", {"destroy", std::to_string(id)}); }

std::optional<uint32_t> make_null_sink(const std::string& name, const std::vector<std::string>& arguments,
                                       const std::string& node_props) {
    std::vector<std::string> load{"load-module", "module-null-sink", "sink_name=" + name};
    load.insert(load.end(), arguments.begin(), arguments.end());
    auto loaded = command("pactl", load);
    if (auto module = loaded ? parse_u32(text::trim(*loaded)) : std::nullopt) return module;
    command("pw-cli", {"create-node", "adapter", node_props});
    return std::nullopt;
}

std::optional<uint32_t> module_of(const json::Value& object) {
    const json::Value* props = props_of(object);
    const json::Value* v = props ? props->get("pulse.module.id") : nullptr;
    if (!v) return std::nullopt;
    // PipeWire writes the number itself; a text form is read the same way.
    if (const std::string* s = v->as_string()) return s->empty() ? std::nullopt : parse_u32(*s);
    if (const double* n = v->as_number(); n && *n >= 0 && *n <= 4294967295.0 && double(uint32_t(*n)) == *n)
        return uint32_t(*n);
    return std::nullopt;
}

void remove_sink(std::optional<uint32_t> module, std::optional<uint64_t> node) {
    if (module && command("pactl", {"unload-module", std::to_string(*module)})) return;
    if (node) destroy(*node);
}

std::optional<uint32_t> parse_u32(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    uint32_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

}  // namespace sound
