// The display streams: cutting and framing as tables, scaling, and the whole
// receive-decode-publish path against the simulated service's real streams.

#include "streams/stream.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "session/apps.hpp"
#include "base/config.hpp"
#include "base/net.hpp"
#include "support/h264_writer.hpp"
#include "support/session_sim.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

Bytes bytes(std::initializer_list<int> v) {
    Bytes out;
    for (int b : v) out.push_back(uint8_t(b));
    return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// NAL units with a 3-byte start code; the header byte carries the type.
const Bytes SPS = bytes({0, 0, 1, 0x67, 0xaa});
const Bytes PPS = bytes({0, 0, 1, 0x68, 0xbb});
const Bytes IDR = bytes({0, 0, 1, 0x65, 0xcc, 0xcc});
const Bytes P1 = bytes({0, 0, 1, 0x41, 0xdd});
const Bytes P2 = bytes({0, 0, 1, 0x41, 0xee});
// A delimiter, an SEI, and a second slice of a picture (first_mb_in_slice is
// not 0: the byte after the header starts with a 0 bit).
const Bytes AUD = bytes({0, 0, 1, 0x09, 0xf0});
const Bytes SEI = bytes({0, 0, 1, 0x06, 0x05, 0x01, 0x00, 0x80});
const Bytes IDR_B = bytes({0, 0, 1, 0x65, 0x40, 0x11});

// A receiver sleeps on an empty channel until a value is sent, takes values
// in order, and gives up as soon as it is asked to stop.
TEST(StreamChannel, ReceiverSleepsUntilSentOrStopped) {
    stream::Channel<int> channel(2);
    std::vector<int> got;
    std::atomic<size_t> taken{0};
    std::jthread receiver([&](std::stop_token stop) {
        while (auto v = channel.recv(stop)) {
            got.push_back(*v);
            ++taken;
        }
    });
    auto until_taken = [&](size_t n) {
        for (int i = 0; i < 1000 && taken < n; ++i) std::this_thread::sleep_for(10ms);
        return taken == n;
    };
    EXPECT_TRUE(channel.try_send(1));
    EXPECT_TRUE(until_taken(1));
    EXPECT_TRUE(channel.try_send(2));
    EXPECT_TRUE(until_taken(2));
    receiver.request_stop();
    receiver.join();
    EXPECT_EQ(got, (std::vector<int>{1, 2}));
    // Stopped before anything was sent: nothing, at once.
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_FALSE(channel.recv(stopped.get_token()));

    // Closed: a sleeping receiver wakes; what was sent before still comes first.
    std::jthread sleeper([&](std::stop_token stop) {
        while (auto v = channel.recv(stop)) got.push_back(*v);
        ++taken;
    });
    EXPECT_TRUE(channel.try_send(3));
    channel.close();
    EXPECT_TRUE(until_taken(3));
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
}

TEST(StreamCut, AnnexBTable) {
    struct Case {
        const char* name;
        Bytes input;
        std::vector<Bytes> units;
        Bytes left;
    };
    const Case cases[] = {
        {"parameter sets travel with the first slice; the last slice waits", cat({SPS, PPS, IDR, P1}),
         {cat({SPS, PPS, IDR})}, P1},
        {"bytes before the first start code are dropped", cat({bytes({9, 9, 9}), IDR, P1}), {IDR}, P1},
        {"a 4-byte start code leaves its first zero on the previous unit",
         cat({IDR, bytes({0}), P1, bytes({0}), P2}), {cat({IDR, bytes({0})}), cat({P1, bytes({0})})}, P2},
        {"one start code: nothing is cut", cat({bytes({7}), IDR}), {}, cat({bytes({7}), IDR})},
        {"under 4 bytes: nothing", bytes({0, 0, 1}), {}, bytes({0, 0, 1})},
        // An access unit ends where the next picture's first NAL unit begins.
        {"a parameter set after a slice begins the next unit", cat({SPS, PPS, IDR, SPS}), {cat({SPS, PPS, IDR})},
         SPS},
        {"parameter sets after a slice go with the next picture", cat({IDR, P1, SPS}), {IDR, P1}, SPS},
        {"delimiters begin their pictures", cat({AUD, SPS, PPS, IDR, AUD, P1, AUD, P2}),
         {cat({AUD, SPS, PPS, IDR}), cat({AUD, P1})}, cat({AUD, P2})},
        {"an SEI begins the next picture", cat({IDR, SEI, P1, P2}), {IDR, cat({SEI, P1})}, P2},
        {"the slices of one picture stay together", cat({IDR, IDR_B, P1}), {cat({IDR, IDR_B})}, P1},
        {"a slice whose first byte has not come waits", cat({IDR, bytes({0, 0, 1, 0x41})}), {},
         cat({IDR, bytes({0, 0, 1, 0x41})})},
        {"a start code in the last 3 bytes is not seen", cat({IDR, bytes({0, 0, 1})}), {},
         cat({IDR, bytes({0, 0, 1})})},
    };
    for (const auto& c : cases) {
        Bytes pending = c.input;
        auto units = stream::split_access_units(pending);
        EXPECT_EQ(units, c.units) << c.name;
        EXPECT_EQ(pending, c.left) << c.name;
    }
}

TEST(StreamCut, APauseGivesTheLastUnitWhole) {
    struct Case {
        const char* name;
        Bytes pending;
        std::optional<Bytes> unit;
        Bytes left;
    };
    const Case cases[] = {
        {"the last picture", cat({AUD, P1}), cat({AUD, P1}), {}},
        {"parameter sets alone wait for their picture", cat({SPS, PPS}), std::nullopt, cat({SPS, PPS})},
        {"nothing", {}, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        Bytes pending = c.pending;
        EXPECT_EQ(stream::take_paused_unit(pending), c.unit) << c.name;
        EXPECT_EQ(pending, c.left) << c.name;
    }
}

TEST(StreamCut, ReadsSplitAnywhereGiveTheSameUnits) {
    const Bytes whole = cat({SPS, PPS, IDR, bytes({0}), P1, P2, bytes({0}), P1, P2});
    Bytes pending = whole;
    const auto expected = stream::split_access_units(pending);
    ASSERT_EQ(expected.size(), 4u);
    for (size_t chunk = 1; chunk <= 7; ++chunk) {
        Bytes buf;
        std::vector<Bytes> got;
        for (size_t at = 0; at < whole.size(); at += chunk) {
            buf.insert(buf.end(), whole.begin() + long(at), whole.begin() + long(std::min(at + chunk, whole.size())));
            for (auto& u : stream::split_access_units(buf)) got.push_back(u);
        }
        EXPECT_EQ(got, expected) << "chunk " << chunk;
        EXPECT_EQ(buf, pending) << "chunk " << chunk;
    }
}

Bytes record(uint32_t len, uint8_t type, const Bytes& payload) {
    Bytes out = bytes({int(len >> 24), int(len >> 16 & 255), int(len >> 8 & 255), int(len & 255), type});
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

TEST(StreamCut, FramedTable) {
    struct Case {
        const char* name;
        Bytes input;
        std::vector<Bytes> units;
        size_t left;
    };
    const Case cases[] = {
        {"types 2 and 3 are units", cat({record(3, 2, bytes({1, 2})), record(2, 3, bytes({3}))}),
         {bytes({1, 2}), bytes({3})}, 0},
        {"length 1 is an empty payload", record(1, 2, {}), {Bytes{}}, 0},
        {"other types are dropped", cat({record(2, 4, bytes({1})), record(2, 2, bytes({5}))}), {bytes({5})}, 0},
        {"a partial record waits", cat({record(2, 2, bytes({5})), record(9, 2, bytes({1, 2}))}), {bytes({5})}, 7},
        {"length 0 stops with the bytes kept", cat({record(0, 2, {}), record(2, 2, bytes({5}))}), {}, 11},
        {"length over 16 MiB stops", record(16'777'217, 2, bytes({1})), {}, 6},
        {"under 5 bytes: nothing", bytes({0, 0, 0, 1}), {}, 4},
    };
    for (const auto& c : cases) {
        Bytes pending = c.input;
        EXPECT_EQ(stream::parse_framed(pending), c.units) << c.name;
        EXPECT_EQ(pending.size(), c.left) << c.name;
    }
}

TEST(StreamCut, VideoInfoRecordAnnouncesTheSize) {
    // width 1080, height 2400, fps 30, codec "h264" as protobuf fields 1..4.
    Bytes info = bytes({0x08, 0xb8, 0x08, 0x10, 0xe0, 0x12, 0x18, 30, 0x22, 4, 'h', '2', '6', '4'});
    Bytes pending = record(uint32_t(info.size() + 1), 1, info);
    EXPECT_TRUE(stream::parse_framed(pending).empty());
    EXPECT_TRUE(pending.empty());
    EXPECT_EQ(stream::announced_size(), (std::pair<uint32_t, uint32_t>{1080, 2400}));
}

// Pictures of one grey level each, H.264 as another encoder than the
// phone's would send them: every access unit opened by a delimiter and an SEI.
class GreyStream {
public:
    GreyStream(int width, int height) : writer_(width, height) {}
    Bytes picture(uint8_t luma) {
        const size_t luma_size = size_t(writer_.width()) * writer_.height();
        std::vector<uint8_t> i420(luma_size * 3 / 2, 128);
        std::fill(i420.begin(), i420.begin() + long(luma_size), luma);
        return cat({bytes({0, 0, 0, 1, 0x09, 0xf0}), SEI, writer_.picture(i420)});
    }

private:
    simtest::H264Writer writer_;
};

// Every picture of such a stream decodes, the last one once the stream
// pauses, and none is lost where the picture size changes.
TEST(StreamDecode, EveryPictureOfAnotherEncodersStreamComesOut) {
    struct Shot {
        int width, height;
        uint8_t luma;
    };
    std::vector<Shot> shots;
    Bytes whole;
    {
        GreyStream small(64, 64);
        for (int i = 0; i < 10; ++i) {
            shots.push_back({64, 64, uint8_t(40 + 15 * i)});
            whole = cat({whole, small.picture(shots.back().luma)});
        }
    }
    {
        GreyStream wide(96, 48);
        for (int i = 0; i < 10; ++i) {
            shots.push_back({96, 48, uint8_t(200 - 15 * i)});
            whole = cat({whole, wide.picture(shots.back().luma)});
        }
    }
    stream::Decoder decoder;
    ASSERT_TRUE(decoder.ok());
    Bytes pending = whole;
    auto units = stream::split_access_units(pending);
    auto last = stream::take_paused_unit(pending);
    ASSERT_TRUE(last);
    units.push_back(*last);
    std::vector<stream::Picture> pictures;
    for (const auto& u : units)
        if (auto pic = stream::decode_one(decoder, u)) pictures.push_back(std::move(*pic));
    ASSERT_EQ(pictures.size(), shots.size());
    for (size_t i = 0; i < shots.size(); ++i) {
        EXPECT_EQ(pictures[i].width, uint32_t(shots[i].width)) << i;
        EXPECT_EQ(pictures[i].height, uint32_t(shots[i].height)) << i;
        // Grey: red as the conversion makes it of the luma, give or take the coding.
        const int expected = std::clamp(int((shots[i].luma - 16) * 1.164), 0, 255);
        EXPECT_NEAR(pictures[i].rgba[0], expected, 10) << i;
    }
}

TEST(StreamScale, BoundsAndBoxes) {
    struct Case {
        uint32_t w, h, ow, oh;
    };
    for (auto c : {Case{1080, 2400, 474, 1054}, Case{720, 694, 720, 694}, Case{1280, 720, 942, 530},
                   Case{100000, 10, 70710, 7}}) {
        EXPECT_EQ(stream::bounded_size(c.w, c.h), (std::pair{c.ow, c.oh})) << c.w << "x" << c.h;
    }
}

// Each output is the mean of its box, rounded half up, for shapes that take
// the fast path and shapes that do not (720p's planes hold boxes of a single
// pixel beside larger ones); a flat plane stays flat. One scratch serves
// every shape, as a stream whose size changes uses it, so a table kept from
// the shape before must never be used for the next.
TEST(StreamScale, BoxPlaneIsTheRoundedMeanOfEachBox) {
    struct Case {
        uint32_t w, h, ow, oh;
    };
    std::mt19937 gen(5);
    stream::BoxScratch scratch;
    for (auto c : {Case{3, 2, 2, 1}, Case{1080, 2400, 474, 1054}, Case{540, 1200, 237, 527}, Case{1920, 1080, 942, 530},
                   Case{100, 10, 7, 3}, Case{17, 33, 16, 32}, Case{4096, 2160, 974, 513}, Case{5, 5, 5, 5},
                   Case{1280, 720, 942, 530}, Case{640, 360, 471, 265}, Case{1280, 720, 942, 530},
                   Case{1281, 720, 942, 530}, Case{1080, 2400, 474, 1054}}) {
        const int stride = int(c.w) + 3;  // the decoder's rows are often padded
        Bytes src(size_t(stride) * c.h);
        for (auto& b : src) b = uint8_t(gen());
        Bytes out(size_t(c.ow) * c.oh, 0);
        stream::box_plane(src.data(), stride, c.w, c.h, out.data(), int(c.ow), c.ow, c.oh, scratch);
        int wrong = 0;
        for (uint32_t y = 0; y < c.oh; ++y) {
            const uint32_t y0 = y * c.h / c.oh, y1 = std::min(std::max((y + 1) * c.h / c.oh, y0 + 1), c.h);
            for (uint32_t x = 0; x < c.ow; ++x) {
                const uint32_t x0 = x * c.w / c.ow, x1 = std::min(std::max((x + 1) * c.w / c.ow, x0 + 1), c.w);
                uint32_t sum = 0, n = (x1 - x0) * (y1 - y0);
                for (uint32_t r = y0; r < y1; ++r)
                    for (uint32_t q = x0; q < x1; ++q) sum += src[size_t(r) * size_t(stride) + q];
                wrong += out[size_t(y) * c.ow + x] != (sum + n / 2) / n;
            }
        }
        EXPECT_EQ(wrong, 0) << c.w << "x" << c.h << " to " << c.ow << "x" << c.oh;
        std::fill(src.begin(), src.end(), uint8_t(77));
        stream::box_plane(src.data(), stride, c.w, c.h, out.data(), int(c.ow), c.ow, c.oh, scratch);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 77; })) << c.w << "x" << c.h;
    }
}

// A picture in I420 planes the test owns: the luma of each row from `shade`,
// grey chroma.
struct Planes {
    uint32_t w, h;
    Bytes y, u, v;
    Planes(uint32_t width, uint32_t height, const std::function<uint8_t(uint32_t row)>& shade)
        : w(width), h(height), y(size_t(w) * h), u(size_t(w / 2) * (h / 2), 128), v(u) {
        for (uint32_t r = 0; r < h; ++r) std::fill_n(y.begin() + long(r) * w, w, shade(r));
    }
    stream::Yuv yuv() const {
        stream::Yuv p;
        p.width = w;
        p.height = h;
        p.planes[0] = y.data();
        p.planes[1] = u.data();
        p.planes[2] = v.data();
        p.strides[0] = int(w);
        p.strides[1] = p.strides[2] = int(w / 2);
        return p;
    }
};

// The RGBA pixel at (x, y) of a frame.
std::array<uint8_t, 4> pixel(const stream::Frame& f, uint32_t x, uint32_t y) {
    const uint8_t* p = f.rgba->data() + (size_t(y) * f.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

TEST(StreamPublish, BigPicturesAreBoxScaledAndSentOnlyWhenChanged) {
    using Clock = stream::Publisher::Clock;
    auto out = std::make_shared<stream::Channel<stream::Frame>>(8);
    stream::Publisher publisher(out, 0ms);
    // 1080 x 2400: black down to row 1200, white below.
    const Planes halves(1080, 2400, [](uint32_t r) { return uint8_t(r <= 1200 ? 16 : 235); });
    auto now = Clock::now();
    ASSERT_TRUE(publisher.offer(halves.yuv(), now));
    auto f = out->try_recv();
    ASSERT_TRUE(f);
    ASSERT_EQ(f->width, 474u);
    ASSERT_EQ(f->height, 1054u);
    ASSERT_EQ(f->rgba->size(), 474u * 1054 * 4);
    EXPECT_EQ(pixel(*f, 0, 0), (std::array<uint8_t, 4>{0, 0, 0, 255}));
    EXPECT_EQ(pixel(*f, 473, 1053), (std::array<uint8_t, 4>{255, 255, 255, 255}));
    // The output row whose box (rows 1200 and 1201) straddles the edge averages both halves.
    const auto middle = pixel(*f, 200, 527);
    EXPECT_GT(middle[0], 20);
    EXPECT_LT(middle[0], 235);

    // The same picture again is not sent; a changed one is, into the pixels
    // of the frame the GUI has let go of.
    const uint8_t* pixels = f->rgba->data();
    f.reset();
    EXPECT_FALSE(publisher.offer(halves.yuv(), now + 1ms));
    const Planes grey(1080, 2400, [](uint32_t) { return uint8_t(126); });
    ASSERT_TRUE(publisher.offer(grey.yuv(), now + 2ms));
    auto g = out->try_recv();
    ASSERT_TRUE(g);
    EXPECT_EQ(g->rgba->data(), pixels);
    // A flat picture stays flat: every box rounds to the same value.
    for (uint32_t y : {0u, 1u, 100u, 527u, 1053u})
        for (uint32_t x : {0u, 1u, 100u, 473u}) EXPECT_EQ(pixel(*g, x, y), pixel(*g, 0, 0)) << x << "," << y;

    // A frame the GUI still holds is never written into.
    const Planes small(720, 694, [](uint32_t r) { return uint8_t(r % 200 + 16); });
    ASSERT_TRUE(publisher.offer(small.yuv(), now + 3ms));
    auto h = out->try_recv();
    ASSERT_TRUE(h);
    EXPECT_EQ(h->width, 720u);  // within the bound: not scaled
    EXPECT_NE(h->rgba->data(), g->rgba->data());
    const Bytes held(g->rgba->begin(), g->rgba->end());
    ASSERT_TRUE(publisher.offer(grey.yuv(), now + 4ms));
    EXPECT_EQ(*g->rgba, held);
}

// Pictures are taken on the interval's grid: a 30 fps source with the
// default 45 ms is shown at about 22 frames a second, never more than the
// grid allows, and a still picture sends nothing more.
TEST(StreamPublish, ThirtyFramesASecondArePublishedOnTheGrid) {
    using Clock = stream::Publisher::Clock;
    struct Case {
        std::chrono::milliseconds interval;
        int least, most;
    };
    for (auto c : {Case{45ms, 21, 23}, Case{0ms, 30, 30}, Case{100ms, 10, 10}}) {
        auto out = std::make_shared<stream::Channel<stream::Frame>>(1000);
        stream::Publisher publisher(out, c.interval);
        const auto start = Clock::now();
        int sent = 0;
        // Three seconds of pictures 1/30 s apart, each different from the last.
        for (int n = 0; n < 90; ++n) {
            const Planes picture(64, 64, [n](uint32_t) { return uint8_t(20 + n); });
            sent += publisher.offer(picture.yuv(), start + std::chrono::microseconds(n * 33'333));
        }
        EXPECT_GE(sent, c.least * 3) << c.interval.count();
        EXPECT_LE(sent, c.most * 3) << c.interval.count();
    }
    auto out = std::make_shared<stream::Channel<stream::Frame>>(1000);
    stream::Publisher still(out, 45ms);
    const Planes a(64, 64, [](uint32_t) { return uint8_t(50); });
    int sent = 0;
    for (int n = 0; n < 30; ++n) sent += still.offer(a.yuv(), Clock::now() + std::chrono::milliseconds(n * 50));
    EXPECT_EQ(sent, 1);
}

TEST(StreamSwitches, PublishIntervalAndPorts) {
    struct Case {
        const char* value;
        uint64_t ms;
    };
    for (auto c : {Case{nullptr, 45}, Case{"", 45}, Case{"abc", 45}, Case{"+30", 30}, Case{"0", 0}, Case{"-5", 45},
                   Case{"99999999999999999999999", 45}}) {
        EXPECT_EQ(stream::parse_publish_ms(c.value), c.ms) << (c.value ? c.value : "unset");
    }
    EXPECT_EQ(stream::source_port(27183, 3), 27196);
    EXPECT_EQ(stream::source_port(65530, 3), 65535);
    EXPECT_EQ(stream::source_port(100, 65536 + 7), 117);  // the id counts as 16 bits
}

TEST(StreamConnect, HostNamesAreNotResolved) {
    auto out = std::make_shared<stream::Channel<stream::Frame>>(4);
    testing::internal::CaptureStderr();
    auto t0 = std::chrono::steady_clock::now();
    stream::decode_from("localhost", 27183, 0, out);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[stream] bad address localhost:27183"), std::string::npos);
}

TEST(StreamConnect, FailuresAreCountedAndLoggedSparingly) {
    const uint16_t port = session_test::closed_port();
    auto out = std::make_shared<stream::Channel<stream::Frame>>(4);
    stream::MISSES = 0;
    uint32_t fails = stream::CONNECT_FAILS;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 10; ++i) stream::decode_from("127.0.0.1", port, 0, out);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(stream::CONNECT_FAILS - fails, 10u);
    for (int n : {1, 5, 10}) EXPECT_NE(err.find("(" + std::to_string(n) + "x)"), std::string::npos) << n;
    for (int n : {2, 3, 4, 6, 9}) EXPECT_EQ(err.find("(" + std::to_string(n) + "x)"), std::string::npos) << n;
}

TEST(StreamConnect, AConnectionClosedBeforeItsFirstByteCountsAsFailed) {
    // Through a port forward, a service that is gone accepts and closes at once.
    struct Case {
        const char* name;
        std::string bytes;
        uint32_t fails_before, fails_after;
    };
    // A stream that delivered starts the count over, and its close is the
    // first of a new one (a killed service closes its streams first).
    const Case cases[] = {{"closed at once", "", 2, 3}, {"bytes then closed", std::string("\0\0\0\1", 4), 3, 1}};
    // A request to reconnect made while no stream was open (a phone let go
    // before its stream started) is for none of these.
    stream::reconnect();
    auto out = std::make_shared<stream::Channel<stream::Frame>>(4);
    for (const auto& c : cases) {
        auto [fd, port] = session_test::bind_loopback(SOCK_STREAM);
        ::listen(fd, 1);
        std::thread peer([fd = fd, bytes = c.bytes] {
            int conn = ::accept(fd, nullptr, nullptr);
            if (!bytes.empty()) (void)::write(conn, bytes.data(), bytes.size());
            ::close(conn);
        });
        stream::CONNECT_FAILS = c.fails_before;
        testing::internal::CaptureStderr();
        stream::decode_from("127.0.0.1", port, 0, out);
        testing::internal::GetCapturedStderr();
        peer.join();
        ::close(fd);
        EXPECT_EQ(stream::CONNECT_FAILS.load(), c.fails_after) << c.name;
    }
    stream::CONNECT_FAILS = 0;
}

// Runs decode_from on its own thread until the test asks it to stop.
class Receiver {
public:
    Receiver(std::string host, uint16_t port, uint32_t source)
        : channel(std::make_shared<stream::Channel<stream::Frame>>(stream::CHANNEL_CAPACITY)),
          thread_([=, this](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  stream::decode_from(host, port, source, channel, stop);
                  ++connections;
              }
          }) {}
    // Waits for a frame, at most the given time.
    std::optional<stream::Frame> next(std::chrono::milliseconds limit = 8s) {
        for (auto i = 0ms; i < limit; i += 10ms) {
            if (auto f = channel->try_recv()) return f;
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }
    stream::FrameChannel channel;
    std::atomic<int> connections{0};

private:
    std::jthread thread_;
};

// A screen that stops changing: its last picture arrives and then nothing,
// while the stream stays open. That picture is shown all the same.
TEST(StreamPause, TheLastPictureOfAStillScreenIsShown) {
    session_test::SettingsScope settings;
    GreyStream grey(64, 64);
    Bytes sent;
    const uint8_t lumas[] = {40, 80, 120, 160, 200};
    for (uint8_t luma : lumas) sent = cat({sent, grey.picture(luma)});
    auto listener = net::listen("127.0.0.1", 0);
    ASSERT_TRUE(listener);
    const uint16_t port = listener->port();
    std::atomic<bool> done{false};
    std::thread phone([&] {
        auto s = listener->accept(net::Ms{10000});
        if (!s) return;
        (void)s->write_all(std::string_view(reinterpret_cast<const char*>(sent.data()), sent.size()));
        while (!done) std::this_thread::sleep_for(20ms);
    });
    stream::WANT_FRAMES = true;
    stream::set_active_source(0);
    const int last = int((lumas[4] - 16) * 1.164);
    bool shown = false;
    {
        Receiver receiver("127.0.0.1", port, 0);
        for (int i = 0; i < 20 && !shown; ++i)
            if (auto f = receiver.next(1s)) shown = std::abs(int((*f->rgba)[0]) - last) <= 10;
        done = true;
    }
    phone.join();
    stream::WANT_FRAMES = false;
    stream::set_active_source(std::nullopt);
    EXPECT_TRUE(shown) << "the still screen's last picture never came out";
}

// A receiver behind its phone skips to the newest picture: a backlog with a
// key point in it is decoded from that point; one without is dropped with its
// connection, and the fresh connection's first picture is shown.
TEST(StreamBehind, OlderPicturesAreSkippedToTheNewestKeyPoint) {
    session_test::SettingsScope settings;
    auto grey = [](uint8_t luma) { return int((luma - 16) * 1.164); };
    struct Case {
        const char* name;
        bool key_in_backlog;
        uint8_t newest;
        int connections;
    };
    const Case cases[] = {{"key point in the backlog", true, 230, 1}, {"no key point", false, 240, 2}};
    for (const auto& c : cases) {
        auto listener = net::listen("127.0.0.1", 0);
        ASSERT_TRUE(listener);
        std::atomic<bool> done{false}, first_shown{false};
        std::atomic<int> accepted{0};
        std::thread phone([&] {
            std::vector<net::Socket> held;
            auto send = [](net::Socket& s, const Bytes& b) {
                (void)s.write_all(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
            };
            while (!done) {
                auto s = listener->accept(net::Ms{100});
                if (!s) continue;
                if (++accepted > 1) {
                    // A fresh connection starts with a key point.
                    GreyStream fresh(64, 64);
                    send(*s, fresh.picture(c.newest));
                } else {
                    GreyStream old(64, 64);
                    send(*s, old.picture(20));
                    for (int i = 0; i < 200 && !first_shown; ++i) std::this_thread::sleep_for(10ms);
                    Bytes backlog;
                    for (int i = 1; i < 30; ++i) backlog = cat({backlog, old.picture(uint8_t(20 + 2 * i))});
                    if (c.key_in_backlog) {
                        GreyStream again(64, 64);
                        for (uint8_t luma : {200, 215, 230}) backlog = cat({backlog, again.picture(luma)});
                    }
                    send(*s, backlog);
                }
                held.push_back(std::move(*s));
            }
        });
        stream::WANT_FRAMES = true;
        stream::set_active_source(0);
        const uint64_t skipped = stream::SKIPPED, decoded = stream::DECODED;
        int last = -1;
        {
            Receiver receiver("127.0.0.1", listener->port(), 0);
            for (int i = 0; i < 40 && std::abs(last - grey(c.newest)) > 10; ++i)
                if (auto f = receiver.next(200ms)) {
                    last = (*f->rgba)[0];
                    first_shown = true;
                }
            done = true;
        }
        phone.join();
        stream::WANT_FRAMES = false;
        stream::set_active_source(std::nullopt);
        EXPECT_NEAR(last, grey(c.newest), 10) << c.name << ": the newest picture was not shown";
        EXPECT_GE(stream::SKIPPED - skipped, 26u) << c.name;
        EXPECT_LE(stream::DECODED - decoded, 8u) << c.name << ": the backlog was decoded";
        EXPECT_EQ(accepted, c.connections) << c.name;
    }
}

class StreamSim : public session_test::SessionSim {
protected:
    void SetUp() override {
        SessionSim::SetUp();
        stream::WANT_FRAMES = true;
        stream::set_active_source(0);
    }
    void TearDown() override {
        stream::WANT_FRAMES = false;
        stream::set_active_source(std::nullopt);
        SessionSim::TearDown();
    }
    uint16_t video_port() const { return config::get().net_video_port; }
    static void expect_picture(const stream::Frame& f, uint32_t w, uint32_t h) {
        ASSERT_EQ(f.width, w);
        ASSERT_EQ(f.height, h);
        ASSERT_EQ(f.rgba->size(), size_t(w) * h * 4);
        std::set<uint32_t> colours;
        for (size_t i = 0; i < f.rgba->size(); i += 4) {
            ASSERT_EQ((*f.rgba)[i + 3], 255);
            colours.insert(uint32_t((*f.rgba)[i]) << 16 | uint32_t((*f.rgba)[i + 1]) << 8 | (*f.rgba)[i + 2]);
        }
        EXPECT_GT(colours.size(), 2u) << "a plain picture: nothing was drawn or decoded";
    }
};

TEST_F(StreamSim, MainAndVirtualDisplaysArriveAtTheirSizes) {
    {
        Receiver main(host, video_port(), 0);
        auto f = main.next();
        ASSERT_TRUE(f);
        expect_picture(*f, 942, 530);  // 1280 x 720 bounded to 500,000 pixels
        EXPECT_TRUE(stream::recent_frame());
    }
    auto screen = apps::screen_new(host, config::get().net_control_port, auth::current(), "com.android.settings",
                                   apps::ScreenSize{600, 800, 160});
    ASSERT_TRUE(screen);
    ASSERT_NE(screen->id, 0u);
    stream::set_active_source(screen->id);
    Receiver side(host, stream::source_port(video_port(), screen->id), screen->id);
    auto f = side.next();
    ASSERT_TRUE(f);
    expect_picture(*f, 600, 800);
}

// Joined mid-way, the stream has no picture to start from until the next
// IDR; the 10 s rule renews the connection, which starts with one.
TEST_F(StreamSim, UnwantedStreamsAreReadButNotDecodedUntilWanted) {
    stream::WANT_FRAMES = false;
    Receiver r(host, video_port(), 0);
    uint64_t decoded = stream::DECODED;
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(stream::DECODED, decoded);
    EXPECT_EQ(r.channel->size(), 0u);
    // Another source being active is the same as not wanting frames here.
    stream::WANT_FRAMES = true;
    stream::set_active_source(7);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(r.channel->size(), 0u);
    stream::set_active_source(0);
    ASSERT_TRUE(r.next(14s));
}

// The main display's stream while an app window's display is shown: wanted,
// its pictures hidden. It is read and dropped for longer than the no-picture
// check allows and keeps its one connection; the shown display's stream,
// whose phone accepts and then sends nothing, is renewed.
TEST_F(StreamSim, AHiddenStreamIsKeptAndAStalledShownOneRenewed) {
    auto listener = net::listen("127.0.0.1", 0);
    ASSERT_TRUE(listener);
    std::atomic<bool> done{false};
    std::atomic<int> accepted{0};
    std::thread silent([&] {
        std::vector<net::Socket> held;
        while (!done)
            if (auto s = listener->accept(net::Ms{200})) {
                ++accepted;
                held.push_back(std::move(*s));
            }
    });
    struct Stop {
        std::atomic<bool>& done;
        std::thread& t;
        ~Stop() {
            done = true;
            t.join();
        }
    } stop{done, silent};
    constexpr uint32_t SHOWN = 7;
    stream::set_active_source(SHOWN);
    const uint64_t decoded = stream::DECODED;
    Receiver hidden(host, video_port(), 0);
    Receiver stalled("127.0.0.1", listener->port(), SHOWN);
    std::this_thread::sleep_for(12500ms);
    EXPECT_EQ(hidden.connections, 0) << "the hidden stream was renewed";
    EXPECT_EQ(stream::DECODED, decoded) << "hidden pictures were decoded";
    EXPECT_GE(stalled.connections, 1) << "the stalled stream was kept";
    EXPECT_GE(accepted, 2);
}

TEST_F(StreamSim, ThrottledAndBoundedWhenTheGuiDoesNotRead) {
    uint64_t published = stream::PUBLISHED, dropped = stream::DROPPED, decoded = stream::DECODED;
    Receiver r(host, video_port(), 0);
    ASSERT_TRUE(SessionSim::wait_for([&] { return r.channel->size() == stream::CHANNEL_CAPACITY; }));
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(SessionSim::wait_for([&] { return stream::DROPPED > dropped + 3; }));
    std::this_thread::sleep_for(1s);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() + 1;
    // 30 pictures a second arrive; at most one per 45 ms goes out.
    uint64_t out = stream::PUBLISHED - published;
    EXPECT_LT(out, uint64_t(secs * 1000 / 45) + 6);
    EXPECT_GT(stream::DECODED - decoded, out);
    EXPECT_EQ(r.channel->size(), stream::CHANNEL_CAPACITY);
}

TEST_F(StreamSim, ReconnectsWhenTheStreamIsCutOrOnRequest) {
    // The sim cuts every connection a few KiB in, before any whole picture.
    world.set(phone.serial, "knob:close", "video:0");
    Receiver r(host, video_port(), 0);
    ASSERT_TRUE(SessionSim::wait_for([&] { return r.connections >= 2; }));
    world.clear(phone.serial, "knob:close");
    while (r.channel->try_recv()) {
    }
    ASSERT_TRUE(r.next()) << "frames come again on a fresh connection";
    const int live = r.connections;
    stream::reconnect();
    ASSERT_TRUE(SessionSim::wait_for([&] { return r.connections > live; })) << "the open stream connects afresh";
    ASSERT_TRUE(r.next());
}

class FramedStreamSim : public StreamSim {
protected:
    FramedStreamSim() { settings.write("[net]\nframed_video = true\n"); }
};

TEST_F(FramedStreamSim, FramedRecordsDecodeAndAnnounceTheSize) {
    Receiver r(host, video_port(), 0);
    auto f = r.next();
    ASSERT_TRUE(f);
    expect_picture(*f, 942, 530);
    EXPECT_EQ(stream::announced_size(), (std::pair<uint32_t, uint32_t>{1280, 720}));
}

TEST_F(StreamSim, GrabTakesOnePictureAndAcceptsHostNames) {
    auto pic = stream::grab(host, video_port(), 5s);
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->width, 1280u);
    EXPECT_EQ(pic->height, 720u);
    EXPECT_EQ(pic->rgba.size(), 1280u * 720 * 4);
    EXPECT_FALSE(stream::grab("localhost", session_test::closed_port(), 1s));
}

TEST_F(StreamSim, SubscriptionDeliversTheActiveSourcesFrames) {
    adb::set_current(phone.serial);
    stream::PAUSED = false;
    std::atomic<int> got{0};
    std::atomic<uint32_t> seen{99};
    {
        auto sub = stream::frames_active([&](uint32_t source, stream::Frame f) {
            seen = source;
            if (f.width == 942) ++got;
            return true;
        });
        ASSERT_TRUE(sub);
        EXPECT_EQ(sub->source(), 0u);
        EXPECT_TRUE(SessionSim::wait_for([&] { return got >= 3; }));
    }
    stream::PAUSED = true;
    EXPECT_EQ(seen, 0u);
}

}  // namespace
