#pragma once
// The one picture encoder: RGBA pixels (8 bits a channel, rows top to
// bottom, no padding between rows) as PNG, for screenshots, the pictures
// sent to the phone and the frames dumped while debugging. And the one
// decoder of pictures that come from outside (icons, album art, thumbnails,
// screenshots, photos), in the formats a phone sends (PNG, JPEG, GIF, BMP):
// their size is read from the header first, so a small file that claims a
// huge picture is refused before anything of that size is allocated, and a
// decode holds little more than the picture it returns (PNG rows are
// unpacked and shrunk one at a time, JPEGs are decoded scaled down).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace picture {

// The most pixels a decoded picture may have. An app icon is drawn at a few
// dozen pixels; a screenshot is a phone's screen; a photo, page or album
// cover is a camera frame, decoded no larger than it is drawn.
inline constexpr uint64_t ICON_PIXELS = 512 * 512;
inline constexpr uint64_t SCREEN_PIXELS = 4096 * 4096;
inline constexpr uint64_t PICTURE_PIXELS = 8192 * 8192;
// The longest side of a phone's screen, and of what is shown on one.
inline constexpr uint32_t SCREEN_SIDE = 4096;
// A thumbnail larger than this is not a thumbnail; one larger than the box
// it is drawn in is shrunk to it as it is decoded.
inline constexpr uint64_t THUMB_PIXELS = 2048 * 2048;
inline constexpr uint32_t THUMB_SIDE = 256;

struct Decoded {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

// Width and height as the picture's header gives them (PNG, JPEG, GIF,
// BMP); none for bytes of any other kind.
std::optional<std::pair<uint32_t, uint32_t>> header_size(std::string_view bytes);

// The picture as RGBA. One over `most_pixels` is refused from its header.
// With `most_side` the picture comes back shrunk (aspect kept, each pixel
// the average of those it covers) so that neither side exceeds it, as
// `shrink` would make it, without the whole picture held first where the
// format allows. Errors: "没有数据", "文件太大", "不是手机发来的图片格式",
// "图片有 {}×{} 像素，太大了", "图片数据不完整", "图片有 {}×{} 像素，数据却比
// 这些像素多", or the decoder's reason.
Result<Decoded> decode(std::string_view bytes, uint64_t most_pixels, uint32_t most_side = 0);

// The size `decode` shrinks a picture to for `most_side`.
std::pair<uint32_t, uint32_t> shrunk_size(uint32_t width, uint32_t height, uint32_t most_side);
// The picture shrunk so neither side exceeds `most_side`; one that fits
// comes back as it is.
Decoded shrink(Decoded picture, uint32_t most_side);

// The PNG bytes; none for an empty size, fewer bytes than the size needs,
// or an encoder failure.
std::optional<std::string> encode_png(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba);

// The same into a file, replaced crash-safely. Errors: "图片尺寸不对",
// "无法写入 {}".
Result<void> write_png(const std::filesystem::path& path, uint32_t width, uint32_t height,
                       const std::vector<uint8_t>& rgba);

}  // namespace picture
