#include "media/ui/pictures.hpp"

#include <algorithm>
#include <cmath>

namespace mediaui {

namespace {

constexpr uint64_t FRAME_IDS = uint64_t(1) << 63;

}  // namespace

shot::Picture shrink_to(shot::Picture picture, uint32_t most) {
    auto out = picture::shrink({picture.width, picture.height, std::move(picture.rgba)}, most);
    return {out.width, out.height, std::move(out.rgba)};
}

Result<gui::ImageHandle> screen_picture(std::string_view bytes, uint32_t most_side) {
    auto picture = shot::decode_or_why(bytes, MOST_PIXELS, most_side);
    if (!picture) return fail(picture.error());
    return gui::ImageHandle::from_rgba(int(picture->width), int(picture->height), std::move(picture->rgba));
}

gui::ImageHandle frame_image(const video::Frame& frame) {
    return gui::ImageHandle{FRAME_IDS | frame.id, int(frame.width), int(frame.height), frame.rgba};
}

}  // namespace mediaui
