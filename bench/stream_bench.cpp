// The published-frame path: decoding, box scaling and publishing next to
// bare openh264 decoding of the same units in the same iteration, on a
// stream made here; and the rate at which a 30 fps source from the
// simulated phone is published with the default interval.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "streams/stream.hpp"
#include "support/h264_writer.hpp"

namespace {

using bench::Clock;
using bench::seconds_since;
using bench::encode_stream;


// The units of a stream, cut as the receiving thread cuts them.
std::vector<std::vector<uint8_t>> units_of(std::vector<uint8_t> bytes) {
    return stream::split_access_units(bytes);
}

// Bare openh264: every unit decoded, nothing else.
double bare_decode(const std::vector<std::vector<uint8_t>>& units, int64_t& pictures) {
    const auto t0 = Clock::now();
    ISVCDecoder* dec = nullptr;
    WelsCreateDecoder(&dec);
    SDecodingParam p{};
    p.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    dec->Initialize(&p);
    for (const auto& unit : units) {
        uint8_t* planes[3] = {nullptr, nullptr, nullptr};
        SBufferInfo info{};
        dec->DecodeFrameNoDelay(unit.data(), int(unit.size()), planes, &info);
        pictures += info.iBufferStatus == 1;
    }
    dec->Uninitialize();
    WelsDestroyDecoder(dec);
    return seconds_since(t0);
}

// The receiving thread's path: decode, box-scale to the published bound,
// change test, RGBA and hand-over, with no interval, so every picture is
// published; the channel is emptied as the GUI would.
double decode_and_publish(const std::vector<std::vector<uint8_t>>& units, int64_t& frames) {
    const auto t0 = Clock::now();
    auto channel = std::make_shared<stream::Channel<stream::Frame>>(stream::CHANNEL_CAPACITY);
    stream::Decoder decoder;
    stream::Publisher publisher(channel, std::chrono::milliseconds(0));
    for (const auto& unit : units) {
        stream::Yuv picture;
        if (!decoder.decode(unit.data(), unit.size(), picture)) continue;
        frames += publisher.offer(picture, Clock::now());
        while (channel->try_recv()) {
        }
    }
    return seconds_since(t0);
}

// A 720p and a 1080p stream, both ways in each iteration. Counters: frames/s of each
// and ratio (bare decode time over the full path's).
void BM_DecodeScalePublish(benchmark::State& state) {
    const auto units = units_of(encode_stream(int(state.range(0)), int(state.range(1)), 30));
    double bare = 0, full = 0;
    int64_t pictures = 0, frames = 0;
    for (auto _ : state) {
        bare += bare_decode(units, pictures);
        const double secs = decode_and_publish(units, frames);
        full += secs;
        state.SetIterationTime(secs);
    }
    if (frames != pictures) state.SkipWithError("not every picture was published");
    state.counters["bare_fps"] = double(pictures) / bare;
    state.counters["fps"] = double(frames) / full;
    state.counters["ratio"] = bare / full;
}
BENCHMARK(BM_DecodeScalePublish)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Args({1080, 2400})
    ->UseManualTime()
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);

// A 30 fps source from the simulated phone's service, received, decoded and
// published with the default interval for 5 s. Counters: source_fps
// (pictures decoded a second) and fps (frames published a second).
void BM_PublishedRate(benchmark::State& state) {
    bench::Phone p(simtest::Kind::Wifi, {{"phone.width", std::to_string(state.range(0))},
                                         {"phone.height", std::to_string(state.range(1))},
                                         {"phone.fps", "30"}});
    if (!p.ok) return state.SkipWithError("the simulated phone's service did not start");
    const std::string host = adb::service_host(p.phone.serial);
    const uint16_t port = config::get().net_video_port;
    double published = 0, decoded = 0, wall = 0;
    for (auto _ : state) {
        auto channel = std::make_shared<stream::Channel<stream::Frame>>(stream::CHANNEL_CAPACITY);
        const uint64_t before = stream::PUBLISHED;
        stream::WANT_FRAMES = true;
        stream::set_active_source(0);
        std::jthread reader([&](std::stop_token stop) { stream::decode_from(host, port, 0, channel, stop); });
        // The first picture waits for the stream's first IDR: count from there.
        while (stream::PUBLISHED == before) {
            while (channel->try_recv()) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const uint64_t p0 = stream::PUBLISHED, d0 = stream::DECODED;
        const auto t0 = Clock::now();
        while (seconds_since(t0) < 5) {
            while (channel->try_recv()) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(8));
        }
        const double secs = seconds_since(t0);
        published += double(stream::PUBLISHED - p0);
        decoded += double(stream::DECODED - d0);
        wall += secs;
        state.SetIterationTime(secs);
        reader.request_stop();
    }
    stream::WANT_FRAMES = false;
    state.counters["source_fps"] = decoded / wall;
    state.counters["fps"] = published / wall;
}
BENCHMARK(BM_PublishedRate)->Args({1080, 2400})->Args({720, 1280})->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

namespace {

// The publishing step alone: a picture (two alternating, so each is a
// change) scaled, tested, converted and handed over.
void BM_PublishStep(benchmark::State& state) {
    const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
    std::vector<uint8_t> a(size_t(w) * h * 3 / 2), b(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = uint8_t(i * 7 % 251);
        b[i] = uint8_t(i * 13 % 241);
    }
    auto yuv = [&](const std::vector<uint8_t>& p) {
        stream::Yuv y;
        y.width = w;
        y.height = h;
        y.planes[0] = p.data();
        y.planes[1] = p.data() + size_t(w) * h;
        y.planes[2] = y.planes[1] + size_t(w) * h / 4;
        y.strides[0] = int(w);
        y.strides[1] = y.strides[2] = int(w / 2);
        return y;
    };
    auto channel = std::make_shared<stream::Channel<stream::Frame>>(stream::CHANNEL_CAPACITY);
    stream::Publisher publisher(channel, std::chrono::milliseconds(0));
    int64_t n = 0;
    for (auto _ : state) {
        publisher.offer(yuv(n++ % 2 ? a : b), Clock::now());
        while (channel->try_recv()) {
        }
    }
}
BENCHMARK(BM_PublishStep)->Args({1080, 2400})->Args({1280, 720})->Unit(benchmark::kMicrosecond);

}  // namespace
