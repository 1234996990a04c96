#pragma once
// The phone's displays as pictures: one receiving thread per display reads
// its H.264 stream (Annex-B or framed records), cuts it into access units,
// decodes with openh264, converts to RGBA of a bounded size and hands frames
// to the GUI through a bounded channel per source. Only the active source is
// decoded; the others are read and dropped.

#include <atomic>
#include <chrono>
#include <condition_variable>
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

#include "base/workers.hpp"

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

// A bounded hand-over between threads; the sender never waits.
template <class T>
class Channel {
public:
    explicit Channel(size_t capacity) : capacity_(capacity) {}
    // False when full.
    bool try_send(T value) {
        {
            std::lock_guard g(lock_);
            if (items_.size() >= capacity_) return false;
            items_.push_back(std::move(value));
        }
        ready_.notify_one();
        return true;
    }
    // Sleeps until a value is there; none once `stop` is requested or the
    // channel is closed and empty.
    std::optional<T> recv(std::stop_token stop) {
        std::unique_lock g(lock_);
        if (!ready_.wait(g, stop, [this] { return !items_.empty() || closed_; }) || items_.empty()) return std::nullopt;
        T value = std::move(items_.front());
        items_.pop_front();
        return value;
    }
    std::optional<T> try_recv() {
        std::lock_guard g(lock_);
        if (items_.empty()) return std::nullopt;
        T value = std::move(items_.front());
        items_.pop_front();
        return value;
    }
    // Wakes every receiver: nothing more will be sent.
    void close() {
        {
            std::lock_guard g(lock_);
            closed_ = true;
        }
        ready_.notify_all();
    }
    size_t size() const {
        std::lock_guard g(lock_);
        return items_.size();
    }

private:
    size_t capacity_;
    mutable std::mutex lock_;
    std::condition_variable_any ready_;
    std::deque<T> items_;
    bool closed_ = false;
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
// Requests so far that every stream open at the time end and connect
// afresh (`reconnect`); a stream opened after a request is not touched by it.
extern std::atomic<uint64_t> RECONNECTS;
void reconnect();
// Connections in a row that failed or closed before their first byte.
extern std::atomic<uint32_t> CONNECT_FAILS;
extern std::atomic<uint64_t> MISSES;
extern std::atomic<uint64_t> VIDEO_SIZE;
extern std::atomic<uint64_t> LAST_PICTURE_MS;
extern std::atomic<uint64_t> DECODED, DECODE_MS, PUBLISHED, DROPPED;
// Pictures left undecoded because decoding was behind the phone.
extern std::atomic<uint64_t> SKIPPED;

// Source 0 (the session display): its channel and thread, once per process.
void ensure_started();
// Source N: its channel and thread, once per id; false only when the map is unusable.
bool ensure_source(uint32_t source);
// Ends the thread and drops the channel of every source N other than these:
// a display no window shows any more, or one gone with the phone-side
// service, is not connected to again. Never waits for a thread to end.
void keep_sources(const std::vector<uint32_t>& keep);
// The sources N (not 0) that have a thread now.
std::vector<uint32_t> running_sources();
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

// A decoded picture where the decoder keeps it: I420 planes, valid until
// the decoder's next call.
struct Yuv {
    uint32_t width = 0, height = 0;
    const uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    int strides[3] = {0, 0, 0};
};

// An openh264 decoder with default settings.
class Decoder {
public:
    Decoder();
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    bool ok() const { return dec_ != nullptr; }
    // Feeds one unit; true when a picture came out (its size may be 0).
    bool decode(const uint8_t* data, size_t size, Yuv& picture);
    // The same, converted to RGBA in `rgba` (untouched when a size is 0).
    bool decode_rgba(const uint8_t* data, size_t size, uint32_t& width, uint32_t& height,
                     std::vector<uint8_t>& rgba);
    // A picture the decoder still holds back, when it holds one.
    bool flush(Yuv& picture);
    bool flush_rgba(uint32_t& width, uint32_t& height, std::vector<uint8_t>& rgba);

private:
    ISVCDecoder* dec_ = nullptr;
};

// The published size of a picture: at most 500,000 pixels, aspect kept.
std::pair<uint32_t, uint32_t> bounded_size(uint32_t width, uint32_t height);

// Working memory of `box_plane`, kept between pictures, with the tables of
// the last sizes it scaled (made again only when the sizes change).
struct BoxScratch {
    std::vector<uint32_t> x0, more, half, wide, pick, y0, rows;
    std::vector<uint16_t> col, pick_sums, boxes, half16, recip16, one16;
    std::vector<uint64_t> recip;
    std::vector<uint8_t> table;  // per output row: which of the two box heights
    uint32_t w = 0, h = 0, ow = 0, oh = 0;
    bool sse2 = false;
};
// Box average of one 8-bit plane into the output size: output (x, y) is the
// mean, rounded half up, of source columns x·w/ow up to (x+1)·w/ow and rows
// likewise (at least one each).
void box_plane(const uint8_t* src, int stride, uint32_t w, uint32_t h, uint8_t* dst, int dst_stride, uint32_t ow,
               uint32_t oh, BoxScratch& scratch);

// What one connection publishes. Pictures are taken on the publish
// interval's grid, so a source faster than the interval is shown at the rate
// the interval allows (a 30 fps source at about 22 with 45 ms), not at an
// integer fraction of its own rate. A taken picture is box-scaled to the
// published bound in I420 and goes out only when the scaled picture differs
// from the last one sent; its RGBA buffer is reused once the GUI has let go
// of it.
class Publisher {
public:
    using Clock = std::chrono::steady_clock;
    Publisher(FrameChannel out, Clock::duration interval);
    // Whether a picture would be taken now; when not, callers skip the work.
    bool due(Clock::time_point now) const { return now >= due_; }
    // The next picture is taken at once (frames were not wanted for a while).
    void restart(Clock::time_point now) { due_ = now; }
    // Offers a decoded picture; true when it went out as a frame.
    bool offer(const Yuv& picture, Clock::time_point now);

private:
    std::shared_ptr<std::vector<uint8_t>> buffer(size_t size);

    FrameChannel out_;
    Clock::duration interval_;
    Clock::time_point due_{};
    std::vector<uint8_t> scaled_, sent_;  // I420 at the published size: this picture, the last one sent
    BoxScratch box_, box_uv_;  // luma; both chroma planes (of one size)
    uint32_t sent_w_ = 0, sent_h_ = 0;
    std::vector<std::shared_ptr<std::vector<uint8_t>>> pool_;  // RGBA buffers of frames sent
};

std::optional<Picture> decode_one(Decoder& decoder, const std::vector<uint8_t>& unit);

// Wakes the phone when its session display exists, on a thread of its own
// (the caller never waits for adb); acts at most every 900 ms.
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
// frames off the source's channel (sleeping until one comes, so a source
// that sends nothing costs nothing) and passes each to the sink; the sink returns false when its consumer is gone,
// which ends the hand-over. Destroying the subscription ends it too.
using Sink = std::function<bool(uint32_t source, Frame frame)>;
class Subscription {
public:
    Subscription() = default;
    Subscription(uint32_t source, Sink sink);
    uint32_t source() const { return source_; }

private:
    uint32_t source_ = 0;
    Running thread_;
};
// The threads the sources and the hand-overs run on, started ahead (before
// the window's thread asks for the first one).
void prepare_threads();
// Source 0 (the session display).
std::unique_ptr<Subscription> frames(Sink sink);
// Source N; none when the source cannot be started.
std::unique_ptr<Subscription> frames_for(uint32_t source, Sink sink);
// What the application subscribes to on a rebuild: the active source when it
// is not 0, else the session display. The source id is the identity.
std::unique_ptr<Subscription> frames_active(Sink sink);

}  // namespace stream
