#pragma once
// The phone's displays as pictures: one receiving thread per display reads
// its H.264 stream (Annex-B or framed records), cuts it into access units,
// decodes with openh264, converts to RGBA of a bounded size and hands frames
// to the GUI through a bounded channel per source. Only the active source is
// decoded; the others are read and dropped.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

class ISVCDecoder;

namespace stream {

// One picture ready for the GUI. The id is process-unique and far above the
// toolkit's own image ids, so the frame can stand as an image handle as is;
// the pixels are shared, so copies of a frame never copy them.
struct Frame {
    uint64_t id = 0;
    uint32_t width = 0, height = 0;
    std::shared_ptr<const std::vector<uint8_t>> rgba;  // rows top to bottom, alpha 255
};

// A decoded picture: RGBA, 4 bytes a pixel.
struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

// A bounded hand-over between threads; neither side ever waits.
template <class T>
class Channel {
public:
    explicit Channel(size_t capacity) : capacity_(capacity) {}
    // False when full.
    bool try_send(T value) {
        std::lock_guard g(lock_);
        if (items_.size() >= capacity_) return false;
        items_.push_back(std::move(value));
        return true;
    }
    std::optional<T> try_recv() {
        std::lock_guard g(lock_);
        if (items_.empty()) return std::nullopt;
        T value = std::move(items_.front());
        items_.pop_front();
        return value;
    }
    size_t size() const {
        std::lock_guard g(lock_);
        return items_.size();
    }

private:
    size_t capacity_;
    mutable std::mutex lock_;
    std::deque<T> items_;
};
using FrameChannel = std::shared_ptr<Channel<Frame>>;
inline constexpr size_t CHANNEL_CAPACITY = 4;

// Where the phone-side service was found for a serial.
struct Address {
    std::string serial;
    std::string host;
    std::chrono::steady_clock::time_point at;
};

inline constexpr uint32_t NO_SOURCE = UINT32_MAX;

extern std::atomic<bool> WANT_FRAMES;
extern std::atomic<uint32_t> ACTIVE_SOURCE;
extern std::atomic<bool> PAUSED;
extern std::atomic<bool> RECONNECT;
extern std::atomic<uint32_t> CONNECT_FAILS;
extern std::atomic<uint64_t> MISSES;
extern std::atomic<uint64_t> VIDEO_SIZE;
extern std::atomic<uint64_t> LAST_PICTURE_MS;
extern std::atomic<uint64_t> DECODED, DECODE_MS, PUBLISHED, DROPPED;

// Source 0 (the session display): its channel and thread, once per process.
void ensure_started();
// Source N: its channel and thread, once per id; false only when the map is unusable.
bool ensure_source(uint32_t source);
// The port of source N: video port + 10 + N, saturating at 65535.
uint16_t source_port(uint16_t video_port, uint32_t source);

void set_active_source(std::optional<uint32_t> source);
std::optional<uint32_t> active_source();

// A picture was decoded within the last 5 s.
bool recent_frame();
// The size a framed stream last announced.
std::optional<std::pair<uint32_t, uint32_t>> announced_size();

// The phone-side service host of the selected phone, cached; empty when unknown.
std::string connect_target();

// One connection's receive-decode-publish loop; returns when it ends (or,
// checked once a second, when a stop is requested).
void decode_from(const std::string& host, uint16_t port, uint32_t source, const FrameChannel& out,
                 std::stop_token stop = {});

// The two framings: take whole units off the front of the pending bytes,
// leaving the rest.
std::vector<std::vector<uint8_t>> split_access_units(std::vector<uint8_t>& pending);
std::vector<std::vector<uint8_t>> parse_framed(std::vector<uint8_t>& pending);
// What split_access_units leaves pending once the stream paused: the last
// access unit, whole since nothing followed it; none without a slice.
std::optional<std::vector<uint8_t>> take_paused_unit(std::vector<uint8_t>& pending);

// An openh264 decoder with default settings.
class Decoder {
public:
    Decoder();
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    bool ok() const { return dec_ != nullptr; }
    // Feeds one unit; true when a picture came out, its RGBA in `rgba`
    // (untouched when a size is 0).
    bool decode_rgba(const uint8_t* data, size_t size, uint32_t& width, uint32_t& height,
                     std::vector<uint8_t>& rgba);
    // A picture the decoder still holds back, when it holds one.
    bool flush_rgba(uint32_t& width, uint32_t& height, std::vector<uint8_t>& rgba);

private:
    ISVCDecoder* dec_ = nullptr;
};

std::optional<Picture> decode_one(Decoder& decoder, const std::vector<uint8_t>& unit);

// The published size of a picture: at most 500,000 pixels, aspect kept.
std::pair<uint32_t, uint32_t> bounded_size(uint32_t width, uint32_t height);
// Box average of RGBA into RGBA of the given size, alpha 255 (a copy when equal).
std::vector<uint8_t> box_rgba(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height, uint32_t out_w,
                              uint32_t out_h);

// Wakes the phone when its session display exists; acts at most every 900 ms.
void poke();

// One picture from a fresh connection, for automation.
std::optional<Picture> grab(const std::string& host, uint16_t port, std::chrono::milliseconds timeout);

uint64_t publish_ms();
bool debug_on();
bool trace_on();
// The reading of a VORN_FRAME_MS value (none: unset).
uint64_t parse_publish_ms(const char* value);

// One frame from a source's channel without waiting: source 0 from the
// session display's channel, N from its entry of the source map.
std::optional<Frame> take_frame(uint32_t source);

// A running hand-over of one source's frames to the GUI: a thread takes
// frames off the source's channel (sleeping 8 ms when there is none) and
// passes each to the sink; the sink returns false when its consumer is gone,
// which ends the hand-over. Destroying the subscription ends it too.
using Sink = std::function<bool(uint32_t source, Frame frame)>;
class Subscription {
public:
    Subscription() = default;
    Subscription(uint32_t source, Sink sink);
    uint32_t source() const { return source_; }

private:
    uint32_t source_ = 0;
    std::jthread thread_;
};
// Source 0 (the session display).
std::unique_ptr<Subscription> frames(Sink sink);
// Source N; none when the source cannot be started.
std::unique_ptr<Subscription> frames_for(uint32_t source, Sink sink);
// What the application subscribes to on a rebuild: the active source when it
// is not 0, else the session display. The source id is the identity.
std::unique_ptr<Subscription> frames_active(Sink sink);

}  // namespace stream
