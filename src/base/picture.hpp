#pragma once
// The one picture encoder: RGBA pixels (8 bits a channel, rows top to
// bottom, no padding between rows) as PNG, for screenshots, the pictures
// sent to the phone and the frames dumped while debugging.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace picture {

// The PNG bytes; none for an empty size, fewer bytes than the size needs,
// or an encoder failure.
std::optional<std::string> encode_png(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba);

// The same into a file, replaced crash-safely. Errors: "图片尺寸不对",
// "无法写入 {}".
Result<void> write_png(const std::filesystem::path& path, uint32_t width, uint32_t height,
                       const std::vector<uint8_t>& rgba);

}  // namespace picture
