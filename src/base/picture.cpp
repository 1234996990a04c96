#include "base/picture.hpp"

#include <png.h>

#include "base/storage.hpp"

namespace picture {

namespace {

bool size_ok(uint32_t width, uint32_t height, size_t bytes) {
    return width != 0 && height != 0 && bytes / 4 / width >= height;
}

}  // namespace

std::optional<std::string> encode_png(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
    if (!size_ok(width, height, rgba.size())) return std::nullopt;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return std::nullopt;
    png_infop info = png_create_info_struct(png);
    std::string out;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return std::nullopt;
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), n);
        },
        nullptr);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Pictures go to the phone while the user waits: speed over the last few
    // per cent of size.
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(&rgba[size_t(y) * width * 4]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

Result<void> write_png(const std::filesystem::path& path, uint32_t width, uint32_t height,
                       const std::vector<uint8_t>& rgba) {
    if (!size_ok(width, height, rgba.size())) return fail("图片尺寸不对");
    auto png = encode_png(width, height, rgba);
    if (!png || !storage::replace_file(path, *png)) return fail("无法写入 " + path.string());
    return {};
}

}  // namespace picture
