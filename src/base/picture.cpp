#include "base/picture.hpp"

#include <png.h>

#include <fmt/format.h>

#include <climits>
#include <memory>

#include "base/storage.hpp"

// The only copy of the decoder: static keeps its symbols in this file.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace picture {

namespace {

bool size_ok(uint32_t width, uint32_t height, size_t bytes) {
    return width != 0 && height != 0 && bytes / 4 / width >= height;
}

}  // namespace

std::optional<std::pair<uint32_t, uint32_t>> header_size(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > size_t(INT_MAX)) return std::nullopt;
    int w = 0, h = 0, channels = 0;
    if (stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()), &w, &h, &channels))
        return w > 0 && h > 0 ? std::optional(std::pair{uint32_t(w), uint32_t(h)}) : std::nullopt;
    // The decoder refuses a PNG of over 2^30 bytes from its header without
    // saying its size; the size is still what the refusal should tell.
    if (bytes.size() >= 24 && bytes.starts_with("\x89PNG\r\n\x1a\n") && bytes.substr(12, 4) == "IHDR") {
        auto be32 = [&](size_t at) {
            uint32_t v = 0;
            for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
            return v;
        };
        if (be32(16) != 0 && be32(20) != 0) return std::pair{be32(16), be32(20)};
    }
    return std::nullopt;
}

Result<Decoded> decode(std::string_view bytes, uint64_t most_pixels) {
    if (bytes.empty()) return fail("没有数据");
    if (bytes.size() > size_t(INT_MAX)) return fail("文件太大");
    // Nothing is decoded whose size is not known first.
    auto size = header_size(bytes);
    if (!size) {
        const char* why = stbi_failure_reason();
        return fail(why ? why : "unknown");
    }
    if (uint64_t(size->first) * size->second > most_pixels)
        return fail(fmt::format("图片有 {}×{} 像素，太大了", size->first, size->second));
    int w = 0, h = 0, channels = 0;
    unsigned char* pixels =
        stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()), &w, &h, &channels, 4);
    if (!pixels) {
        const char* why = stbi_failure_reason();
        return fail(why ? why : "unknown");
    }
    std::unique_ptr<unsigned char, void (*)(void*)> owner(pixels, stbi_image_free);
    if (w <= 0 || h <= 0) return fail("empty picture");
    if (uint64_t(w) * uint64_t(h) > most_pixels) return fail(fmt::format("图片有 {}×{} 像素，太大了", w, h));
    Decoded d{uint32_t(w), uint32_t(h), {}};
    d.rgba.assign(pixels, pixels + size_t(w) * size_t(h) * 4);
    return d;
}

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
