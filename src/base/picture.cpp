#include "base/picture.hpp"

#include <png.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <new>

#include "base/storage.hpp"

// The decoder of the GIF and BMP pictures: static keeps its symbols in this
// file, and the formats a phone never sends are not even compiled in.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace picture {

namespace {

// The GIF and BMP decoder holds its own copies of the picture (a GIF three
// of them) before ours: those formats are for small pictures only.
constexpr uint64_t COPIED_PIXELS = 1024 * 1024;
// The most pixels a picture may have when it has to be held whole before it
// is shrunk (interlaced PNG rows come in passes; a JPEG scaled by 1/8 may
// still be larger than its use).
constexpr uint64_t HELD_PIXELS = 1024 * 1024;
// The heap the JPEG decoder may take beside the picture for a file it must
// read whole before the first row (progressive, or one scan per colour).
constexpr uint64_t JPEG_SPARE_BYTES = 16 << 20;

bool size_ok(uint32_t width, uint32_t height, size_t bytes) {
    return width != 0 && height != 0 && bytes / 4 / width >= height;
}

uint32_t be32_at(std::string_view bytes, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

uint32_t be16_at(std::string_view bytes, size_t at) {
    return uint32_t(static_cast<unsigned char>(bytes[at])) << 8 | static_cast<unsigned char>(bytes[at + 1]);
}

uint32_t le16_at(std::string_view bytes, size_t at) {
    return uint32_t(static_cast<unsigned char>(bytes[at + 1])) << 8 | static_cast<unsigned char>(bytes[at]);
}

uint32_t le32_at(std::string_view bytes, size_t at) { return le16_at(bytes, at + 2) << 16 | le16_at(bytes, at); }

std::string too_large(uint32_t width, uint32_t height) { return fmt::format("图片有 {}×{} 像素，太大了", width, height); }

enum class Format { Other, Png, Jpeg, Gif, Bmp };

Format format_of(std::string_view bytes) {
    if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return Format::Png;
    if (bytes.starts_with("\xff\xd8\xff")) return Format::Jpeg;
    if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return Format::Gif;
    if (bytes.starts_with("BM")) return Format::Bmp;
    return Format::Other;
}

// ---- PNG --------------------------------------------------------------------------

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

// Image data without its zlib header (a `CgBI` chunk anywhere before the
// end) is refused, not guessed at; so is a chunk that claims more bytes than
// the file has. Only the chunks' headers are read.
std::optional<std::string> png_chunks_refused(std::string_view bytes) {
    for (size_t at = 8; at + 8 <= bytes.size();) {
        const uint32_t length = be32_at(bytes, at);
        const std::string_view type = bytes.substr(at + 4, 4);
        if (length > bytes.size() - at - 8) return "图片数据不完整";
        if (type == "CgBI") return "不支持 CgBI 格式的 PNG";
        if (type == "IEND") break;
        at += 12 + size_t(length);
    }
    return std::nullopt;
}

// A PNG's image data is inflated here once, into a small buffer and no
// further than its header allows, before anything of the picture's size is
// allocated: a file of a megabyte can unpack to gigabytes, and one of a few
// bytes can claim a picture of hundreds of megabytes it does not hold.
// The error for a picture whose data is longer or shorter than its rows;
// none for one that holds exactly them.
std::optional<std::string> png_unfit(std::string_view bytes) {
    uint64_t expected = 0, out = 0;
    uint32_t width = 0, height = 0;
    bool headed = false;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return "解不开图片";
    std::unique_ptr<z_stream, int (*)(z_stream*)> owner(&z, inflateEnd);
    unsigned char scratch[16384];
    for (size_t at = 8; at + 8 <= bytes.size();) {
        const uint32_t length = be32_at(bytes, at);
        const std::string_view type = bytes.substr(at + 4, 4);
        if (length > bytes.size() - at - 8) return "图片数据不完整";
        const std::string_view data = bytes.substr(at + 8, length);
        at += 12 + size_t(length);
        if (type == "IHDR" && !headed && data.size() >= 13) {
            headed = true;
            width = be32_at(data, 0);
            height = be32_at(data, 4);
            expected = png_unpacked(width, height, static_cast<unsigned char>(data[8]), static_cast<unsigned char>(data[9]),
                                    data[12] != 0);
        }
        if (type == "IEND") break;
        if (type != "IDAT" || !headed) continue;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = uInt(data.size());
        while (z.avail_in > 0) {
            z.next_out = scratch;
            z.avail_out = sizeof scratch;
            const int rc = inflate(&z, Z_NO_FLUSH);
            out += sizeof scratch - z.avail_out;
            if (out > expected) return fmt::format("图片有 {}×{} 像素，数据却比这些像素多", width, height);
            if (rc == Z_STREAM_END) break;
            if (rc != Z_OK && rc != Z_BUF_ERROR) return "图片数据坏了";
            if (rc == Z_BUF_ERROR && z.avail_out != 0) break;
        }
    }
    if (!headed) return "图片数据坏了";
    if (out < expected) return "图片数据不完整";
    return std::nullopt;
}

// Rows of a picture added one at a time, shrunk as `shrink` shrinks the
// whole: each source row and column belongs to exactly one output row and
// column, so only one output row of sums is held.
class RowShrinker {
public:
    RowShrinker(uint32_t width, uint32_t height, uint32_t out_width, uint32_t out_height)
        : w_(width), h_(height), dw_(out_width), dh_(out_height), column_(width), sums_(size_t(out_width) * 4) {
        for (uint32_t x = 0, ox = 0; x < width; ++x) {
            while (ox + 1 < dw_ && x >= start(ox + 1, w_, dw_)) ++ox;
            column_[x] = ox;
        }
        out.width = dw_;
        out.height = dh_;
        out.rgba.resize(size_t(dw_) * dh_ * 4);
    }

    void add(const uint8_t* row) {
        for (uint32_t x = 0; x < w_; ++x)
            for (int c = 0; c < 4; ++c) sums_[size_t(column_[x]) * 4 + c] += row[size_t(x) * 4 + c];
        ++rows_in_;
        ++y_;
        if (oy_ + 1 == dh_ ? y_ == h_ : y_ == start(oy_ + 1, h_, dh_)) flush();
    }

    Decoded out;

private:
    static uint32_t start(uint32_t o, uint32_t from, uint32_t to) { return uint32_t(uint64_t(o) * from / to); }

    void flush() {
        uint8_t* o = &out.rgba[size_t(oy_) * dw_ * 4];
        for (uint32_t ox = 0; ox < dw_; ++ox) {
            const uint32_t x0 = start(ox, w_, dw_), x1 = ox + 1 == dw_ ? w_ : start(ox + 1, w_, dw_);
            const uint64_t n = uint64_t(rows_in_) * (x1 - x0);
            for (int c = 0; c < 4; ++c) {
                uint64_t& sum = sums_[size_t(ox) * 4 + c];
                o[size_t(ox) * 4 + c] = uint8_t((sum + n / 2) / n);
                sum = 0;
            }
        }
        rows_in_ = 0;
        ++oy_;
    }

    uint32_t w_, h_, dw_, dh_;
    std::vector<uint32_t> column_;
    std::vector<uint64_t> sums_;
    uint32_t y_ = 0, oy_ = 0, rows_in_ = 0;
};

struct PngSource {
    std::string_view bytes;
    size_t at = 0;
    std::string why;
};

void png_failed(png_structp png, png_const_charp message) {
    auto* source = static_cast<PngSource*>(png_get_error_ptr(png));
    if (source->why.empty()) source->why = message ? message : "图片数据坏了";
    png_longjmp(png, 1);
}

void png_warned(png_structp, png_const_charp) {}

void png_read_from(png_structp png, png_bytep into, png_size_t n) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (n > source->bytes.size() - source->at) png_error(png, "图片数据不完整");
    std::copy_n(source->bytes.data() + source->at, n, into);
    source->at += n;
}

// What lives across libpng's jump out of an error: made before the jump is
// set, changed only through this pointer.
struct PngWork {
    Decoded whole;
    std::unique_ptr<RowShrinker> shrinker;
    std::vector<uint8_t> row;
    std::vector<png_bytep> rows;
};

// 16-bit channels are cut to 8 bits and palettes, grey and transparency
// expanded by libpng row by row: the picture is the only thing of its size
// held, and a shrunk one is never held whole.
Result<Decoded> decode_png(std::string_view bytes, uint32_t width, uint32_t height, uint32_t most_side) {
    if (auto why = png_unfit(bytes)) return fail(std::move(*why));
    PngSource source{bytes, 0, {}};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, png_failed, png_warned);
    if (!png) return fail("解不开图片");
    png_infop info = png_create_info_struct(png);
    auto work = std::make_unique<PngWork>();
    PngWork* const w = work.get();
    const auto [dw, dh] = shrunk_size(width, height, most_side);
    const bool shrinking = dw != width || dh != height;
    // Interlaced rows come in passes: such a picture is held whole.
    const bool interlaced = bytes.size() > 28 && bytes[28] != 0;
    if (interlaced && shrinking && uint64_t(width) * height > HELD_PIXELS) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        return fail(too_large(width, height));
    }
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        return fail(source.why.empty() ? "图片数据坏了" : source.why);
    }
    png_set_read_fn(png, &source, png_read_from);
    // A phone's PNG with a wrong checksum still shows, as it always has.
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_set_chunk_malloc_max(png, 4 << 20);
    png_read_info(png, info);
    const int color = png_get_color_type(png, info);
    if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (color == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    png_set_strip_16(png);
    if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_image_width(png, info) != width || png_get_image_height(png, info) != height ||
        png_get_rowbytes(png, info) != size_t(width) * 4)
        png_error(png, "图片数据坏了");
    if (passes == 1 && shrinking) {
        w->shrinker = std::make_unique<RowShrinker>(width, height, dw, dh);
        w->row.resize(size_t(width) * 4);
        for (uint32_t y = 0; y < height; ++y) {
            png_read_row(png, w->row.data(), nullptr);
            w->shrinker->add(w->row.data());
        }
    } else {
        w->whole = {width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
        w->rows.resize(height);
        for (uint32_t y = 0; y < height; ++y) w->rows[y] = &w->whole.rgba[size_t(y) * width * 4];
        png_read_image(png, w->rows.data());
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (w->shrinker) return std::move(w->shrinker->out);
    return shrink(std::move(w->whole), most_side);
}

// ---- JPEG -------------------------------------------------------------------------

struct JpegFrame {
    uint32_t width = 0, height = 0;
    // The decoder keeps every coefficient of the picture before the first
    // row comes out: a progressive file, or one whose first scan lacks a
    // colour. What that costs.
    bool whole = false;
    uint64_t coefficient_bytes = 0;
    size_t scan_at = 0;  // where the first scan's data starts
};

// The frame header and the first scan's header, read the way libjpeg reads
// them; none before both are found.
std::optional<JpegFrame> jpeg_frame(std::string_view b) {
    JpegFrame f;
    bool framed = false, progressive = false;
    unsigned components = 0;
    for (size_t at = 2; at < b.size();) {
        while (at < b.size() && static_cast<unsigned char>(b[at]) != 0xFF) ++at;
        while (at < b.size() && static_cast<unsigned char>(b[at]) == 0xFF) ++at;
        if (at >= b.size()) break;
        const unsigned marker = static_cast<unsigned char>(b[at++]);
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (marker == 0xD9 || at + 2 > b.size()) break;
        const uint32_t length = be16_at(b, at);
        if (length < 2 || at + length > b.size()) break;
        const std::string_view seg = b.substr(at + 2, length - 2);
        at += length;
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (framed || seg.size() < 6) return std::nullopt;
            f.height = be16_at(seg, 1);
            f.width = be16_at(seg, 3);
            components = static_cast<unsigned char>(seg[5]);
            if (seg.size() < 6 + 3 * size_t(components) || components == 0) return std::nullopt;
            progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            unsigned hmax = 1, vmax = 1;
            for (unsigned c = 0; c < components; ++c) {
                const unsigned hv = static_cast<unsigned char>(seg[6 + 3 * c + 1]);
                hmax = std::max(hmax, hv >> 4);
                vmax = std::max(vmax, hv & 15u);
            }
            for (unsigned c = 0; c < components; ++c) {
                const unsigned hv = static_cast<unsigned char>(seg[6 + 3 * c + 1]);
                const uint64_t hs = std::max(1u, hv >> 4), vs = std::max(1u, hv & 15u);
                const uint64_t across = (uint64_t(f.width) * hs + hmax * 8 - 1) / (hmax * 8);
                const uint64_t down = (uint64_t(f.height) * vs + vmax * 8 - 1) / (vmax * 8);
                f.coefficient_bytes += (across + hs) * (down + vs) * 128;
            }
            framed = true;
        } else if (marker == 0xDA) {
            if (!framed || seg.empty()) return std::nullopt;
            f.whole = progressive || static_cast<unsigned char>(seg[0]) < components;
            f.scan_at = at;
            return f;
        }
    }
    return std::nullopt;
}

Result<Decoded> decode_jpeg(std::string_view bytes, const JpegFrame& frame, uint32_t most_side) {
    std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitDecompress(), tjDestroy);
    if (!tj) return fail("解不开图片");
    auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    int width = 0, height = 0, subsampling = 0, colours = 0;
    if (tjDecompressHeader3(tj.get(), data, (unsigned long)bytes.size(), &width, &height, &subsampling, &colours) != 0)
        return fail(tjGetErrorStr2(tj.get()));
    if (uint32_t(width) != frame.width || uint32_t(height) != frame.height) return fail("图片数据坏了");
    // A file cut short is refused, not shown half grey: the end marker
    // cannot stand inside scan data, where every 0xFF byte is followed by 0.
    if (bytes.find("\xff\xd9", frame.scan_at) == std::string_view::npos) return fail("图片数据不完整");
    // The largest of the decoder's own scales (1, 1/2, 1/4, 1/8) that fits
    // the use; what is left over is shrunk afterwards.
    tjscalingfactor scale{1, 1};
    const int longest = std::max(width, height);
    if (most_side != 0 && uint32_t(longest) > most_side) {
        for (int d : {2, 4, 8}) {
            scale = {1, d};
            if (uint32_t(TJSCALED(longest, scale)) <= most_side) break;
        }
    }
    const uint32_t sw = uint32_t(TJSCALED(width, scale)), sh = uint32_t(TJSCALED(height, scale));
    const auto [dw, dh] = shrunk_size(sw, sh, most_side);
    if ((dw != sw || dh != sh) && uint64_t(sw) * sh > HELD_PIXELS) return fail(too_large(frame.width, frame.height));
    if (frame.whole && frame.coefficient_bytes > uint64_t(dw) * dh * 2 + JPEG_SPARE_BYTES)
        return fail(too_large(frame.width, frame.height));
    Decoded out{sw, sh, std::vector<uint8_t>(size_t(sw) * sh * 4)};
    if (tjDecompress2(tj.get(), data, (unsigned long)bytes.size(), out.rgba.data(), int(sw), 0, int(sh), TJPF_RGBA,
                      TJFLAG_LIMITSCANS) != 0 &&
        tjGetErrorCode(tj.get()) != TJERR_WARNING)
        return fail(tjGetErrorStr2(tj.get()));
    return shrink(std::move(out), most_side);
}

// ---- GIF and BMP ------------------------------------------------------------------

// The bytes a BMP's rows take, from its header; none for a header the
// decoder does not read.
std::optional<uint64_t> bmp_rows_end(std::string_view b) {
    if (b.size() < 26) return std::nullopt;
    const uint32_t offset = le32_at(b, 10), header = le32_at(b, 14);
    uint64_t width = 0, height = 0, bits = 0, compression = 0;
    if (header == 12) {
        width = le16_at(b, 18);
        height = le16_at(b, 20);
        bits = le16_at(b, 24);
    } else {
        if (b.size() < 34) return std::nullopt;
        width = le32_at(b, 18);
        height = uint32_t(std::abs(int64_t(int32_t(le32_at(b, 22)))));
        bits = le16_at(b, 28);
        compression = le32_at(b, 30);
    }
    // Run-length rows are shorter; the decoder does not read them.
    if (compression == 1 || compression == 2) return std::nullopt;
    return uint64_t(offset) + height * ((width * bits + 31) / 32 * 4);
}

Result<Decoded> decode_copied(std::string_view bytes, Format format, uint32_t width, uint32_t height,
                              uint32_t most_side) {
    if (uint64_t(width) * height > COPIED_PIXELS) return fail(too_large(width, height));
    // The decoder reads missing rows as zeros: rows the file does not hold
    // are not made up.
    if (format == Format::Bmp) {
        const auto end = bmp_rows_end(bytes);
        if (!end) return fail("图片数据坏了");
        if (*end > bytes.size()) return fail("图片数据不完整");
    }
    int w = 0, h = 0, channels = 0;
    unsigned char* pixels =
        stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()), &w, &h, &channels, 4);
    if (!pixels) {
        const char* why = stbi_failure_reason();
        return fail(why ? why : "图片数据坏了");
    }
    std::unique_ptr<unsigned char, void (*)(void*)> owner(pixels, stbi_image_free);
    if (uint32_t(w) != width || uint32_t(h) != height) return fail("图片数据坏了");
    Decoded d{width, height, {}};
    d.rgba.assign(pixels, pixels + size_t(w) * size_t(h) * 4);
    return shrink(std::move(d), most_side);
}

}  // namespace

std::optional<std::pair<uint32_t, uint32_t>> header_size(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > size_t(INT_MAX)) return std::nullopt;
    std::pair<uint32_t, uint32_t> size{0, 0};
    switch (format_of(bytes)) {
    case Format::Png:
        if (bytes.size() >= 24 && bytes.substr(12, 4) == "IHDR") size = {be32_at(bytes, 16), be32_at(bytes, 20)};
        break;
    case Format::Jpeg:
        if (auto frame = jpeg_frame(bytes)) size = {frame->width, frame->height};
        break;
    case Format::Gif:
    case Format::Bmp: {
        int w = 0, h = 0, channels = 0;
        if (stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()), &w, &h, &channels))
            size = {uint32_t(std::max(w, 0)), uint32_t(std::max(h, 0))};
        break;
    }
    case Format::Other:
        break;
    }
    if (size.first == 0 || size.second == 0) return std::nullopt;
    return size;
}

std::pair<uint32_t, uint32_t> shrunk_size(uint32_t width, uint32_t height, uint32_t most_side) {
    if (most_side == 0 || (width <= most_side && height <= most_side)) return {width, height};
    const double s = double(most_side) / double(std::max(width, height));
    return {std::max<uint32_t>(1, uint32_t(std::lround(width * s))), std::max<uint32_t>(1, uint32_t(std::lround(height * s)))};
}

Decoded shrink(Decoded picture, uint32_t most_side) {
    const auto [dw, dh] = shrunk_size(picture.width, picture.height, most_side);
    if (dw == picture.width && dh == picture.height) return picture;
    RowShrinker rows(picture.width, picture.height, dw, dh);
    for (uint32_t y = 0; y < picture.height; ++y) rows.add(&picture.rgba[size_t(y) * picture.width * 4]);
    return std::move(rows.out);
}

Result<Decoded> decode(std::string_view bytes, uint64_t most_pixels, uint32_t most_side) {
    if (bytes.empty()) return fail("没有数据");
    if (bytes.size() > size_t(INT_MAX)) return fail("文件太大");
    const Format format = format_of(bytes);
    // HDR, PSD, TGA and the like never come from a phone: a decoder that
    // reads them is only a way in (a few bytes of HDR header cost a float
    // per channel of the whole picture).
    if (format == Format::Other) return fail("不是手机发来的图片格式");
    if (format == Format::Png)
        if (auto why = png_chunks_refused(bytes)) return fail(std::move(*why));
    // Nothing is decoded whose size is not known first.
    auto size = header_size(bytes);
    if (!size) return fail("图片数据坏了");
    const auto [width, height] = *size;
    if (uint64_t(width) * height > most_pixels) return fail(too_large(width, height));
    try {
        switch (format) {
        case Format::Png:
            return decode_png(bytes, width, height, most_side);
        case Format::Jpeg:
            return decode_jpeg(bytes, *jpeg_frame(bytes), most_side);
        default:
            return decode_copied(bytes, format, width, height, most_side);
        }
    } catch (const std::bad_alloc&) {
        return fail("内存不够，解不开这张图片");
    }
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
