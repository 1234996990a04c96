// The computer's side of the speaker: what is captured and the virtual
// output device "手机扬声器" that applications can play into.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/config.hpp"
#include "base/text.hpp"
#include "peripherals/audio.hpp"
#include "peripherals/sound.hpp"

namespace audio {

using namespace std::chrono_literals;

namespace {

std::atomic<bool> VIRTUAL_LIVE{false};
std::mutex VIRTUAL_LOCK;
// The PulseAudio module of the device when this program made it; -1 none.
std::atomic<int64_t> VIRTUAL_MODULE{-1};

bool debug() { return std::getenv("VORN_AUDIO_DEBUG") != nullptr; }

std::string node_name() { return "vorn-capture-" + std::to_string(::getpid()); }

bool stopped(const std::atomic<bool>* stop) { return stop && *stop; }

// Older pw-record knows no "--container" and writes raw samples to standard
// output anyway; asking it for a container it does not know only fails.
bool pw_record_knows_container() {
    static const bool knows = [] {
        auto help = proc::run({"pw-record", "--help"}, {.timeout = sound::TOOL_TIMEOUT});
        return (help.out + help.err).find("--container") != std::string::npos;
    }();
    return knows;
}

std::optional<proc::Child> spawn_capture(const std::vector<std::string>& argv, std::string* error) {
    return proc::spawn(argv, {.in = proc::Stream::discard, .out = proc::Stream::pipe, .err = proc::Stream::discard},
                       error);
}

}  // namespace

std::string virtual_sink_props() {
    return std::string("{ factory.name=support.null-audio-sink node.name=") + VIRTUAL_SINK +
           " node.description=\"手机扬声器\" media.class=Audio/Sink object.linger=true audio.position=[FL,FR] "
           "vorn.owner=android-vorn node.suspend-on-idle=false monitor.channel-volumes=true }";
}

std::vector<std::string> pw_record_args(const std::string& target, const std::string& node) {
    std::vector<std::string> a{"pw-record", "--target", target};
    if (!node.empty()) a.insert(a.end(), {"-P", "node.name=" + node});
    a.insert(a.end(), {"--rate", "48000", "--channels", "2", "--format", "s16"});
    if (pw_record_knows_container()) a.insert(a.end(), {"--container", "raw"});
    a.insert(a.end(), {"--latency", "20ms", "-"});
    return a;
}

std::vector<std::string> ffmpeg_capture_args(const std::string& target) {
    const std::string device = (sound::parse_u32(target) ? std::string("@DEFAULT_SINK@") : target) + ".monitor";
    return {"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "pulse", "-i", device,
            "-f", "s16le", "-ar", "48000", "-ac", "2", "-"};
}

namespace {

// The objects of the graph that are our virtual output device.
std::vector<const json::Value*> speaker_sinks(const json::Value& graph) {
    std::vector<const json::Value*> found;
    for (const auto& o : *graph.as_array()) {
        const json::Value* props = sound::props_of(o);
        if (props && sound::prop_is(*props, "node.name", VIRTUAL_SINK) &&
            sound::prop_is(*props, "media.class", "Audio/Sink"))
            found.push_back(&o);
    }
    return found;
}

// Removes the device as it was made: its PulseAudio module unloaded, else
// the node destroyed.
void remove_speaker_sink(const json::Value& object) {
    sound::remove_sink(sound::module_of(object), sound::node_id(object));
}

uint32_t sink_id(const json::Value& object) {
    const json::Value* id = object.get("id");
    const double* n = id ? id->as_number() : nullptr;
    double v = n && *n > 0 ? *n : 0;  // a negative or missing id counts as 0
    return v >= 4294967295.0 ? 4294967295u : uint32_t(v);
}

}  // namespace

std::vector<uint32_t> null_sink_ids(std::string_view pw_dump) {
    std::vector<uint32_t> ids;
    const json::Value graph = sound::parse_graph(pw_dump);
    for (const json::Value* o : speaker_sinks(graph)) ids.push_back(sink_id(*o));
    return ids;
}

std::optional<uint32_t> find_null_sink() {
    auto dump = sound::command("pw-dump", {});
    if (!dump) return std::nullopt;
    auto ids = null_sink_ids(*dump);
    if (ids.empty()) return std::nullopt;
    return ids.front();
}

std::optional<uint32_t> ensure_virtual_sink(const std::atomic<bool>* stop) {
    std::lock_guard g(VIRTUAL_LOCK);
    // A bridge told to stop makes nothing: its device is being taken away.
    if (stopped(stop)) return std::nullopt;
    // A graph that cannot be read says nothing of whether the device is
    // there: making it then could make a second one beside it.
    const auto seen = sound::read_graph();
    if (!seen) return std::nullopt;
    if (const auto sinks = speaker_sinks(*seen); !sinks.empty()) {
        VIRTUAL_LIVE = true;
        return sink_id(*sinks.front());
    }
    // Made through the PulseAudio service where it runs, so that its removal
    // is an unload the session manager survives.
    const auto module = sound::make_null_sink(VIRTUAL_SINK,
                                              {"channels=2", "channel_map=front-left,front-right",
                                               "sink_properties='device.description=手机扬声器 vorn.owner=android-vorn "
                                               "node.suspend-on-idle=false monitor.channel-volumes=true'"},
                                              virtual_sink_props());
    // Known at once: a stop while the device is still on its way unloads it
    // by this number.
    if (module) VIRTUAL_MODULE = *module;
    for (int i = 0; i < 20 && !stopped(stop); ++i) {
        std::this_thread::sleep_for(100ms);
        const json::Value graph = sound::graph();
        const auto sinks = speaker_sinks(graph);
        if (sinks.empty()) continue;
        VIRTUAL_LIVE = true;
        // Two bridges that made it at once: one stays.
        for (size_t extra = 1; extra < sinks.size(); ++extra) remove_speaker_sink(*sinks[extra]);
        return sink_id(*sinks.front());
    }
    VIRTUAL_LIVE = false;
    return std::nullopt;
}

void remove_virtual_sink() { remove_virtual_sink(sound::graph()); }

void remove_virtual_sink(const json::Value& graph) {
    for (const json::Value* o : speaker_sinks(graph)) remove_speaker_sink(*o);
    VIRTUAL_LIVE = false;
    VIRTUAL_MODULE = -1;
}

bool unload_virtual_sink() {
    const int64_t module = VIRTUAL_MODULE.exchange(-1);
    if (module < 0 || !sound::command("pactl", {"unload-module", std::to_string(module)})) return false;
    VIRTUAL_LIVE = false;
    return true;
}

void take_down_virtual_sink() {
    std::lock_guard g(VIRTUAL_LOCK);
    if (!unload_virtual_sink()) remove_virtual_sink();
}

bool virtual_sink_in(const json::Value& graph) { return !speaker_sinks(graph).empty(); }

bool virtual_sink_live() { return VIRTUAL_LIVE; }

std::optional<uint32_t> default_sink_id(std::string_view status) {
    bool in_sinks = false;
    for (auto line : text::lines(status)) {
        if (!in_sinks) {
            in_sinks = line.find("Sinks:") != std::string_view::npos;
            continue;
        }
        if (line.find("Sources:") != std::string_view::npos || line.find("Filters:") != std::string_view::npos)
            return std::nullopt;
        if (line.find('*') == std::string_view::npos) continue;
        std::string_view head = line.substr(0, line.find('.'));
        size_t start = head.size();
        while (start > 0 && head[start - 1] >= '0' && head[start - 1] <= '9') --start;
        if (auto id = sound::parse_u32(head.substr(start)); id && start < head.size()) return id;
    }
    return std::nullopt;
}

Result<proc::Child> spawn_ffmpeg(const std::string& target) {
    std::string error;
    auto child = spawn_capture(ffmpeg_capture_args(target), &error);
    if (!child) return fail(error);
    return std::move(*child);
}

Result<proc::Child> spawn_linked_capture(bool use_ffmpeg, const std::atomic<bool>* stop) {
    if (use_ffmpeg) return fail("ffmpeg 路径不支持按端口连接");
    const std::string node = node_name();
    sound::command("pw-link", {"-d", node + ":input_FL", node + ":input_FR"});
    std::string error;
    auto child = spawn_capture(pw_record_args("0", node), &error);
    if (!child) return fail("起不了 pw-record：" + error);
    const std::string sink = VIRTUAL_SINK;
    for (int i = 0; i < 20 && !stopped(stop); ++i) {
        std::this_thread::sleep_for(50ms);
        sound::command("pw-link", {sink + ":monitor_FL", node + ":input_FL"});
        sound::command("pw-link", {sink + ":monitor_FR", node + ":input_FR"});
        auto links = sound::command("pw-link", {"-l"}).value_or("");
        bool left = false, right = false;
        for (auto line : text::lines(links)) {
            left = left || line.find(node + ":input_FL") != std::string_view::npos;
            right = right || line.find(node + ":input_FR") != std::string_view::npos;
        }
        if (left && right) return std::move(*child);
    }
    sound::end_gently(*child);
    return fail("端口连接失败（pw-link）");
}

Result<Capture> choose_capture(const std::string& sink_setting, bool use_ffmpeg, const std::atomic<bool>* stop) {
    const bool wanted = config::get().audio_virtual_sink;
    if (debug()) std::fprintf(stderr, "[debug] virtual_sink=%s live=%s\n", wanted ? "true" : "false",
                              VIRTUAL_LIVE ? "true" : "false");
    // With the device wanted, only what is played into it goes to the phone:
    // falling back to the default output would send all of the computer's
    // sound there without the user having chosen it. The attempt ends with
    // the cause instead, and the next one makes the device again.
    if (wanted) {
        if (!ensure_virtual_sink(stop)) return fail(VIRTUAL_NOT_MADE);
        auto linked = spawn_linked_capture(use_ffmpeg, stop);
        if (linked) return Capture{std::move(*linked), VIRTUAL_LABEL, {}};
        if (debug()) std::fprintf(stderr, "[debug] linked capture failed: %s\n", linked.error().c_str());
        return fail(std::string(VIRTUAL_NOT_LINKED) + linked.error());
    }
    std::string target(text::trim(sink_setting)), followed;
    if (target.empty())
        if (auto status = sound::command("wpctl", {"status"}))
            if (auto id = default_sink_id(*status)) target = followed = std::to_string(*id);
    if (target.empty()) {
        auto name = sound::command("pactl", {"get-default-sink"});
        if (!name) return fail("找不到默认输出设备");
        target = std::string(text::trim(*name));
    }
    const std::string label = "默认输出（" + target + "）";
    std::optional<proc::Child> child;
    if (!use_ffmpeg) child = spawn_capture(pw_record_args(target), nullptr);
    if (!child) {
        auto f = spawn_ffmpeg(target);
        if (f) child = std::move(*f);
    }
    if (!child) return fail("找不到 pw-record / ffmpeg");
    return Capture{std::move(*child), label, followed};
}

}  // namespace audio
