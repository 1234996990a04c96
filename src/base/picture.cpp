#include "base/picture.hpp"

#include <png.h>
#include <zlib.h>

#include <fmt/format.h>

#include <algorithm>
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

uint32_t be32_at(std::string_view bytes, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// The bytes a PNG's image data unpacks to, from its header: each row of each
// pass (seven when interlaced) with its filter byte.
uint64_t png_unpacked(uint32_t width, uint32_t height, unsigned depth, unsigned color, bool interlaced) {
    const unsigned channels = color == 2 ? 3 : color == 4 ? 2 : color == 6 ? 4 : 1;
    auto pass = [&](uint64_t w, uint64_t h) { return w == 0 || h == 0 ? 0 : h * ((w * channels * depth + 7) / 8 + 1); };
    if (!interlaced) return pass(width, height);
    static constexpr unsigned X0[] = {0, 4, 0, 2, 0, 1, 0}, Y0[] = {0, 0, 4, 0, 2, 0, 1};
    static constexpr unsigned DX[] = {8, 8, 4, 4, 2, 2, 1}, DY[] = {8, 8, 8, 4, 4, 2, 2};
    uint64_t total = 0;
    for (int p = 0; p < 7; ++p)
        total += pass(width > X0[p] ? (uint64_t(width) - X0[p] + DX[p] - 1) / DX[p] : 0,
                      height > Y0[p] ? (uint64_t(height) - Y0[p] + DY[p] - 1) / DY[p] : 0);
    return total;
}

// A PNG's image data is inflated here once, into a small buffer and no
// further than its header allows, before the decoder (which grows its buffer
// as long as the data goes on) sees it: a file of a megabyte can unpack to
// gigabytes. The error for a picture whose data is longer than its rows or
// whose chunks claim more bytes than the file has; none for one that is not
// a PNG or keeps within them.
std::optional<std::string> png_overflows(std::string_view bytes) {
    if (!bytes.starts_with("\x89PNG\r\n\x1a\n")) return std::nullopt;
    uint64_t expected = 0;
    uint32_t width = 0, height = 0;
    bool headed = false, raw = false, ended = false;
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return "解不开图片";
    std::unique_ptr<z_stream, int (*)(z_stream*)> owner(&z, inflateEnd);
    // The zlib header, which the decoder reads itself, is skipped here.
    size_t header_left = 2;
    unsigned char scratch[16384];
    uint64_t out = 0;
    for (size_t at = 8; at + 8 <= bytes.size();) {
        const uint32_t length = be32_at(bytes, at);
        const std::string_view type = bytes.substr(at + 4, 4);
        // The decoder takes room for a chunk as its header claims it, before
        // it sees whether the file holds that much.
        if (length > bytes.size() - at - 8) return "图片数据不完整";
        std::string_view data = bytes.substr(at + 8, length);
        at += 12 + size_t(length);
        if (type == "CgBI") raw = true;  // data without the zlib header
        if (type == "IHDR" && !headed && data.size() >= 13) {
            headed = true;
            width = be32_at(data, 0);
            height = be32_at(data, 4);
            expected = png_unpacked(width, height, static_cast<unsigned char>(data[8]), static_cast<unsigned char>(data[9]),
                                    data[12] != 0);
            if (raw) header_left = 0;
        }
        if (type == "IEND") break;
        if (type != "IDAT" || !headed || ended) continue;
        // The decoder copies a first chunk of no bytes into no buffer at all.
        if (data.empty() && out == 0 && header_left == (raw ? 0 : 2)) return "图片数据坏了";
        const size_t skip = std::min(header_left, data.size());
        header_left -= skip;
        data.remove_prefix(skip);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = uInt(data.size());
        while (z.avail_in > 0) {
            z.next_out = scratch;
            z.avail_out = sizeof scratch;
            const int rc = inflate(&z, Z_NO_FLUSH);
            out += sizeof scratch - z.avail_out;
            if (out > expected) return fmt::format("图片有 {}×{} 像素，数据却比这些像素多", width, height);
            if (rc == Z_STREAM_END) {
                ended = true;  // the decoder reads no further
                break;
            }
            if (rc != Z_OK && rc != Z_BUF_ERROR) return "图片数据坏了";
            if (rc == Z_BUF_ERROR && z.avail_out != 0) break;
        }
    }
    return std::nullopt;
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
        if (be32_at(bytes, 16) != 0 && be32_at(bytes, 20) != 0) return std::pair{be32_at(bytes, 16), be32_at(bytes, 20)};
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
    if (auto why = png_overflows(bytes)) return fail(std::move(*why));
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
