#include "streams/stream.hpp"

#include <arpa/inet.h>
#include <sys/ioctl.h>
#include <fmt/core.h>
#include <libyuv.h>
#include <wels/codec_api.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "link/adb.hpp"
#include "session/apps.hpp"
#include "link/auth.hpp"
#include "base/config.hpp"
#include "base/helpers.hpp"
#include "base/net.hpp"
#include "base/picture.hpp"
#include "session/proto.hpp"
#include "base/storage.hpp"
#include "base/text.hpp"
#include "base/workers.hpp"

namespace stream {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::atomic<bool> WANT_FRAMES{false};
std::atomic<uint32_t> ACTIVE_SOURCE{NO_SOURCE};
std::atomic<bool> PAUSED{true};
std::atomic<uint64_t> RECONNECTS{0};
std::atomic<uint32_t> CONNECT_FAILS{0};
std::atomic<uint64_t> MISSES{0};
std::atomic<uint64_t> VIDEO_SIZE{0};
std::atomic<uint64_t> LAST_PICTURE_MS{0};
std::atomic<uint64_t> DECODED{0}, DECODE_MS{0}, PUBLISHED{0}, DROPPED{0};
std::atomic<uint64_t> SKIPPED{0};

namespace {

constexpr size_t READ_SIZE = 256 * 1024;
constexpr uint32_t MAX_RECORD = 16u << 20;
constexpr uint64_t MAX_PIXELS = 500'000;
// A stream that piles up this much without yielding a unit is broken: renew it.
constexpr size_t MAX_PENDING = 32u << 20;
// How long a read of the picture stream waits; and, while a whole picture
// is held back waiting for the next one to begin, how long before it is
// taken as the last one for now.
constexpr std::chrono::milliseconds READ_WAIT{1000};
constexpr std::chrono::milliseconds HELD_WAIT{250};
// A shown stream that gives no picture for this long is renewed.
constexpr std::chrono::seconds NO_PICTURE_WAIT{10};
// Whole pictures arrived and not decoded yet beyond which decoding is behind
// the phone: about 200 ms at 30 pictures a second.
constexpr size_t BEHIND_PICTURES = 6;
// What one turn takes in at most of what the socket already holds.
constexpr size_t TURN_BYTES = 8u << 20;

std::mutex TARGET_LOCK;
std::optional<Address> TARGET;
std::mutex SOURCES_LOCK;
std::mutex RECEIVER_LOCK;
FrameChannel RECEIVER;
std::once_flag STARTED;

std::atomic<uint64_t> LAST_STATS{0}, LAST_WANT_LINE{0}, DUMPED{0}, POKE_LAST{0};
// Frame ids start far above the toolkit's counter so both can share one texture cache.
std::atomic<uint64_t> NEXT_FRAME_ID{uint64_t(1) << 62};

uint64_t wall_ms() {
    auto d = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<milliseconds>(d).count();
    return ms > 0 ? uint64_t(ms) : 0;
}

template <class... Args>
void debug(fmt::format_string<Args...> f, Args&&... args) {
    // plain-safe(f): each call's texts are escaped where it is made
    if (debug_on()) fmt::print(stderr, f, std::forward<Args>(args)...);
}

// The threads the sources and their hand-overs run on: kept when a window
// goes, for the next one.
constexpr size_t MOST_STREAM_THREADS = 32;
Workers& stream_threads() {
    static Workers threads(MOST_STREAM_THREADS, 2);
    return threads;
}

// Long-lived source threads; stopped and waited for when the process ends.
std::vector<Running>& threads() {
    static std::vector<Running> all;
    return all;
}
std::mutex THREADS_LOCK;

void source_loop(std::stop_token stop, uint16_t port, uint32_t source, FrameChannel out) {
    auto nap = [&](int ms) {
        for (int slept = 0; slept < ms && !stop.stop_requested(); slept += 50)
            std::this_thread::sleep_for(milliseconds(std::min(50, ms - slept)));
    };
    while (!stop.stop_requested()) {
        if (PAUSED) {
            nap(200);
            continue;
        }
        std::string host = connect_target();
        if (host.empty()) {
            nap(800);
            continue;
        }
        // Source 0 follows the setting; the others keep the port they started with.
        uint16_t p = source == 0 ? config::get().net_video_port : port;
        decode_from(host, p, source, out, stop);
        // A display no window shows is tried again slowly: it may be gone
        // with the service that made it.
        nap(source == 0 || ACTIVE_SOURCE == source ? 250 : 2000);
    }
}

void start_thread(uint16_t port, uint32_t source, FrameChannel out) {
    Running run = stream_threads().start([=](std::stop_token stop) { source_loop(stop, port, source, out); });
    std::lock_guard g(THREADS_LOCK);
    threads().push_back(std::move(run));
}

// A display other than the session display: its channel and the loop that
// fills it, which lives as long as the entry.
struct Source {
    FrameChannel channel;
    Running thread;
};

std::map<uint32_t, Source>& source_map() {
    static std::map<uint32_t, Source> map;
    return map;
}

// Threads of sources that were let go, still finishing a connect or a read;
// joined once they have ended (or when the process ends).
std::vector<Source>& retired() {
    static std::vector<Source> all;
    return all;
}

// Ends a source's thread without waiting for it: it may sit in a connect or
// a read for a few seconds, and the caller may be the GUI thread. Sources let
// go earlier whose threads have ended meanwhile are joined here, at once.
void retire(Source s) {
    auto& old = retired();
    std::erase_if(old, [](Source& r) { return r.thread.ended(); });
    s.thread.request_stop();
    s.channel->close();
    old.push_back(std::move(s));
}

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// "{host}:{port}" as a numeric address: IPv4, or IPv6 in brackets. No lookups.
std::optional<std::string> numeric_host(const std::string& host) {
    unsigned char buf[sizeof(in6_addr)];
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        std::string inner = host.substr(1, host.size() - 2);
        if (inet_pton(AF_INET6, inner.c_str(), buf) == 1) return inner;
        return std::nullopt;
    }
    if (inet_pton(AF_INET, host.c_str(), buf) == 1) return host;
    return std::nullopt;
}

uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    return h;
}

void dump(const Frame& f) {
    const char* dir = std::getenv("VORN_DUMP");
    if (!dir || !*dir) return;
    uint64_t n = DUMPED.fetch_add(1);
    if (n % 10 != 0) return;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    auto png = picture::encode_png(f.width, f.height, *f.rgba);
    if (png) (void)storage::replace_file(fmt::format("{}/frame-{:04}.png", dir, n), *png);
}

struct Connection {
    net::Socket socket;
    std::unique_ptr<Decoder> decoder;
    std::string presented;  // the token it presented, if any
};

// Whether a unit holds an IDR slice: decoding can start over from it.
bool is_key(const std::vector<uint8_t>& unit) {
    for (size_t i = 0; i + 3 < unit.size(); ++i)
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && (unit[i + 3] & 0x1f) == 5) return true;
    return false;
}

// Bytes the socket holds that were not read yet.
size_t queued_bytes(const net::Socket& socket) {
    int n = 0;
    return ::ioctl(socket.fd(), FIONREAD, &n) == 0 && n > 0 ? size_t(n) : 0;
}

// Adds to `pending` what the socket holds already, up to TURN_BYTES in all,
// without waiting: the turn then sees every whole picture that has arrived.
void take_queued(net::Socket& socket, std::vector<char>& buffer, std::vector<uint8_t>& pending, size_t taken) {
    while (taken < TURN_BYTES && queued_bytes(socket) > 0) {
        auto got = socket.read_some(std::span<char>(buffer));
        if (got.status != net::Io::ok) return;
        pending.insert(pending.end(), buffer.begin(), buffer.begin() + long(got.n));
        taken += got.n;
    }
}

}  // namespace

// ---- switches ------------------------------------------------------------------

uint64_t parse_publish_ms(const char* value) {
    if (!value) return 45;
    std::string_view v(value);
    if (!v.empty() && v[0] == '+') v.remove_prefix(1);
    if (v.empty() || v.size() > 20) return 45;
    uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return 45;
        uint64_t next = n * 10 + uint64_t(c - '0');
        if (next / 10 != n) return 45;  // overflow
        n = next;
    }
    return n;
}

uint64_t publish_ms() {
    static const uint64_t ms = parse_publish_ms(std::getenv("VORN_FRAME_MS"));
    return ms;
}
bool debug_on() {
    static const bool on = std::getenv("VORN_DEBUG") != nullptr;
    return on;
}
bool trace_on() {
    static const bool on = std::getenv("VORN_TRACE") != nullptr;
    return on;
}

// ---- sources ----------------------------------------------------------------------

uint16_t source_port(uint16_t video_port, uint32_t source) {
    uint32_t p = std::min<uint32_t>(uint32_t(video_port) + 10, 65535);
    return uint16_t(std::min<uint32_t>(p + uint16_t(source), 65535));
}

void ensure_started() {
    std::call_once(STARTED, [] {
        auto channel = std::make_shared<Channel<Frame>>(CHANNEL_CAPACITY);
        {
            std::lock_guard g(RECEIVER_LOCK);
            RECEIVER = channel;
        }
        start_thread(config::get().net_video_port, 0, channel);
    });
}

bool ensure_source(uint32_t source) {
    std::lock_guard g(SOURCES_LOCK);
    auto& map = source_map();
    if (map.count(source)) return true;
    const uint16_t port = source_port(config::get().net_video_port, source);
    auto channel = std::make_shared<Channel<Frame>>(CHANNEL_CAPACITY);
    Source& s = map[source];
    s.channel = channel;
    s.thread = stream_threads().start([=](std::stop_token stop) { source_loop(stop, port, source, channel); });
    return true;
}

void keep_sources(const std::vector<uint32_t>& keep) {
    std::lock_guard g(SOURCES_LOCK);
    auto& map = source_map();
    for (auto it = map.begin(); it != map.end();) {
        if (std::find(keep.begin(), keep.end(), it->first) != keep.end()) {
            ++it;
            continue;
        }
        retire(std::move(it->second));
        it = map.erase(it);
    }
}

std::vector<uint32_t> running_sources() {
    std::lock_guard g(SOURCES_LOCK);
    std::vector<uint32_t> out;
    for (const auto& [id, s] : source_map()) out.push_back(id);
    return out;
}

void set_active_source(std::optional<uint32_t> source) { ACTIVE_SOURCE = source.value_or(NO_SOURCE); }

std::optional<uint32_t> active_source() {
    uint32_t v = ACTIVE_SOURCE;
    if (v == NO_SOURCE) return std::nullopt;
    return v;
}

bool recent_frame() {
    uint64_t last = LAST_PICTURE_MS;
    if (last == 0) return false;
    uint64_t now = wall_ms();
    if (now == 0) return true;
    return (now > last ? now - last : 0) < 5000;
}

std::optional<std::pair<uint32_t, uint32_t>> announced_size() {
    uint64_t v = VIDEO_SIZE;
    if (v == 0) return std::nullopt;
    return std::pair{uint32_t(v >> 32), uint32_t(v)};
}

std::string connect_target() {
    std::string serial = adb::current();
    if (serial.empty()) return {};
    std::lock_guard g(TARGET_LOCK);
    auto now = Clock::now();
    if (TARGET && TARGET->serial == serial) {
        auto age = std::chrono::duration_cast<std::chrono::seconds>(now - TARGET->at).count();
        if (age < (TARGET->host.empty() ? 2 : 10)) return TARGET->host;
    }
    std::string host = adb::service_host(serial);
    TARGET = Address{serial, host, now};
    return host;
}

namespace {

// The channel of a source; none before the source was started.
FrameChannel channel_of(uint32_t source) {
    if (source == 0) {
        std::lock_guard g(RECEIVER_LOCK);
        return RECEIVER;
    }
    std::lock_guard g(SOURCES_LOCK);
    auto& map = source_map();
    auto it = map.find(source);
    return it != map.end() ? it->second.channel : nullptr;
}

}  // namespace

std::optional<Frame> take_frame(uint32_t source) {
    FrameChannel channel = channel_of(source);
    if (!channel) return std::nullopt;
    return channel->try_recv();
}

// ---- cutting -------------------------------------------------------------------------

namespace {

// NAL unit types that matter for cutting: coded slices (1..5), and the ones
// that, once a picture's slices came, begin the next access unit: SEI (6),
// parameter sets (7, 8), the delimiter (9) and the types 14..18.
bool is_slice(uint8_t type) { return type >= 1 && type <= 5; }
bool opens_access_unit(uint8_t type) { return (type >= 6 && type <= 9) || (type >= 14 && type <= 18); }

}  // namespace

std::vector<std::vector<uint8_t>> split_access_units(std::vector<uint8_t>& pending) {
    std::vector<std::vector<uint8_t>> units;
    const size_t n = pending.size();
    if (n < 4) return units;
    std::vector<size_t> codes;
    for (size_t i = 0; i + 3 < n;) {
        if (pending[i] == 0 && pending[i + 1] == 0 && pending[i + 2] == 1) {
            codes.push_back(i);
            i += 3;
        } else {
            ++i;
        }
    }
    if (codes.size() < 2) return units;
    // An access unit ends before the first NAL unit of the next picture:
    // a delimiter, SEI or parameter set after a slice, or a slice that is
    // the first of its picture (first_mb_in_slice 0: the header's next byte
    // starts with a 1 bit).
    size_t start = codes[0];
    bool slice_seen = false;
    for (size_t c : codes) {
        const uint8_t type = pending[c + 3] & 0x1f;
        if (is_slice(type) && c + 4 >= n) break;  // its first byte has not come yet
        const bool first_slice = is_slice(type) && (pending[c + 4] & 0x80) != 0;
        if (slice_seen && (opens_access_unit(type) || first_slice)) {
            units.emplace_back(pending.begin() + long(start), pending.begin() + long(c));
            start = c;
            slice_seen = false;
        }
        if (is_slice(type)) slice_seen = true;
    }
    pending.erase(pending.begin(), pending.begin() + long(start));
    return units;
}

std::optional<std::vector<uint8_t>> take_paused_unit(std::vector<uint8_t>& pending) {
    bool slice = false;
    for (size_t i = 0; i + 3 < pending.size() && !slice; ++i)
        slice = pending[i] == 0 && pending[i + 1] == 0 && pending[i + 2] == 1 && is_slice(pending[i + 3] & 0x1f);
    if (!slice) return std::nullopt;
    std::vector<uint8_t> unit = std::move(pending);
    pending.clear();
    return unit;
}

std::vector<std::vector<uint8_t>> parse_framed(std::vector<uint8_t>& pending) {
    std::vector<std::vector<uint8_t>> units;
    size_t at = 0;
    while (pending.size() - at >= 5) {
        uint32_t len = be32(&pending[at]);
        if (len == 0 || len > MAX_RECORD || pending.size() - at < size_t(len) + 4) break;
        uint8_t type = pending[at + 4];
        auto payload = pending.begin() + long(at + 5);
        auto end = pending.begin() + long(at + 4 + len);
        if (type == 2 || type == 3) {
            units.emplace_back(payload, end);
        } else if (type == 1) {
            auto info = proto::decode_video_info(std::string_view(reinterpret_cast<const char*>(&*payload),
                                                                  size_t(end - payload)));
            VIDEO_SIZE = uint64_t(info.width) << 32 | info.height;
            debug("[stream] video {}x{} @{} {}\n", info.width, info.height, info.fps, text::escaped(info.codec));
        }
        at += 4 + size_t(len);
    }
    pending.erase(pending.begin(), pending.begin() + long(at));
    return units;
}

// ---- decoding and scaling --------------------------------------------------------------

Decoder::Decoder() {
    if (WelsCreateDecoder(&dec_) != 0 || !dec_) {
        dec_ = nullptr;
        return;
    }
    int quiet = WELS_LOG_QUIET;
    dec_->SetOption(DECODER_OPTION_TRACE_LEVEL, &quiet);
    SDecodingParam p{};
    p.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    if (dec_->Initialize(&p) != 0) {
        WelsDestroyDecoder(dec_);
        dec_ = nullptr;
    }
}

Decoder::~Decoder() {
    if (dec_) {
        dec_->Uninitialize();
        WelsDestroyDecoder(dec_);
    }
}

namespace {

// The picture a decoder call gave, as planes; false when it gave none.
bool take_picture(uint8_t* planes[3], const SBufferInfo& info, Yuv& picture) {
    if (info.iBufferStatus != 1 || !planes[0]) return false;
    const auto& sys = info.UsrData.sSystemBuffer;
    picture.width = uint32_t(std::max(sys.iWidth, 0));
    picture.height = uint32_t(std::max(sys.iHeight, 0));
    // openh264 gives one stride for both chroma planes.
    for (int i = 0; i < 3; ++i) {
        picture.planes[i] = planes[i];
        picture.strides[i] = sys.iStride[i == 0 ? 0 : 1];
    }
    return true;
}

bool to_rgba(const Yuv& p, uint32_t& width, uint32_t& height, std::vector<uint8_t>& rgba) {
    width = p.width;
    height = p.height;
    if (width == 0 || height == 0) return true;
    rgba.resize(size_t(width) * height * 4);
    // "ABGR" is libyuv's name for R, G, B, A in memory order.
    libyuv::I420ToABGR(p.planes[0], p.strides[0], p.planes[1], p.strides[1], p.planes[2], p.strides[2], rgba.data(),
                       int(width * 4), int(width), int(height));
    return true;
}

}  // namespace

bool Decoder::decode(const uint8_t* data, size_t size, Yuv& picture) {
    if (!dec_ || size == 0) return false;
    uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    SBufferInfo info{};
    auto r = dec_->DecodeFrameNoDelay(data, int(size), planes, &info);
    if (r != dsErrorFree) return false;
    return take_picture(planes, info, picture);
}

bool Decoder::flush(Yuv& picture) {
    if (!dec_) return false;
    int remaining = 0;
    dec_->GetOption(DECODER_OPTION_NUM_OF_FRAMES_REMAINING_IN_BUFFER, &remaining);
    if (remaining <= 0) return false;
    uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    SBufferInfo info{};
    if (dec_->FlushFrame(planes, &info) != dsErrorFree) return false;
    return take_picture(planes, info, picture);
}

bool Decoder::decode_rgba(const uint8_t* data, size_t size, uint32_t& width, uint32_t& height,
                          std::vector<uint8_t>& rgba) {
    Yuv p;
    return decode(data, size, p) && to_rgba(p, width, height, rgba);
}

bool Decoder::flush_rgba(uint32_t& width, uint32_t& height, std::vector<uint8_t>& rgba) {
    Yuv p;
    return flush(p) && to_rgba(p, width, height, rgba);
}

std::optional<Picture> decode_one(Decoder& decoder, const std::vector<uint8_t>& unit) {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgba;
    if (!decoder.decode_rgba(unit.data(), unit.size(), w, h, rgba) || w == 0 || h == 0) return std::nullopt;
    return Picture{w, h, std::move(rgba)};
}

std::pair<uint32_t, uint32_t> bounded_size(uint32_t width, uint32_t height) {
    uint64_t p = uint64_t(width) * height;
    if (p <= MAX_PIXELS) return {width, height};
    double s = std::sqrt(double(MAX_PIXELS) / double(p));
    auto fit = [&](uint32_t v) { return std::clamp<uint32_t>(uint32_t(double(v) * s), 1, v); };
    return {fit(width), fit(height)};
}

namespace {

// Column sums of `rows` rows from `row`, 16 columns at a time; 16 bits hold
// up to 257 rows of 255.
void add_rows(const uint8_t* row, size_t stride, uint32_t rows, uint32_t w, uint16_t* col) {
    uint32_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= w; i += 16) {
        __m128i lo = zero, hi = zero;
        for (uint32_t r = 0; r < rows; ++r) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + size_t(r) * stride + i));
            lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
            hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(col + i), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(col + i + 8), hi);
    }
#endif
    for (; i < w; ++i) {
        uint32_t sum = 0;
        for (uint32_t r = 0; r < rows; ++r) sum += row[size_t(r) * stride + i];
        col[i] = uint16_t(sum);
    }
}

}  // namespace

namespace {

// One output row from the column sums of its box rows. Every box is k or
// k + 1 columns wide; `more` masks the extra column of the wide ones, and
// the sums carry one zero past the end so that read is always in bounds.
// `recip` and `half` are 1/n (scaled by 2^40) and n/2 of each box's size n.
template <uint32_t K, class Sum>
void box_row(const Sum* col, uint32_t k, const uint32_t* x0s, const uint32_t* more, const uint64_t* recip,
             const uint32_t* half, uint32_t ow, uint8_t* out) {
    if constexpr (K != 0) k = K;
    for (uint32_t x = 0; x < ow; ++x) {
        const Sum* c = col + x0s[x];
        uint64_t sum = c[k] & more[x];
        for (uint32_t j = 0; j < k; ++j) sum += c[j];
        out[x] = uint8_t(((sum + half[x]) * recip[x]) >> 40);
    }
}

// The row with the box width known at compile time where it is a common one.
template <class Sum>
void box_row_any(const Sum* col, uint32_t k, const uint32_t* x0s, const uint32_t* more, const uint64_t* recip,
                 const uint32_t* half, uint32_t ow, uint8_t* out) {
    switch (k) {
    case 1: return box_row<1>(col, k, x0s, more, recip, half, ow, out);
    case 2: return box_row<2>(col, k, x0s, more, recip, half, ow, out);
    case 3: return box_row<3>(col, k, x0s, more, recip, half, ow, out);
    default: return box_row<0>(col, k, x0s, more, recip, half, ow, out);
    }
}

#if defined(__SSE2__)
// One output row, eight outputs at a time: sums of k and of k + 1 column
// sums laid side by side, each output's box picked from them, and the mean
// as a 16-bit multiply-high by 2^16/n (rounded up); a box of one pixel
// (`one` set) is its own mean. Exact while every (sum + n/2) · n stays below
// 2^16.
void box_row_sse2(const uint16_t* col, uint32_t k, uint32_t w, const uint32_t* pick, const uint16_t* half,
                  const uint16_t* recip, const uint16_t* one, uint32_t ow, uint8_t* out, BoxScratch& s) {
    const uint32_t span = (w + 7) & ~7u;
    uint16_t* narrow = s.pick_sums.data();
    uint16_t* wide = narrow + span;
    for (uint32_t i = 0; i < w; i += 8) {
        __m128i sum = _mm_loadu_si128(reinterpret_cast<const __m128i*>(col + i));
        for (uint32_t j = 1; j < k; ++j)
            sum = _mm_add_epi16(sum, _mm_loadu_si128(reinterpret_cast<const __m128i*>(col + i + j)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(narrow + i), sum);
        sum = _mm_add_epi16(sum, _mm_loadu_si128(reinterpret_cast<const __m128i*>(col + i + k)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(wide + i), sum);
    }
    uint16_t* boxes = s.boxes.data();
    for (uint32_t x = 0; x < ow; ++x) boxes[x] = narrow[pick[x]];
    for (uint32_t x = 0; x < ow; x += 8) {
        const __m128i sum = _mm_loadu_si128(reinterpret_cast<const __m128i*>(boxes + x));
        __m128i v = _mm_add_epi16(sum, _mm_loadu_si128(reinterpret_cast<const __m128i*>(half + x)));
        v = _mm_mulhi_epu16(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(recip + x)));
        const __m128i single = _mm_loadu_si128(reinterpret_cast<const __m128i*>(one + x));
        v = _mm_or_si128(_mm_and_si128(single, sum), _mm_andnot_si128(single, v));
        v = _mm_packus_epi16(v, v);
        if (x + 8 <= ow) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), v);
        } else {
            alignas(16) uint8_t tail[16];
            _mm_store_si128(reinterpret_cast<__m128i*>(tail), v);
            std::memcpy(out + x, tail, ow - x);
        }
    }
}
#endif

// The tables of one pair of sizes: each output's first column and box
// width, each output row's first row, height and table, and per box height
// the reciprocals that divide by the box's size.
void prepare_boxes(BoxScratch& s, uint32_t w, uint32_t h, uint32_t ow, uint32_t oh) {
    const uint32_t k = w / ow;
    // Sums of up to k + 1 columns are read from any column on: zeros past the end.
    const uint32_t span = (w + 7) & ~7u;
    const uint32_t out_span = (ow + 7) & ~7u;
    s.col.assign(size_t(span) + k + 8, 0);
    s.x0.resize(ow);
    s.more.resize(ow);
    for (uint32_t x = 0; x < ow; ++x) {
        uint32_t x0 = uint32_t(uint64_t(x) * w / ow);
        uint32_t x1 = std::min<uint32_t>(std::max<uint32_t>(uint32_t(uint64_t(x + 1) * w / ow), x0 + 1), w);
        s.x0[x] = x0;
        s.more[x] = x1 - x0 > k ? ~0u : 0u;
    }
    s.y0.resize(oh);
    s.rows.resize(oh);
    s.table.resize(oh);
    // Box heights are h/oh or one more (at least 1): two tables serve every row.
    uint32_t table_rows[2] = {0, 0};
    for (uint32_t y = 0; y < oh; ++y) {
        uint32_t y0 = uint32_t(uint64_t(y) * h / oh);
        uint32_t y1 = std::min<uint32_t>(std::max<uint32_t>(uint32_t(uint64_t(y + 1) * h / oh), y0 + 1), h);
        s.y0[y] = y0;
        s.rows[y] = y1 - y0;
        int t = table_rows[0] == s.rows[y] ? 0 : table_rows[1] == s.rows[y] ? 1 : -1;
        if (t < 0) {
            t = table_rows[0] == 0 ? 0 : 1;
            table_rows[t] = s.rows[y];
        }
        s.table[y] = uint8_t(t);
    }
    s.sse2 = false;
#if defined(__SSE2__)
    // The 16-bit path takes every box size n up to 16.
    const uint32_t most = h / oh + 1;
    s.sse2 = k >= 1 && (k + 1) * most <= 16;
    if (s.sse2) {
        s.pick.resize(ow);
        for (uint32_t x = 0; x < ow; ++x) s.pick[x] = s.x0[x] + (s.more[x] ? span : 0);
        s.pick_sums.assign(2 * size_t(span), 0);
        s.boxes.assign(out_span, 0);
        s.half16.assign(2 * size_t(out_span), 0);
        s.recip16.assign(2 * size_t(out_span), 0);
        s.one16.assign(2 * size_t(out_span), 0);
    }
#endif
    // (sum + n/2) / n by a reciprocal, exact for these magnitudes.
    s.recip.assign(2 * size_t(ow), 0);
    s.half.assign(2 * size_t(ow), 0);
    for (int t = 0; t < 2; ++t) {
        if (table_rows[t] == 0) continue;
        for (uint32_t x = 0; x < ow; ++x) {
            const uint64_t n = uint64_t(table_rows[t]) * (k + (s.more[x] & 1));
            s.recip[size_t(t) * ow + x] = ((uint64_t(1) << 40) + n - 1) / n;
            s.half[size_t(t) * ow + x] = uint32_t(n / 2);
#if defined(__SSE2__)
            if (s.sse2) {
                s.recip16[size_t(t) * out_span + x] = uint16_t(n == 1 ? 0 : (65536 + n - 1) / n);
                s.half16[size_t(t) * out_span + x] = uint16_t(n / 2);
                s.one16[size_t(t) * out_span + x] = n == 1 ? 0xffff : 0;
            }
#endif
        }
    }
    s.w = w;
    s.h = h;
    s.ow = ow;
    s.oh = oh;
}

}  // namespace

void box_plane(const uint8_t* src, int stride, uint32_t w, uint32_t h, uint8_t* dst, int dst_stride, uint32_t ow,
               uint32_t oh, BoxScratch& s) {
    if (w == 0 || h == 0 || ow == 0 || oh == 0) return;
    if (s.w != w || s.h != h || s.ow != ow || s.oh != oh) prepare_boxes(s, w, h, ow, oh);
    const uint32_t k = w / ow;
    [[maybe_unused]] const uint32_t out_span = (ow + 7) & ~7u;
    for (uint32_t y = 0; y < oh; ++y) {
        const uint32_t rows = s.rows[y];
        const size_t t = s.table[y];
        const uint8_t* first = src + size_t(s.y0[y]) * size_t(stride);
        uint8_t* out = dst + size_t(y) * size_t(dst_stride);
#if defined(__SSE2__)
        if (s.sse2) {
            add_rows(first, size_t(stride), rows, w, s.col.data());
            box_row_sse2(s.col.data(), k, w, s.pick.data(), s.half16.data() + t * out_span,
                         s.recip16.data() + t * out_span, s.one16.data() + t * out_span, ow, out, s);
            continue;
        }
#endif
        const uint64_t* recip = s.recip.data() + t * ow;
        const uint32_t* half = s.half.data() + t * ow;
        if (rows <= 257) {
            add_rows(first, size_t(stride), rows, w, s.col.data());
            box_row_any(s.col.data(), k, s.x0.data(), s.more.data(), recip, half, ow, out);
        } else {
            s.wide.assign(size_t(w) + 1, 0);
            for (uint32_t r = 0; r < rows; ++r)
                for (uint32_t i = 0; i < w; ++i) s.wide[i] += first[size_t(r) * size_t(stride) + i];
            box_row_any(s.wide.data(), k, s.x0.data(), s.more.data(), recip, half, ow, out);
        }
    }
}

// ---- publishing ----------------------------------------------------------------------------

namespace {

// Sizes of the three I420 planes of a picture.
struct Planes {
    size_t y, uv;
    uint32_t cw, ch;
    explicit Planes(uint32_t w, uint32_t h) : cw((w + 1) / 2), ch((h + 1) / 2) {
        y = size_t(w) * h;
        uv = size_t(cw) * ch;
    }
    size_t total() const { return y + 2 * uv; }
};

void trace(const Frame& f) {
    uint64_t sum = 0;
    const auto& px = *f.rgba;
    for (size_t i = 0; i + 3 < px.size(); i += 4) sum += uint64_t(px[i]) + px[i + 1] + px[i + 2];
    uint64_t count = uint64_t(f.width) * f.height * 3;
    fmt::print(stderr, "[trace] publish {:d}x{:d} hash={:016x} mean={:d}\n", f.width, f.height, fnv1a(px),
               std::min<uint64_t>(count ? sum / count : 0, 255));
}

// Frames the channel and the GUI may still hold; a buffer is free again
// when only this pool refers to it.
constexpr size_t POOL = 8;

}  // namespace

Publisher::Publisher(FrameChannel out, Clock::duration interval) : out_(std::move(out)), interval_(interval) {}

std::shared_ptr<std::vector<uint8_t>> Publisher::buffer(size_t size) {
    std::shared_ptr<std::vector<uint8_t>>* spare = nullptr;
    for (auto& b : pool_) {
        if (b.use_count() != 1) continue;
        // Pairs with the release of the last other owner: its reads are done.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (b->size() == size) return b;
        spare = &b;  // free, but of an earlier size
    }
    auto fresh = std::make_shared<std::vector<uint8_t>>(size);
    if (spare) *spare = fresh;
    else if (pool_.size() < POOL) pool_.push_back(fresh);
    return fresh;
}

bool Publisher::offer(const Yuv& p, Clock::time_point now) {
    if (!due(now) || p.width == 0 || p.height == 0) return false;
    const auto [ow, oh] = bounded_size(p.width, p.height);
    const Planes out(ow, oh);
    scaled_.resize(out.total());
    uint8_t* y = scaled_.data();
    uint8_t* u = y + out.y;
    uint8_t* v = u + out.uv;
    const int cw = int(out.cw);
    if (ow == p.width && oh == p.height)
        libyuv::I420Copy(p.planes[0], p.strides[0], p.planes[1], p.strides[1], p.planes[2], p.strides[2], y, int(ow),
                         u, cw, v, cw, int(ow), int(oh));
    else {
        const Planes in(p.width, p.height);
        box_plane(p.planes[0], p.strides[0], p.width, p.height, y, int(ow), ow, oh, box_);
        box_plane(p.planes[1], p.strides[1], in.cw, in.ch, u, cw, out.cw, out.ch, box_uv_);
        box_plane(p.planes[2], p.strides[2], in.cw, in.ch, v, cw, out.cw, out.ch, box_uv_);
    }
    // The change test on the small scaled planes, not on the decoded picture.
    // An unchanged picture keeps the grid point, so the first change after a
    // still spell goes out at once.
    if (ow == sent_w_ && oh == sent_h_ && scaled_ == sent_) return false;
    std::swap(scaled_, sent_);
    sent_w_ = ow;
    sent_h_ = oh;
    // The next grid point; after a gap longer than the interval the grid
    // starts again from here instead of letting pictures through in a burst.
    due_ += interval_;
    if (due_ <= now) due_ = now + interval_;

    auto rgba = buffer(size_t(ow) * oh * 4);
    // "ABGR" is libyuv's name for R, G, B, A in memory order.
    libyuv::I420ToABGR(y, int(ow), u, cw, v, cw, rgba->data(), int(ow * 4), int(ow), int(oh));
    Frame f;
    f.id = NEXT_FRAME_ID.fetch_add(1);
    f.width = ow;
    f.height = oh;
    f.rgba = std::move(rgba);
    PUBLISHED.fetch_add(1);
    if (trace_on()) trace(f);
    dump(f);
    if (!out_ || !out_->try_send(std::move(f))) DROPPED.fetch_add(1);
    return true;
}

// ---- one connection -----------------------------------------------------------------------

namespace {

// Whether a failed connection to this display counts as a sign that the
// phone-side service is gone: the main display's and the shown display's do;
// a display no window shows may have gone with an earlier service, which is
// no reason to restart this one.
bool speaks_for_service(uint32_t source) { return source == 0 || ACTIVE_SOURCE == source; }

// Connects, presents the token and makes a decoder; none (with the reason
// written) when any step fails.
std::optional<Connection> open_stream(const std::string& host, uint16_t port, uint32_t source) {
    std::string joined = fmt::format("{}:{}", host, port);
    auto numeric = numeric_host(host);
    if (!numeric) {
        fmt::print(stderr, "[stream] bad address {}\n", text::escaped(joined));
        return std::nullopt;
    }
    auto sock = net::connect(*numeric, adb::dial_port(host, port), milliseconds(3000));
    if (!sock) {
        if (speaks_for_service(source)) CONNECT_FAILS.fetch_add(1);
        uint64_t n = MISSES.fetch_add(1) + 1;
        if (n == 1 || n % 5 == 0) fmt::print(stderr, "[stream] connect to {} failed ({:d}x): {}\n", text::escaped(joined), n,
                                                 text::escaped(sock.error()));
        return std::nullopt;
    }
    MISSES = 0;
    debug("[stream] connected to {}\n", text::escaped(joined));
    Connection c{std::move(*sock), nullptr};
    c.socket.set_read_timeout(READ_WAIT);
    c.socket.set_nodelay();
    if (auto token = auth::for_host(host)) {
        c.presented = *token;
        if (c.socket.write_all(fmt::format("AUTH {}\n", *token)) != net::Io::ok) {
            fmt::print(stderr, "[stream] could not present the session token\n");
            return std::nullopt;
        }
    }
    c.decoder = std::make_unique<Decoder>();
    if (!c.decoder->ok()) return std::nullopt;
    return c;
}

}  // namespace

void reconnect() { RECONNECTS.fetch_add(1); }

void decode_from(const std::string& host, uint16_t port, uint32_t source, const FrameChannel& out,
                 std::stop_token stop) {
    // Only a request made from here on is for this stream: one left from a
    // phone that was let go with no stream open must not cut the next one.
    const uint64_t asked = RECONNECTS.load();
    auto conn = open_stream(host, port, source);
    if (!conn) return;
    // The socket object stays when the connection is renewed in place.
    auto& sock = conn->socket;
    const bool framed = config::get().net_framed_video;
    std::vector<char> buffer(READ_SIZE);
    std::vector<uint8_t> pending;
    Publisher publisher(out, milliseconds(publish_ms()));
    // Since when this stream's pictures have been wanted without one coming
    // out of the decoder. Only a shown stream is judged: one whose pictures
    // are hidden (another display is shown) is read and dropped and never
    // yields one, which says nothing about the stream.
    auto waiting_since = Clock::now();
    bool live = false, skipping = false, received = false;
    size_t pending_count = 0;

    while (!stop.stop_requested()) {
        const auto now = Clock::now();
        if (!(WANT_FRAMES && ACTIVE_SOURCE == source)) {
            waiting_since = now;
            live = false;
        } else if (!live && now - waiting_since > NO_PICTURE_WAIT) {
            auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - waiting_since).count();
            fmt::print(stderr, "[stream] no picture for {:d}s; asking for a fresh connection\n", secs);
            return;
        }
        if (RECONNECTS.load() != asked) {
            fmt::print(stderr, "[stream] reconnecting on request\n");
            return;
        }
        // A picture is held back until the next one begins. A still screen
        // (or a slow phone) sends nothing after its last picture, which is
        // whole by then: while one is held, a short wait ends the read.
        const bool holding = !framed && !pending.empty() && WANT_FRAMES && ACTIVE_SOURCE == source;
        sock.set_read_timeout(holding ? HELD_WAIT : READ_WAIT);
        auto got = sock.read_some(std::span<char>(buffer));
        // A pause of a wanted stream hands what is held to the decoder and
        // takes from the decoder what it still holds back.
        bool paused = false;
        if (got.status == net::Io::timeout) {
            if (WANT_FRAMES && !holding) poke();
            paused = WANT_FRAMES && ACTIVE_SOURCE == source;
            if (!paused) continue;
            got = {net::Io::ok, 0};
        }
        if (got.status == net::Io::closed) {
            // Closed before its first byte: through a port forward that is how
            // a connection to a service that is gone looks. A stream that
            // delivered and then closed counts too: a service killed closes
            // its streams first, and its restart should not wait for one
            // more failed connection.
            if (speaks_for_service(source)) CONNECT_FAILS.fetch_add(1);
            // Or how a refused token looks: the next connection presents the
            // phone's own, when it is another.
            if (!received && !conn->presented.empty()) (void)auth::after_refusal_at(host, conn->presented);
            fmt::print(stderr, "[stream] peer closed\n");
            std::thread([host] { (void)apps::control(host, "standby-off"); }).detach();
            return;
        }
        if (got.status != net::Io::ok) {
            // Reset before its first byte: a port forward whose far end has
            // no service behind it (a phone just plugged back) looks so too.
            if (!received && speaks_for_service(source)) CONNECT_FAILS.fetch_add(1);
            fmt::print(stderr, "[stream] read error: {}\n", text::escaped(std::strerror(errno)));
            return;
        }
        // Failures count in a row: a stream that delivers starts them over.
        if (!received) CONNECT_FAILS.store(0);
        received = true;
        const bool want = WANT_FRAMES && ACTIVE_SOURCE == source;
        if (debug_on()) {
            uint64_t sec = wall_ms() / 1000;
            if (LAST_STATS.exchange(sec) != sec) {
                uint64_t decoded = DECODED;
                fmt::print(stderr, "[stats] decoded={:d} published={:d} dropped={:d} avg_decode={:d}ms\n", decoded,
                           PUBLISHED.load(), DROPPED.load(), decoded ? DECODE_MS / decoded : 0);
            }
            if (LAST_WANT_LINE.exchange(sec) != sec)
                // plain-safe(want): a truth
                fmt::print(stderr, "[stream] want={} pending={:d} bytes\n", want, pending_count);
        }
        if (!want) {
            skipping = true;
            pending.clear();
            pending_count = 0;
            continue;
        }
        if (skipping) {
            poke();
            publisher.restart(Clock::now());
        }
        pending.insert(pending.end(), buffer.begin(), buffer.begin() + long(got.n));
        take_queued(sock, buffer, pending, got.n);
        auto units = framed ? parse_framed(pending) : split_access_units(pending);
        // Behind the phone, older pictures are not decoded: a live mirror
        // shows the newest. Decoding starts over from the newest key point
        // among them; with none, from the one a fresh connection starts with.
        if (units.size() > BEHIND_PICTURES) {
            size_t key = units.size();
            while (key > 0 && !is_key(units[key - 1])) --key;
            if (key == 0) {
                SKIPPED.fetch_add(units.size());
                debug("[stream] {} pictures behind with no key point; connecting afresh\n", units.size());
                auto fresh = open_stream(host, port, source);
                if (!fresh) return;
                *conn = std::move(*fresh);
                pending.clear();
                continue;
            }
            SKIPPED.fetch_add(key - 1);
            debug("[stream] {} pictures behind; skipped to the newest key point\n", key - 1);
            units.erase(units.begin(), units.begin() + long(key - 1));
        }
        if (paused) {
            if (!framed)
                if (auto last = take_paused_unit(pending)) units.push_back(std::move(*last));
            units.emplace_back();  // the turn that flushes the decoder
        }
        for (const auto& unit : units) {
            auto t0 = Clock::now();
            Yuv picture;
            Decoder& decoder = *conn->decoder;
            const bool got_picture = unit.empty() ? decoder.flush(picture)
                                                  : decoder.decode(unit.data(), unit.size(), picture);
            if (!got_picture) continue;
            const auto t1 = Clock::now();
            DECODE_MS.fetch_add(uint64_t(std::chrono::duration_cast<milliseconds>(t1 - t0).count()));
            DECODED.fetch_add(1);
            if (picture.width == 0 || picture.height == 0) continue;
            LAST_PICTURE_MS = wall_ms();
            debug("[stream] frame {}x{} want={}\n", picture.width, picture.height, WANT_FRAMES.load());
            live = true;
            // Pictures between grid points are never converted at all.
            (void)publisher.offer(picture, t1);
        }
        pending_count = pending.size();
        skipping = false;
        if (pending.size() > MAX_PENDING) {
            fmt::print(stderr, "[stream] {} bytes without a picture; asking for a fresh connection\n",
                       pending.size());
            return;
        }
    }
}

// ---- waking the phone -----------------------------------------------------------------------

void poke() {
    uint64_t now = wall_ms();
    uint64_t prev = POKE_LAST.exchange(now);
    if (now >= prev && now - prev < 900) return;
    std::string serial = adb::current();
    if (serial.empty()) return;
    // The picture threads call this; adb takes seconds on a busy phone, and
    // pictures must not wait for it.
    std::thread([serial] {
        std::string out = adb::adb(serial, {"shell", "dumpsys display | grep -o 'vorn-[0-9x]*' | head -1"});
        if (adb::trim(out).empty()) return;
        (void)adb::adb(serial, {"shell", "input keyevent KEYCODE_WAKEUP"});
        (void)adb::adb(serial, {"shell", "wm dismiss-keyguard"});
    }).detach();
}

// ---- one picture for automation ------------------------------------------------------------------

namespace {

std::optional<Picture> grab_with(const std::string& host, uint16_t port, std::chrono::milliseconds timeout,
                                 const std::optional<std::string>& token, bool again);

}  // namespace

std::optional<Picture> grab(const std::string& host, uint16_t port, std::chrono::milliseconds timeout) {
    return grab_with(host, port, timeout, auth::for_host(host), true);
}

namespace {

// `again`: a connection closed before its first byte (a refused token) is
// tried once more with the phone's own token, when it is another.
std::optional<Picture> grab_with(const std::string& host, uint16_t port, std::chrono::milliseconds timeout,
                                 const std::optional<std::string>& token, bool again) {
    const auto deadline = Clock::now() + timeout;
    auto sock = net::connect(host, adb::dial_port(host, port), milliseconds(3000));
    if (!sock) return std::nullopt;
    sock->set_nodelay();
    sock->set_read_timeout(milliseconds(800));
    if (token)
        if (sock->write_all(fmt::format("AUTH {}\n", *token)) != net::Io::ok) return std::nullopt;
    Decoder decoder;
    if (!decoder.ok()) return std::nullopt;
    const bool framed = config::get().net_framed_video;
    std::vector<char> buffer(READ_SIZE);
    std::vector<uint8_t> pending;
    auto bound = [&] {
        if (pending.size() > (4u << 20)) pending.erase(pending.begin(), pending.end() - (2u << 20));
    };
    while (Clock::now() < deadline) {
        auto got = sock->read_some(std::span<char>(buffer));
        if (got.status == net::Io::timeout) continue;
        if (got.status == net::Io::closed && pending.empty() && again && token) {
            auto own = auth::after_refusal_at(host, *token);
            if (!own) return std::nullopt;
            auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
            return grab_with(host, port, std::max(left, milliseconds(1)), own, false);
        }
        if (got.status != net::Io::ok) return std::nullopt;
        pending.insert(pending.end(), buffer.begin(), buffer.begin() + long(got.n));
        if (pending.size() < 1024) continue;
        if (framed) {
            for (const auto& unit : parse_framed(pending))
                if (auto pic = decode_one(decoder, unit)) return pic;
            continue;
        }
        // The last IDR slice, with the parameter sets before it when they are there.
        std::optional<size_t> idr;
        for (size_t i = 0; i + 3 < pending.size();) {
            if (pending[i] == 0 && pending[i + 1] == 0 && pending[i + 2] == 1) {
                if ((pending[i + 3] & 0x1f) == 5) idr = (i > 0 && pending[i - 1] == 0) ? i - 1 : i;
                i += 3;
            } else {
                ++i;
            }
        }
        if (!idr) {
            bound();
            continue;
        }
        size_t start = *idr;
        if (*idr >= 5) {
            for (size_t i = 0; i + 3 < *idr; ++i)
                if (pending[i] == 0 && pending[i + 1] == 0 && pending[i + 2] == 1 && (pending[i + 3] & 0x1f) == 7)
                    start = i;
        }
        std::vector<uint8_t> copy(pending.begin() + long(start), pending.end());
        for (const auto& unit : split_access_units(copy))
            if (auto pic = decode_one(decoder, unit)) return pic;
        if (auto pic = decode_one(decoder, copy)) return pic;
        bound();
    }
    return std::nullopt;
}

}  // namespace

// ---- hand-over to the GUI ----------------------------------------------------------------------

void prepare_threads() { (void)stream_threads(); }

Subscription::Subscription(uint32_t source, Sink sink) : source_(source) {
    thread_ = stream_threads().start([source, sink = std::move(sink)](std::stop_token stop) {
        // A source let go closes its channel; started again, it has a new one.
        while (!stop.stop_requested()) {
            FrameChannel channel;
            while (!(channel = channel_of(source))) {
                if (stop.stop_requested()) return;
                std::this_thread::sleep_for(milliseconds(50));
            }
            while (auto f = channel->recv(stop))
                if (!sink(source, std::move(*f))) return;
        }
    });
}

std::unique_ptr<Subscription> frames(Sink sink) {
    ensure_started();
    return std::make_unique<Subscription>(0, std::move(sink));
}

std::unique_ptr<Subscription> frames_for(uint32_t source, Sink sink) {
    if (!ensure_source(source)) return nullptr;
    return std::make_unique<Subscription>(source, std::move(sink));
}

std::unique_ptr<Subscription> frames_active(Sink sink) {
    auto active = active_source();
    if (active && *active != 0) return frames_for(*active, std::move(sink));
    return frames(std::move(sink));
}

}  // namespace stream
