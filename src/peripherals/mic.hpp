#pragma once
// The phone microphone lent to the computer as the input source VornMic.
// The companion app dials the microphone port, says hello with the session
// token and streams PCM (48 kHz, mono, s16le) in bridge records; the link
// writes it into the source, either through the pipe source's FIFO or
// through ffmpeg into a null sink that a pw-loopback republishes as a source.
// Also the virtual device itself (the pipe source) and the questions the
// link puts to the PipeWire graph.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace mic {

inline constexpr const char* SINK = "VornMicSink";
inline constexpr const char* SOURCE = "VornMic";
inline constexpr uint32_t MAX_RECORD = 1u << 20;
inline constexpr uint32_t RATE = 48000;

struct Stats {
    std::string sink;
    std::string source;
    std::string status = "未启动";
    float seconds = 0;
    uint32_t rms = 0;
    uint32_t peak = 0;
    bool running = false;
};

// net.video_port + 40, saturating at 65535.
uint16_t port();
// Registers the link and starts its server thread; the reason otherwise.
// `token` is the session token the phone's hello must carry (the one it
// was started with); none: the token file's.
Result<void> start(const std::string& sink, const std::string& source, std::optional<std::string> token = std::nullopt);
// Unregisters the link, tells its thread to end and removes the device
// (blocking: sound-server tools run). False when no link was registered.
bool stop();
// The quick half of `stop`, for callers that must not wait: unregisters and
// tells the thread; the device removal then follows in `finish_stop`, which a
// new `start` waits for.
bool stop_begin();
void finish_stop();
bool running();
Stats stats();

// Starts the companion app in microphone mode; its complaint as one line.
std::optional<std::string> launch(const std::string& serial, const std::string& host, uint16_t port,
                                  const std::string& token);
// Installs the app when needed, starts the link and the app's microphone.
Result<std::string> mic_start(const std::string& serial);

// The token the companion app's links must present: the session's (this
// computer's or the phone's), else a fresh one made for these links only, so
// that a link never lets in a hello without a token.
struct LinkToken {
    std::string token;
    bool fresh = false;
};
LinkToken link_token(const std::string& serial);
inline constexpr const char* NEW_TOKEN_NOTE = "（没有会话令牌：这一路用新令牌开了）";

// ---- pieces of the link, for the tests -------------------------------------

// The token of a hello payload (field 1; the last one counts).
std::string decode_hello(std::string_view payload);

// One level window over little-endian s16 samples.
struct Levels {
    double squares = 0;
    uint32_t peak = 0;
    uint64_t samples = 0;
    // Measures every whole sample of the payload (an odd last byte is not one).
    void add(std::string_view pcm);
    uint32_t rms() const;
};

// The GUI's meter: moves the shown level and the falling peak mark (both
// 0..1) one tick toward the link's rms.
void meter_step(float& level, float& peak, uint32_t rms);

// ---- the virtual device ------------------------------------------------------

// Makes sure a source VornMic that is not a loopback exists (the FIFO and the
// pipe source are made when needed); the reason otherwise.
Result<void> device_ensure();
// Unloads the pipe source and destroys every node named VornMic.
void device_remove();
bool device_source_present();
bool existing_source(const std::string& name);
// Whether the PulseAudio service lists a source of that name; none when
// pactl cannot tell. PipeWire's service opens its default input for a name
// it does not know, so an open by name alone proves nothing.
std::optional<bool> pulse_source_listed(const std::string& name);
std::optional<uint64_t> pipewire_node(const std::string& name);
bool is_our_loopback(const json::Value& props);
// $HOME/.cache/android-vorn/pulse-mic.module (relative without HOME).
std::filesystem::path module_file();
// $XDG_RUNTIME_DIR/vorn-mic.fifo when the variable is set and the FIFO exists.
std::optional<std::filesystem::path> pipe_path();

// The same questions over a graph already read.
bool existing_source_in(const json::Value& graph, const std::string& name);
std::optional<uint64_t> node_in(const json::Value& graph, const std::string& name);
// The module number a node named so carries ("pulse.module.id").
std::optional<uint32_t> module_in(const json::Value& graph, const std::string& name);
// Nodes an earlier link left behind: loopback outputs named as the source and
// null sinks named as the sink.
std::vector<uint64_t> stale_nodes(const json::Value& graph, const std::string& sink, const std::string& source);
// Process ids of `ps -eo pid,args` lines that are a pw-loopback of the sink.
std::vector<std::string> stale_loopbacks(std::string_view ps, const std::string& sink);

}  // namespace mic
