// The virtual microphone: the pipe source VornMic and the graph questions.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/proc.hpp"
#include "base/text.hpp"
#include "peripherals/mic.hpp"
#include "peripherals/pulse.hpp"
#include "peripherals/sound.hpp"

namespace mic {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool named(const json::Value& object, const std::string& name) {
    auto n = sound::node_name(object);
    return n && *n == name;
}

const json::Array& objects(const json::Value& graph) {
    static const json::Array none;
    const json::Array* a = graph.as_array();
    return a ? *a : none;
}

// The device has one owner at a time: the switch's job and a link's
// connection may both ask for it, and two pipe sources on one FIFO split its
// sound between them.
std::mutex DEVICE;

// Whether the PulseAudio service has a pipe source on the FIFO loaded
// already (its source may not have shown in the graph yet).
bool pipe_module_on(const fs::path& fifo) {
    auto listed = sound::command("pactl", {"list", "short", "modules"});
    if (!listed) return false;
    const std::string file = "file=" + fifo.string();
    for (auto line : text::lines(*listed)) {
        if (line.find("module-pipe-source") == std::string_view::npos) continue;
        for (auto word : text::fields(line))
            if (word == file) return true;
    }
    return false;
}

}  // namespace

bool is_our_loopback(const json::Value& props) {
    return props.is_object() && (props.get("node.link-group") || props.get("node.trigger"));
}

bool existing_source_in(const json::Value& graph, const std::string& name) {
    for (const auto& o : objects(graph)) {
        if (!named(o, name)) continue;
        const json::Value* props = sound::props_of(o);
        if (sound::prop_is(*props, "media.class", "Audio/Source") && !is_our_loopback(*props)) return true;
    }
    return false;
}

std::optional<uint64_t> node_in(const json::Value& graph, const std::string& name) {
    for (const auto& o : objects(graph))
        if (named(o, name)) return sound::node_id(o);
    return std::nullopt;
}

std::optional<uint32_t> module_in(const json::Value& graph, const std::string& name) {
    for (const auto& o : objects(graph)) {
        if (!named(o, name)) continue;
        if (auto n = sound::module_of(o)) return n;
    }
    return std::nullopt;
}

std::vector<uint64_t> stale_nodes(const json::Value& graph, const std::string& sink, const std::string& source) {
    std::vector<uint64_t> ids;
    for (const auto& o : objects(graph)) {
        auto name = sound::node_name(o);
        if (!name) continue;
        const json::Value* props = sound::props_of(o);
        bool old_output = *name == source && is_our_loopback(*props);
        bool old_sink = *name == sink && sound::prop_is(*props, "media.class", "Audio/Sink");
        if (!old_output && !old_sink) continue;
        if (auto id = sound::node_id(o)) ids.push_back(*id);
    }
    return ids;
}

std::vector<std::string> stale_loopbacks(std::string_view ps, const std::string& sink) {
    std::vector<std::string> pids;
    const std::string target = "node.target=" + sink;
    for (auto line : text::lines(ps)) {
        if (line.find("pw-loopback") == std::string_view::npos || line.find(target) == std::string_view::npos) continue;
        auto words = text::fields(line);
        if (!words.empty()) pids.emplace_back(words[0]);
    }
    return pids;
}

bool existing_source(const std::string& name) { return existing_source_in(sound::graph(), name); }

std::optional<uint64_t> pipewire_node(const std::string& name) { return node_in(sound::graph(), name); }

bool device_source_present() { return existing_source(SOURCE); }

std::optional<bool> pulse_source_listed(const std::string& name) {
    auto listed = sound::command("pactl", {"list", "short", "sources"});
    if (!listed) return std::nullopt;
    for (auto line : text::lines(*listed)) {
        auto fields = text::fields(line);
        if (fields.size() >= 2 && fields[1] == name) return true;
    }
    return false;
}

fs::path module_file() {
    const char* home = std::getenv("HOME");
    return (home ? fs::path(home) : fs::path()) / ".cache/android-vorn/pulse-mic.module";
}

std::optional<fs::path> pipe_path() {
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    if (!run) return std::nullopt;
    fs::path fifo = fs::path(run) / "vorn-mic.fifo";
    std::error_code ec;
    if (!fs::exists(fifo, ec)) return std::nullopt;
    return fifo;
}

Result<void> device_ensure() {
    std::lock_guard g(DEVICE);
    if (existing_source(SOURCE)) return {};
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    if (!run) return fail("没有 XDG_RUNTIME_DIR");
    const fs::path fifo = fs::path(run) / "vorn-mic.fifo";
    std::error_code ec;
    if (!fs::exists(fifo, ec)) {
        auto made = proc::run({"mkfifo", "-m", "600", fifo.string()}, {.timeout = sound::TOOL_TIMEOUT});
        if (!made.started) return fail("建不了 FIFO：" + made.start_error);
        if (!made.success()) return fail("mkfifo 失败：" + fifo.string());
    }
    if (!pipe_module_on(fifo)) {
        auto number = pulse::load_pipe_source(fifo.string(), SOURCE);
        if (!number) return fail(number.error());
        std::ofstream(module_file(), std::ios::trunc) << *number;
    }
    // A busy machine may take seconds to publish the new source.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(100ms);
        if (existing_source(SOURCE)) return {};
    }
    return fail("模块已加载，但系统里还没出现 VornMic");
}

void device_remove() {
    std::lock_guard g(DEVICE);
    auto number = module_in(sound::graph(), SOURCE);
    if (!number) {
        std::ifstream in(module_file());
        std::stringstream s;
        s << in.rdbuf();
        if (in) number = sound::parse_u32(text::trim(s.str()));
    }
    if (number) {
        (void)pulse::unload_module(*number);
        std::error_code ec;
        fs::remove(module_file(), ec);
    }
    for (int pass = 0; pass < 10; ++pass) {
        auto graph = sound::graph();
        if (!existing_source_in(graph, SOURCE)) break;
        for (const auto& o : objects(graph))
            if (named(o, SOURCE))
                if (auto id = sound::node_id(o)) sound::destroy(*id);
        std::this_thread::sleep_for(150ms);
    }
}

}  // namespace mic
