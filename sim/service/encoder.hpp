#pragma once
// The H.264 encoder of the simulated phone: the service's display streams
// and the simulated companion app's camera use the same one.

#include <wels/codec_api.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "picture.hpp"

namespace video {

// One openh264 encoder; each call gives one access unit in Annex-B form.
class Encoder {
public:
    Encoder(uint32_t w, uint32_t h, uint32_t fps, uint32_t bitrate) {
        if (WelsCreateSVCEncoder(&enc_) != 0 || !enc_) { enc_ = nullptr; return; }
        int quiet = WELS_LOG_QUIET;
        enc_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
        SEncParamExt p;
        enc_->GetDefaultParams(&p);
        // The screen-content tools cost twice the CPU for these plain pictures.
        p.iUsageType = CAMERA_VIDEO_REAL_TIME;
        p.iPicWidth = int(w);
        p.iPicHeight = int(h);
        p.fMaxFrameRate = float(fps);
        p.iTargetBitrate = int(std::min<uint32_t>(bitrate, 50'000'000));
        p.iRCMode = RC_BITRATE_MODE;
        p.bEnableFrameSkip = false;
        p.iSpatialLayerNum = 1;
        p.iTemporalLayerNum = 1;
        p.iMultipleThreadIdc = 1;
        p.uiIntraPeriod = fps * 4;
        p.eSpsPpsIdStrategy = CONSTANT_ID;
        p.iComplexityMode = LOW_COMPLEXITY;
        p.bEnableAdaptiveQuant = false;
        p.bEnableBackgroundDetection = false;
        p.bEnableSceneChangeDetect = false;
        p.bEnableDenoise = false;
        p.bEnableLongTermReference = false;
        auto& layer = p.sSpatialLayers[0];
        layer.iVideoWidth = int(w);
        layer.iVideoHeight = int(h);
        layer.fFrameRate = float(fps);
        layer.iSpatialBitrate = p.iTargetBitrate;
        layer.iMaxSpatialBitrate = p.iTargetBitrate;
        layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
        if (enc_->InitializeExt(&p) != 0) {
            WelsDestroySVCEncoder(enc_);
            enc_ = nullptr;
            return;
        }
        int format = videoFormatI420;
        enc_->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    }
    ~Encoder() {
        if (enc_) {
            enc_->Uninitialize();
            WelsDestroySVCEncoder(enc_);
        }
    }
    bool ok() const { return enc_ != nullptr; }
    void force_idr() { enc_->ForceIntraFrame(true); }

    // The access unit and whether it is an IDR picture.
    std::pair<std::string, bool> encode(picture::Frame& f, uint64_t ms) {
        SSourcePicture pic{};
        pic.iColorFormat = videoFormatI420;
        pic.iPicWidth = int(f.width());
        pic.iPicHeight = int(f.height());
        for (int i = 0; i < 3; ++i) {
            pic.iStride[i] = f.stride(i);
            pic.pData[i] = f.plane(i);
        }
        pic.uiTimeStamp = static_cast<long long>(ms);
        SFrameBSInfo info{};
        if (enc_->EncodeFrame(&pic, &info) != cmResultSuccess || info.eFrameType == videoFrameTypeSkip) return {};
        std::string out;
        for (int l = 0; l < info.iLayerNum; ++l) {
            auto& layer = info.sLayerInfo[l];
            size_t len = 0;
            for (int n = 0; n < layer.iNalCount; ++n) len += size_t(layer.pNalLengthInByte[n]);
            out.append(reinterpret_cast<const char*>(layer.pBsBuf), len);
        }
        return {out, info.eFrameType == videoFrameTypeIDR};
    }

private:
    ISVCEncoder* enc_ = nullptr;
};

}  // namespace video
