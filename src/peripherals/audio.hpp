#pragma once
// The computer's sound played on the phone. The speaker link carries PCM
// (48 kHz, stereo, s16le) in 20 ms bridge records from a capture process of
// this computer to the phone, which plays it and reports how much sound it
// holds; the link keeps that near a target by leaving chunks out or adding
// silence, and raises the target after underruns. The bridge runs attempts
// one after another: first dialling the phone-side service (shell mode),
// after a refusal to play listening for the companion app (app mode).

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/net.hpp"
#include "base/proc.hpp"
#include "base/result.hpp"
#include "peripherals/bridge.hpp"

namespace audio {

inline constexpr size_t CHUNK = 3840;  // 20 ms of 48 kHz stereo s16le
inline constexpr uint32_t MAX_RECORD = 1u << 20;
inline constexpr const char* VIRTUAL_SINK = "vorn-speaker";
inline constexpr const char* VIRTUAL_LABEL = "手机扬声器";
inline constexpr const char* VIRTUAL_NOT_MADE = "建不起系统输出设备「手机扬声器」";
inline constexpr const char* VIRTUAL_NOT_LINKED = "接不上系统输出设备「手机扬声器」：";
// A capture that sends no bytes at all this long has lost its source.
inline constexpr std::chrono::milliseconds STALL{3000};

namespace type {
inline constexpr uint8_t hello = 0x01, hello_ok = 0x02, hello_refused = 0x04, start_ok = 0x0B, start = 0x22,
                         pcm = 0x23, stop = 0x24, phone_stats = 0x25, volume = 0x26;
}

struct Stats {
    std::string source;
    std::string via = "—";
    std::string status = "未启动";
    uint64_t played_ms = 0;
    uint32_t phone_buffer_ms = 0;
    uint32_t phone_underruns = 0;
    uint32_t corrections = 0;
    uint32_t reconnects = 0;
    uint32_t target_ms = 0;
    uint32_t volume = 100;
};

// ---- records -------------------------------------------------------------------

struct PhoneStats {
    uint64_t first = 0, second = 0;
    uint32_t underruns = 0;
    uint32_t buffer_ms = 0;
};
PhoneStats decode_stats(std::string_view payload);
std::string frame(uint8_t type, std::string_view payload);
std::optional<bridge::Record> read_frame(net::Socket& socket);
std::string hello_payload(const std::string& token);
std::string start_payload(uint32_t volume, uint32_t target);

// net.video_port + 20, saturating at 65535.
uint16_t port();

// ---- the bridge ------------------------------------------------------------------

// False (and nothing changes) when a bridge is registered. The target is at
// least 10 ms, the volume at most 100.
bool start(const std::string& serial, const std::string& host, uint16_t port, const std::string& sink,
           uint32_t target_ms, uint32_t volume);
// Unregisters the bridge, tells its thread and removes the virtual output
// device (blocking: sound-server tools run).
bool stop();
// The quick half of `stop`; `finish_stop` then removes the device, and a new
// bridge waits for that before it makes the device again.
bool stop_begin();
void finish_stop();
bool running();
Stats stats();
// VOLUME on the live link; false without a bridge or between attempts.
bool set_volume(uint32_t volume);
// VOLUME over a connection of its own (hello first).
Result<void> apply_volume(const std::string& host, uint16_t port, const std::string& token, uint32_t volume);
// (port, token) while the bridge listens for the companion app.
std::optional<std::pair<uint16_t, std::string>> app_endpoint();
void clear_app_endpoint();

struct Endpoint {
    std::string host;
    uint16_t port = 0;
    std::string way;  // "USB" or "WiFi"
};
Endpoint resolve_endpoint(const std::string& serial, uint16_t port);
// Starts the companion app's speaker role; the failure otherwise.
Result<void> launch_speaker_app(const std::string& serial, const std::string& token, uint16_t port);
// The launch line, with the camera and microphone extras when those run.
std::string speaker_app_command(const std::string& address, uint16_t port, const std::string& token);

// ---- one attempt ----------------------------------------------------------------------

struct Control {
    std::mutex lock;
    std::optional<net::Socket> socket;
};

using StatsBox = bridge::Shared<Stats>;

struct Attempt {
    std::string serial;
    std::string host;
    uint16_t port = 0;
    std::string token;
    std::string sink;  // the audio.sink setting
    uint32_t volume = 100;
    uint32_t target = 60;
    bool use_ffmpeg = false;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<StatsBox> stats;
    std::shared_ptr<Control> control;
    std::shared_ptr<std::atomic<uint32_t>> target_cell;
    std::shared_ptr<std::atomic<bool>> raise;
    std::shared_ptr<std::mutex> raise_lock;
    std::shared_ptr<std::chrono::steady_clock::time_point> last_raise;
    net::Listener* listener = nullptr;  // app mode
    // Whether the phone is still listed; adb::present unless a test says otherwise.
    std::function<bool(const std::string&)> present;
    // Since when (steady clock ticks) the capture sends sound; -1 while it
    // sends nothing. Made by the attempt itself.
    std::shared_ptr<std::atomic<int64_t>> sound_since;
};

struct Outcome {
    bool stopped = false;  // ended by the stop flag
    uint64_t sent_ms = 0;
    std::string text;      // the end text otherwise
};
Outcome session(Attempt& attempt);

// The bridge thread's body (public for tests that run one in place).
struct Shared {
    std::string serial;
    std::string host;
    std::string sink;
    uint16_t port = 0;
    uint32_t volume = 100;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<StatsBox> stats;
    std::shared_ptr<Control> control;
    std::shared_ptr<std::atomic<uint32_t>> target;
};
void run(Shared shared);

// ---- the capture on the computer ---------------------------------------------------

struct Capture {
    proc::Child child;
    std::string label;
    // The default output's id when that is what is captured (no audio.sink
    // and no virtual device): a change of the default is followed.
    std::string followed;
};
// The capture of one attempt: the virtual device's linked capture when
// audio.virtual_sink is on (never anything else then), otherwise the monitor
// of the configured or default output; the end text otherwise.
// A stop (the flag set) ends the waits for the device and its links early.
Result<Capture> choose_capture(const std::string& sink_setting, bool use_ffmpeg,
                               const std::atomic<bool>* stop = nullptr);

std::optional<uint32_t> ensure_virtual_sink(const std::atomic<bool>* stop = nullptr);
void remove_virtual_sink();
// The same with the graph already read.
void remove_virtual_sink(const json::Value& graph);
// Unloads the device by the module number it was made with, without a look
// at the graph; false when this program did not make it or the unload failed.
bool unload_virtual_sink();
// Removes the device once a making of it under way has finished (so that
// its module is known): by its module number when this program made it,
// else as the graph shows it.
void take_down_virtual_sink();
// Whether the graph holds the virtual device.
bool virtual_sink_in(const json::Value& graph);
bool virtual_sink_live();
std::optional<uint32_t> find_null_sink();
std::vector<uint32_t> null_sink_ids(std::string_view pw_dump);
Result<proc::Child> spawn_linked_capture(bool use_ffmpeg, const std::atomic<bool>* stop = nullptr);
Result<proc::Child> spawn_ffmpeg(const std::string& target);
std::optional<uint32_t> default_sink_id(std::string_view wpctl_status);
// The capture's command lines.
std::vector<std::string> pw_record_args(const std::string& target, const std::string& node_name = "");
std::vector<std::string> ffmpeg_capture_args(const std::string& target);
// The property set of the virtual output device.
std::string virtual_sink_props();

}  // namespace audio
