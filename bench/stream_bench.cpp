// H.264 bytes to an RGBA frame: start-code cutting, decoding, conversion and
// box scaling, at 720p and 1080p, on a stream made here with openh264.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "streams/stream.hpp"
#include "support/h264_writer.hpp"

namespace {

// A moving pattern encoded as an Annex-B stream: one IDR, then P pictures.
std::vector<uint8_t> encode_stream(int w, int h, int pictures) {
    simtest::H264Writer writer(w, h, 8'000'000);
    std::vector<uint8_t> yuv(size_t(w) * h * 3 / 2);
    std::vector<uint8_t> out;
    for (int n = 0; n < pictures; ++n) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) yuv[size_t(y) * w + x] = uint8_t((x + y + n * 7) ^ (x / 32 * 16));
        std::memset(yuv.data() + size_t(w) * h, 128 + n % 32, size_t(w) * h / 2);
        auto unit = writer.picture(yuv);
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

// Each iteration takes the whole stream from bytes to published frames.
void BM_BytesToFrames(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1)), pictures = 30;
    const auto bytes = encode_stream(w, h, pictures);
    int64_t frames = 0;
    for (auto _ : state) {
        stream::Decoder decoder;
        std::vector<uint8_t> pending;
        std::vector<uint8_t> rgba;
        // 256 KiB reads, as from the socket.
        for (size_t at = 0; at < bytes.size(); at += 256 * 1024) {
            pending.insert(pending.end(), bytes.begin() + long(at),
                           bytes.begin() + long(std::min(bytes.size(), at + 256 * 1024)));
            for (const auto& unit : stream::split_access_units(pending)) {
                uint32_t pw = 0, ph = 0;
                if (!decoder.decode_rgba(unit.data(), unit.size(), pw, ph, rgba) || pw == 0) continue;
                auto [ow, oh] = stream::bounded_size(pw, ph);
                benchmark::DoNotOptimize(stream::box_rgba(rgba, pw, ph, ow, oh));
                ++frames;
            }
        }
    }
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BytesToFrames)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

// The box scaling alone, 1080 x 2400 down to 474 x 1054.
void BM_BoxScale(benchmark::State& state) {
    std::vector<uint8_t> rgba(size_t(1080) * 2400 * 4, 77);
    for (auto _ : state) benchmark::DoNotOptimize(stream::box_rgba(rgba, 1080, 2400, 474, 1054));
}
BENCHMARK(BM_BoxScale)->Unit(benchmark::kMillisecond);

}  // namespace
