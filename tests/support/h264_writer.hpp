#pragma once
// Pictures encoded with openh264 as an Annex-B stream, for tests and
// benchmarks of the stream path: one IDR picture, then P pictures.

#include <wels/codec_api.h>

#include <cstdint>
#include <vector>

namespace simtest {

class H264Writer {
public:
    H264Writer(int width, int height, int bitrate = 500'000) : width_(width), height_(height) {
        WelsCreateSVCEncoder(&enc_);
        if (!enc_) return;
        int quiet = WELS_LOG_QUIET;
        enc_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
        SEncParamBase p{};
        p.iUsageType = CAMERA_VIDEO_REAL_TIME;
        p.iPicWidth = width;
        p.iPicHeight = height;
        p.iTargetBitrate = bitrate;
        p.iRCMode = RC_BITRATE_MODE;
        p.fMaxFrameRate = 30;
        ok_ = enc_->Initialize(&p) == 0;
    }
    ~H264Writer() {
        if (!enc_) return;
        enc_->Uninitialize();
        WelsDestroySVCEncoder(enc_);
    }
    H264Writer(const H264Writer&) = delete;
    H264Writer& operator=(const H264Writer&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }

    // One access unit of an I420 picture (width x height luma, then the two
    // quarter-size chroma planes); empty when the encoder failed.
    std::vector<uint8_t> picture(const std::vector<uint8_t>& i420) {
        std::vector<uint8_t> out;
        if (!ok_ || i420.size() < size_t(width_) * height_ * 3 / 2) return out;
        SSourcePicture src{};
        src.iColorFormat = videoFormatI420;
        src.iPicWidth = width_;
        src.iPicHeight = height_;
        src.iStride[0] = width_;
        src.iStride[1] = src.iStride[2] = width_ / 2;
        src.pData[0] = const_cast<uint8_t*>(i420.data());
        src.pData[1] = src.pData[0] + size_t(width_) * height_;
        src.pData[2] = src.pData[1] + size_t(width_) * height_ / 4;
        src.uiTimeStamp = stamp_ += 33;
        SFrameBSInfo info{};
        if (enc_->EncodeFrame(&src, &info) != cmResultSuccess) return out;
        for (int l = 0; l < info.iLayerNum; ++l) {
            const auto& layer = info.sLayerInfo[l];
            size_t len = 0;
            for (int k = 0; k < layer.iNalCount; ++k) len += size_t(layer.pNalLengthInByte[k]);
            out.insert(out.end(), layer.pBsBuf, layer.pBsBuf + len);
        }
        return out;
    }

private:
    ISVCEncoder* enc_ = nullptr;
    int width_, height_;
    long long stamp_ = 0;
    bool ok_ = false;
};

}  // namespace simtest
