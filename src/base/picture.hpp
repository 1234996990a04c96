#pragma once
// The one picture encoder: RGBA pixels (8 bits a channel, rows top to
// bottom, no padding between rows) as PNG, for screenshots, the pictures
// sent to the phone and the frames dumped while debugging. And the one
// decoder of pictures that come from outside (icons, album art, thumbnails,
// screenshots, photos): their size is read from the header first, so a
// small file that claims a huge picture is refused before anything of that
// size is allocated.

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
// dozen pixels; a screenshot, photo or album cover is a screen or a camera
// frame.
inline constexpr uint64_t ICON_PIXELS = 512 * 512;
inline constexpr uint64_t PICTURE_PIXELS = 8192 * 8192;

struct Decoded {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

// Width and height as the picture's header gives them, read the way the
// decoder reads them (PNG, JPEG, GIF, BMP, PSD, TGA, HDR, PNM); none for
// bytes the decoder does not know.
std::optional<std::pair<uint32_t, uint32_t>> header_size(std::string_view bytes);

// The picture as RGBA. One over `most_pixels` is refused from its header.
// Errors: "没有数据", "文件太大", "图片有 {}×{} 像素，太大了", or the decoder's
// reason.
Result<Decoded> decode(std::string_view bytes, uint64_t most_pixels);

// The PNG bytes; none for an empty size, fewer bytes than the size needs,
// or an encoder failure.
std::optional<std::string> encode_png(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba);

// The same into a file, replaced crash-safely. Errors: "图片尺寸不对",
// "无法写入 {}".
Result<void> write_png(const std::filesystem::path& path, uint32_t width, uint32_t height,
                       const std::vector<uint8_t>& rgba);

}  // namespace picture
