#include "media/ui/pictures.hpp"

#include <algorithm>
#include <cmath>

namespace mediaui {

namespace {

constexpr uint64_t FRAME_IDS = uint64_t(1) << 63;

}  // namespace

shot::Picture shrink_to(shot::Picture picture, uint32_t most) {
    const uint32_t w = picture.width, h = picture.height;
    if (most == 0 || (w <= most && h <= most)) return picture;
    const double s = double(most) / double(std::max(w, h));
    const uint32_t dw = std::max<uint32_t>(1, uint32_t(std::lround(w * s)));
    const uint32_t dh = std::max<uint32_t>(1, uint32_t(std::lround(h * s)));
    shot::Picture out{dw, dh, std::vector<uint8_t>(size_t(dw) * dh * 4)};
    // Each output pixel is the average of the source pixels it covers.
    for (uint32_t y = 0; y < dh; ++y) {
        const uint32_t y0 = uint32_t(uint64_t(y) * h / dh), y1 = std::max(y0 + 1, uint32_t(uint64_t(y + 1) * h / dh));
        for (uint32_t x = 0; x < dw; ++x) {
            const uint32_t x0 = uint32_t(uint64_t(x) * w / dw),
                           x1 = std::max(x0 + 1, uint32_t(uint64_t(x + 1) * w / dw));
            uint64_t sum[4] = {0, 0, 0, 0};
            for (uint32_t sy = y0; sy < y1; ++sy) {
                const uint8_t* px = &picture.rgba[(size_t(sy) * w + x0) * 4];
                for (uint32_t sx = x0; sx < x1; ++sx, px += 4)
                    for (int c = 0; c < 4; ++c) sum[c] += px[c];
            }
            const uint64_t n = uint64_t(y1 - y0) * (x1 - x0);
            uint8_t* o = &out.rgba[(size_t(y) * dw + x) * 4];
            for (int c = 0; c < 4; ++c) o[c] = uint8_t((sum[c] + n / 2) / n);
        }
    }
    return out;
}

Result<gui::ImageHandle> screen_picture(std::string_view bytes, uint32_t most_side) {
    auto decoded = shot::decode_or_why(bytes, MOST_PIXELS);
    if (!decoded) return fail(decoded.error());
    auto picture = shrink_to(std::move(decoded.value()), most_side);
    return gui::ImageHandle::from_rgba(int(picture.width), int(picture.height), std::move(picture.rgba));
}

gui::ImageHandle frame_image(const video::Frame& frame) {
    return gui::ImageHandle{FRAME_IDS | frame.id, int(frame.width), int(frame.height), frame.rgba};
}

}  // namespace mediaui
