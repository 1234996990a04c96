// H.264 bytes to an RGBA frame: start-code cutting, decoding, conversion and
// box scaling, at 720p and 1080p, on a stream made here with openh264.

#include <benchmark/benchmark.h>
#include <wels/codec_api.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "streams/stream.hpp"

namespace {

// A moving pattern encoded as an Annex-B stream: one IDR, then P pictures.
std::vector<uint8_t> encode_stream(int w, int h, int pictures) {
    ISVCEncoder* enc = nullptr;
    WelsCreateSVCEncoder(&enc);
    int quiet = WELS_LOG_QUIET;
    enc->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
    SEncParamBase p{};
    p.iUsageType = CAMERA_VIDEO_REAL_TIME;
    p.iPicWidth = w;
    p.iPicHeight = h;
    p.iTargetBitrate = 8'000'000;
    p.iRCMode = RC_BITRATE_MODE;
    p.fMaxFrameRate = 30;
    enc->Initialize(&p);
    std::vector<uint8_t> yuv(size_t(w) * h * 3 / 2);
    std::vector<uint8_t> out;
    for (int n = 0; n < pictures; ++n) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) yuv[size_t(y) * w + x] = uint8_t((x + y + n * 7) ^ (x / 32 * 16));
        std::memset(yuv.data() + size_t(w) * h, 128 + n % 32, size_t(w) * h / 2);
        SSourcePicture src{};
        src.iColorFormat = videoFormatI420;
        src.iPicWidth = w;
        src.iPicHeight = h;
        src.iStride[0] = w;
        src.iStride[1] = src.iStride[2] = w / 2;
        src.pData[0] = yuv.data();
        src.pData[1] = yuv.data() + size_t(w) * h;
        src.pData[2] = src.pData[1] + size_t(w) * h / 4;
        src.uiTimeStamp = n * 33;
        SFrameBSInfo info{};
        enc->EncodeFrame(&src, &info);
        for (int l = 0; l < info.iLayerNum; ++l) {
            const auto& layer = info.sLayerInfo[l];
            size_t len = 0;
            for (int k = 0; k < layer.iNalCount; ++k) len += size_t(layer.pNalLengthInByte[k]);
            out.insert(out.end(), layer.pBsBuf, layer.pBsBuf + len);
        }
    }
    enc->Uninitialize();
    WelsDestroySVCEncoder(enc);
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
