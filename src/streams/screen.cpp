#include "streams/screen.hpp"

#include <fmt/core.h>
#include <libyuv.h>
#include <turbojpeg.h>
#include <wels/codec_api.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "link/adb.hpp"
#include "link/auth.hpp"
#include "base/helpers.hpp"
#include "media/scanner.hpp"
#include "panel/health.hpp"

namespace screen {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

std::string be32(uint32_t n) {
    return {char(n >> 24), char(n >> 16 & 0xff), char(n >> 8 & 0xff), char(n & 0xff)};
}

void set_pixel(Frame& p, uint32_t x, uint32_t y, uint32_t colour) {
    uint8_t* px = &p.rgba[(size_t(y) * p.width + x) * 4];
    px[0] = uint8_t(colour);
    px[1] = uint8_t(colour >> 8);
    px[2] = uint8_t(colour >> 16);
    px[3] = 255;
}

std::string short_duration(Clock::duration d) {
    double ms = std::chrono::duration<double, std::milli>(d).count();
    if (ms < 1000) return fmt::format("{:.1f}ms", ms);
    return fmt::format("{:.3f}s", ms / 1000);
}

}  // namespace

// ---- the connection ---------------------------------------------------------------------

std::optional<Mirror> Mirror::open_with(const std::string& host, uint16_t port, std::string_view mode) {
    auto sock = net::connect(host, adb::dial_port(host, port), net::FOREVER);
    if (!sock) return std::nullopt;
    Mirror m;
    m.socket = std::move(*sock);
    m.socket.set_nodelay();
    m.socket.set_write_timeout(milliseconds(10'000));
    m.socket.set_read_timeout(milliseconds(5'000));
    std::string hello;
    if (auto token = auth::for_host(host)) hello = fmt::format("AUTH {}\n", *token);
    hello += fmt::format("{}\n", mode);
    if (m.socket.write_all(hello) != net::Io::ok) return std::nullopt;
    // The answer: one byte at a time up to a line feed or 16 bytes.
    std::string answer;
    const auto deadline = Clock::now() + milliseconds(5000);
    while (answer.size() < 16) {
        char c;
        if (Clock::now() >= deadline) return std::nullopt;
        if (m.socket.read_exact(std::span<char>(&c, 1)) != net::Io::ok) return std::nullopt;
        if (c == '\n') break;
        answer.push_back(c);
    }
    if (answer.size() < 2 || answer.compare(0, 2, "ok") != 0) return std::nullopt;
    m.socket.set_read_timeout(net::FOREVER);
    return m;
}

bool Mirror::push(const Frame& picture) {
    tjhandle tj = tjInitCompress();
    if (!tj) return false;
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    int r = tjCompress2(tj, picture.rgba.data(), int(picture.width), 0, int(picture.height), TJPF_RGBX, &jpeg, &size,
                        TJSAMP_420, 75, TJFLAG_FASTDCT);
    tjDestroy(tj);
    if (r != 0 || !jpeg) {
        tjFree(jpeg);
        return false;
    }
    std::string record = be32(uint32_t(size));
    record.append(reinterpret_cast<const char*>(jpeg), size);
    tjFree(jpeg);
    if (socket.write_all(record) != net::Io::ok) return false;
    ++frames;
    bytes += size;
    return true;
}

bool Mirror::push_encoded(std::string_view payload) {
    if (socket.write_all(be32(uint32_t(payload.size()))) != net::Io::ok) return false;
    if (socket.write_all(payload) != net::Io::ok) return false;
    ++frames;
    bytes += payload.size();
    return true;
}

// ---- H.264 ---------------------------------------------------------------------------------

Avc::Avc(uint32_t width, uint32_t height) : width_(width & ~1u), height_(height & ~1u) {
    if (width_ == 0 || height_ == 0 || WelsCreateSVCEncoder(&enc_) != 0 || !enc_) {
        enc_ = nullptr;
        return;
    }
    int quiet = WELS_LOG_QUIET;
    enc_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
    SEncParamBase p{};
    p.iUsageType = SCREEN_CONTENT_REAL_TIME;
    p.iPicWidth = int(width_);
    p.iPicHeight = int(height_);
    p.iTargetBitrate = 2'000'000;
    p.iRCMode = RC_QUALITY_MODE;
    p.fMaxFrameRate = 30;
    if (enc_->Initialize(&p) != 0) {
        WelsDestroySVCEncoder(enc_);
        enc_ = nullptr;
    }
}

Avc::~Avc() {
    if (enc_) {
        enc_->Uninitialize();
        WelsDestroySVCEncoder(enc_);
    }
}

std::optional<std::string> Avc::encode(const Frame& picture) {
    if (!enc_ || picture.width < width_ || picture.height < height_) return std::nullopt;
    const uint32_t cw = (width_ + 1) / 2, ch = (height_ + 1) / 2;
    yuv_.resize(size_t(width_) * height_ + 2 * size_t(cw) * ch);
    uint8_t* y = yuv_.data();
    uint8_t* u = y + size_t(width_) * height_;
    uint8_t* v = u + size_t(cw) * ch;
    // BT.601 from R, G, B, A bytes (libyuv calls that order ABGR).
    libyuv::ABGRToI420(picture.rgba.data(), int(picture.width * 4), y, int(width_), u, int(cw), v, int(cw),
                       int(width_), int(height_));
    SSourcePicture src{};
    src.iColorFormat = videoFormatI420;
    src.iPicWidth = int(width_);
    src.iPicHeight = int(height_);
    src.iStride[0] = int(width_);
    src.iStride[1] = src.iStride[2] = int(cw);
    src.pData[0] = y;
    src.pData[1] = u;
    src.pData[2] = v;
    src.uiTimeStamp = 0;
    SFrameBSInfo info{};
    if (enc_->EncodeFrame(&src, &info) != cmResultSuccess) return std::nullopt;
    std::string out;
    for (int l = 0; l < info.iLayerNum; ++l) {
        const auto& layer = info.sLayerInfo[l];
        size_t len = 0;
        for (int n = 0; n < layer.iNalCount; ++n) len += size_t(layer.pNalLengthInByte[n]);
        out.append(reinterpret_cast<const char*>(layer.pBsBuf), len);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// ---- the picture --------------------------------------------------------------------------------

std::string clock_text(int64_t epoch_seconds) {
    int64_t t = (std::max<int64_t>(epoch_seconds, 0) + 28'800) % 86'400;
    return fmt::format("{:02}:{:02}:{:02}", t / 3600, t / 60 % 60, t % 60);
}

std::string fit_line(std::string_view line) {
    std::vector<size_t> starts;
    for (size_t i = 0; i < line.size(); i += std::max<size_t>(utf8_char_length(line.substr(i)), 1))
        starts.push_back(i);
    if (starts.size() <= 26) return std::string(line);
    return std::string(line.substr(0, starts[25])) + "…";
}

void draw_text(Frame& picture, const standby::Font& font, uint32_t colour, std::string_view text, bool centred,
               float size, float x, float baseline) {
    if (centred) x -= standby::text_width(font, text, size, 0) / 2;
    standby::text_at(picture, font, colour, text, size, x, baseline, 0);
}

Frame render(uint32_t width, uint32_t height, const Dashboard& d) {
    auto f = standby::font();
    return render(width, height, d, f ? &*f : nullptr);
}

Frame render(uint32_t width, uint32_t height, const Dashboard& d, const standby::Font* font) {
    const uint32_t Wi = std::max<uint32_t>(width, 240), Hi = std::max<uint32_t>(height, 320);
    const float W = float(Wi), H = float(Hi);
    Frame p{Wi, Hi, std::vector<uint8_t>(size_t(Wi) * Hi * 4)};
    for (size_t i = 0; i < p.rgba.size(); i += 4) {
        p.rgba[i] = 10;
        p.rgba[i + 1] = 14;
        p.rgba[i + 2] = 22;
        p.rgba[i + 3] = 255;
    }
    if (!font) return p;
    using standby::rgb;
    const uint32_t bright = rgb(230, 236, 245), blue = rgb(127, 178, 229);
    draw_text(p, *font, blue, d.title, false, 0.04f * W, 0.08f * W, 0.075f * H);
    draw_text(p, *font, bright, d.clock, true, 0.16f * W, 0.5f * W, 0.3f * H);
    for (size_t i = 0; i < std::min<size_t>(d.lines.size(), 8); ++i)
        draw_text(p, *font, bright, fit_line(d.lines[i]), false, 0.042f * W, 0.08f * W, 0.44f * H + 0.052f * H * float(i));
    const uint32_t rule = uint32_t(std::floor(0.88f * H));
    for (uint32_t x = 0; x < Wi; x += 3)
        for (uint32_t y = rule; y < std::min(rule + 2, Hi); ++y) set_pixel(p, x, y, rgb(40, 52, 70));
    draw_text(p, *font, rgb(139, 151, 168), d.footer, false, 0.034f * W, 0.08f * W, 0.935f * H);
    if (d.counter != 0) {
        const uint32_t b = uint32_t(std::floor(0.1f * W));
        const uint32_t x0 = (d.counter * 37u) % std::max<uint32_t>(Wi - b, 1);
        const uint32_t top = uint32_t(std::floor(0.72f * H));
        for (uint32_t y = top; y < std::min(top + b, Hi); ++y)
            for (uint32_t x = x0; x < std::min(x0 + b, Wi); ++x) set_pixel(p, x, y, blue);
    }
    return p;
}

// ---- a run ---------------------------------------------------------------------------------------

std::vector<std::string> phone_lines(const std::function<std::string(const std::string&)>& summary,
                                     const std::function<std::optional<std::string>(const std::string&)>& newest) {
    for (const auto& d : adb::devices_detailed()) {
        if (d.state != "device") continue;
        std::vector<std::string> lines{summary ? summary(d.serial) : std::string()};
        if (auto photo = newest ? newest(d.serial) : std::nullopt) {
            std::string name = photo->substr(photo->rfind('/') == std::string::npos ? 0 : photo->rfind('/') + 1);
            lines.push_back("相册最新：" + one_line(name, 24));
        }
        return lines;
    }
    return {"没有连接的手机"};
}

std::vector<std::string> current_phone_lines() {
    return phone_lines([](const std::string& s) { return health::sample(s).summary(); },
                       [](const std::string& s) -> std::optional<std::string> {
                           auto photo = scanner::newest(s);
                           if (!photo) return std::nullopt;
                           return photo->path;
                       });
}

std::optional<RunResult> stream(const std::string& host, uint16_t port, uint32_t width, uint32_t height,
                                uint64_t seconds, uint32_t fps, bool avc, bool bench, const BodyLines& body) {
    const char* mode = !avc ? "mirror" : std::getenv("VORN_MIRROR_NR") ? "mirror-avc-nr" : "mirror-avc";
    auto mirror = Mirror::open_with(host, port, mode);
    if (!mirror) return std::nullopt;
    std::unique_ptr<Avc> encoder;
    if (avc) {
        encoder = std::make_unique<Avc>(std::max<uint32_t>(width, 240), std::max<uint32_t>(height, 320));
        if (!encoder->ok()) return std::nullopt;
    }
    auto font = standby::font();
    const auto begun = Clock::now();
    const auto end = begun + std::chrono::seconds(std::max<uint64_t>(seconds, 1));
    const uint32_t f = fps == 0 ? 1 : std::min<uint32_t>(fps, 30);
    const auto period = milliseconds(1000 / f);
    Dashboard d{"手机副屏", "", {}, fmt::format("{} fps · 桌面推送", fps), 0};
    auto last_health = Clock::now() - std::chrono::seconds(60);
    uint64_t iteration = 0;
    std::string last_key;
    Clock::duration render_time{}, send_time{};
    while (Clock::now() < end) {
        const auto started = Clock::now();
        if (started - last_health > std::chrono::seconds(2)) {
            d.lines = body ? body() : std::vector<std::string>{};
            last_health = Clock::now();
        }
        auto epoch = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
        d.clock = clock_text(epoch);
        std::string joined;
        for (size_t i = 0; i < d.lines.size(); ++i) joined += (i ? "\n" : "") + d.lines[i];
        std::string key;
        if (bench) {
            d.counter = uint32_t(iteration + 1);
            key = fmt::format("{}|{}|{}", joined, d.clock, iteration);
        } else {
            key = fmt::format("{}|{}", joined, d.clock);
        }
        ++iteration;
        if (key == last_key) {
            std::this_thread::sleep_for(milliseconds(80));
            continue;
        }
        last_key = key;
        auto t0 = Clock::now();
        Frame picture = render(width, height, d, font ? &*font : nullptr);
        auto t1 = Clock::now();
        bool sent = false;
        if (!encoder) {
            sent = mirror->push(picture);
        } else if (auto unit = encoder->encode(picture)) {
            sent = mirror->push_encoded(*unit);
        }
        render_time += t1 - t0;
        send_time += Clock::now() - t1;
        if (!sent) break;
        auto spent = Clock::now() - started;
        if (spent < period) std::this_thread::sleep_for(period - spent);
    }
    if (std::getenv("VORN_DEBUG"))
        // plain-safe(short_duration(render_time), short_duration(send_time)): the program's own figures
        fmt::print(stderr, "[screen] render {} · encode+send {} · frames {:d}\n", short_duration(render_time),
                   short_duration(send_time), mirror->frames);
    return RunResult{mirror->frames, mirror->bytes,
                     std::chrono::duration_cast<milliseconds>(Clock::now() - begun)};
}

// ---- the throughput probe -------------------------------------------------------------------------

std::optional<Throughput> measure(const std::string& host, uint16_t port, uint64_t seconds) {
    auto sock = net::connect(host, adb::dial_port(host, port), net::FOREVER);
    if (!sock) return std::nullopt;
    if (auto token = auth::for_host(host))
        if (sock->write_all(fmt::format("AUTH {}\n", *token)) != net::Io::ok) return std::nullopt;
    sock->set_read_timeout(milliseconds(400));
    const uint64_t s = std::max<uint64_t>(seconds, 1);
    const auto end = Clock::now() + std::chrono::seconds(s);
    std::vector<char> buffer(64 * 1024);
    Throughput t;
    uint64_t window_bytes = 0;
    auto window_start = Clock::now();
    auto rate = [&] {
        auto ms = uint64_t(std::chrono::duration_cast<milliseconds>(Clock::now() - window_start).count());
        t.peak_kbps = std::max(t.peak_kbps, window_bytes * 8 / std::max<uint64_t>(ms, 1));
    };
    while (Clock::now() < end) {
        auto got = sock->read_some(std::span<char>(buffer));
        if (got.status == net::Io::timeout) continue;
        if (got.status != net::Io::ok) break;
        t.total_bytes += got.n;
        window_bytes += got.n;
        if (Clock::now() - window_start >= milliseconds(500)) {
            rate();
            window_bytes = 0;
            window_start = Clock::now();
        }
    }
    if (window_bytes > 0) rate();
    t.average_kbps = t.total_bytes * 8 / (s * 1000);
    return t;
}

// ---- the GUI trial ---------------------------------------------------------------------------------

std::string trial(const std::string& host, uint16_t control_port, uint64_t seconds, std::optional<std::pair<uint32_t, uint32_t>> shot,
                  const BodyLines& body) {
    if (host.empty()) return "读不到手机地址";
    auto [w, h] = shot ? std::pair{shot->first / 2, shot->second / 2} : std::pair<uint32_t, uint32_t>{540, 1200};
    auto r = stream(host, control_port, w, h, seconds, 15, true, false, body);
    if (!r) r = stream(host, control_port, w, h, seconds, 8, false, false, body);
    if (!r) return "副屏连不上控制通道";
    return fmt::format("副屏更新 {} 帧 / {:.0f} KB（每帧约 {} B，内容变化才推）", r->frames, float(r->bytes) / 1024.0f,
                       r->frames ? r->bytes / r->frames : 0);
}

}  // namespace screen
