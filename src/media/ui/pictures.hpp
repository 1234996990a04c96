#pragma once
// Pictures made ready for the screen inside a job: decoded to RGBA and, when
// larger than the screen needs, shrunk with a box filter, so the GUI thread
// only uploads them. Video frames are drawn straight from the player's
// buffer, without a copy.

#include <cstdint>
#include <string_view>

#include "base/result.hpp"
#include "gui/element.hpp"
#include "media/shot.hpp"
#include "media/video.hpp"

namespace mediaui {

// Pictures above this many pixels are refused rather than decoded: reading
// them takes too long, even when they are shrunk as they are read.
inline constexpr uint64_t MOST_PIXELS = 100'000'000;

// Sides the decoded pictures are shrunk to at most, while they are decoded:
// viewer pages (a screen), the screenshot preview (a long screenshot is
// tall) and the album art.
inline constexpr uint32_t PAGE_SIDE = picture::SCREEN_SIDE;
inline constexpr uint32_t PREVIEW_SIDE = 16384;
inline constexpr uint32_t ART_SIDE = 256;

// The picture shrunk (aspect kept) so neither side exceeds `most`; a picture
// that fits comes back as it is.
shot::Picture shrink_to(shot::Picture picture, uint32_t most);

// Encoded bytes to a drawable image; the decoder's reason when it cannot.
Result<gui::ImageHandle> screen_picture(std::string_view bytes, uint32_t most_side);

// A frame of the media player as an image. Frame ids have their own half of
// the id space, so the toolkit uploads each frame once, however often the
// view is built.
gui::ImageHandle frame_image(const video::Frame& frame);

}  // namespace mediaui
