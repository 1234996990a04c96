#include "picture.hpp"
#include "stamp.hpp"

#include <zlib.h>

#include <algorithm>
#include <cmath>

#include "phone.hpp"

namespace picture {

Rgb colour_of(std::string_view name) {
    auto h = phone::fnv1a(name);
    // Keep the colours away from black and white so the digits stay readable.
    return {uint8_t(40 + (h & 0xff) % 160), uint8_t(40 + (h >> 8 & 0xff) % 160), uint8_t(40 + (h >> 16 & 0xff) % 160)};
}

Image::Image(uint32_t w, uint32_t h, Rgb fill) : width(w), height(h), rgb(size_t(w) * h * 3) {
    for (size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = fill.r;
        rgb[i + 1] = fill.g;
        rgb[i + 2] = fill.b;
    }
}

void Image::rect(int x, int y, int w, int h, Rgb c) {
    int x0 = std::max(x, 0), y0 = std::max(y, 0);
    int x1 = std::min<int>(x + w, int(width)), y1 = std::min<int>(y + h, int(height));
    for (int yy = y0; yy < y1; ++yy)
        for (int xx = x0; xx < x1; ++xx) {
            auto* p = &rgb[(size_t(yy) * width + xx) * 3];
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
}

static void put32(std::string& out, uint32_t v) {
    out += char(v >> 24);
    out += char(v >> 16);
    out += char(v >> 8);
    out += char(v);
}

static void chunk(std::string& out, const char* type, std::string_view data) {
    put32(out, uint32_t(data.size()));
    std::string body(type, 4);
    body.append(data);
    out += body;
    put32(out, uint32_t(::crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

std::string png(const Image& image) {
    std::string raw;
    raw.reserve((size_t(image.width) * 3 + 1) * image.height);
    for (uint32_t y = 0; y < image.height; ++y) {
        raw += '\0';
        raw.append(reinterpret_cast<const char*>(&image.rgb[size_t(y) * image.width * 3]), size_t(image.width) * 3);
    }
    uLongf size = ::compressBound(uLong(raw.size()));
    std::string packed(size, '\0');
    ::compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                uLong(raw.size()), 1);
    packed.resize(size);

    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    put32(ihdr, image.width);
    put32(ihdr, image.height);
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
    chunk(out, "IHDR", ihdr);
    chunk(out, "IDAT", packed);
    chunk(out, "IEND", {});
    return out;
}

static uint32_t be(std::string_view s, size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | uint8_t(s[at + i]);
    return v;
}
static uint32_t le(std::string_view s, size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | uint8_t(s[at + i]);
    return v;
}

std::optional<Header> sniff(std::string_view s) {
    if (s.size() >= 24 && s.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8))
        return Header{"png", be(s, 16, 4), be(s, 20, 4)};
    if (s.size() >= 10 && (s.substr(0, 6) == "GIF87a" || s.substr(0, 6) == "GIF89a"))
        return Header{"gif", le(s, 6, 2), le(s, 8, 2)};
    if (s.size() >= 26 && s.substr(0, 2) == "BM") return Header{"bmp", le(s, 18, 4), uint32_t(std::abs(int32_t(le(s, 22, 4))))};
    if (s.size() >= 30 && s.substr(0, 4) == "RIFF" && s.substr(8, 4) == "WEBP") {
        auto kind = s.substr(12, 4);
        if (kind == "VP8X") return Header{"webp", le(s, 24, 3) + 1, le(s, 27, 3) + 1};
        if (kind == "VP8L") {
            uint32_t b = le(s, 21, 4);
            return Header{"webp", (b & 0x3fff) + 1, (b >> 14 & 0x3fff) + 1};
        }
        if (kind == "VP8 ") return Header{"webp", le(s, 26, 2) & 0x3fff, le(s, 28, 2) & 0x3fff};
    }
    if (s.size() >= 4 && uint8_t(s[0]) == 0xff && uint8_t(s[1]) == 0xd8) {
        // Walk the segments to the first start-of-frame marker.
        size_t i = 2;
        while (i + 9 < s.size()) {
            if (uint8_t(s[i]) != 0xff) return std::nullopt;
            uint8_t m = uint8_t(s[i + 1]);
            if (m == 0xff) { ++i; continue; }
            uint32_t len = be(s, i + 2, 2);
            bool sof = m >= 0xc0 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc;
            if (sof) return Header{"jpeg", be(s, i + 7, 2), be(s, i + 5, 2)};
            i += 2 + len;
        }
        return Header{"jpeg", 0, 0};
    }
    return std::nullopt;
}

std::pair<uint32_t, uint32_t> fit(uint32_t w, uint32_t h, uint32_t longest) {
    if (w == 0 || h == 0) return {longest, longest};
    double s = double(longest) / double(std::max(w, h));
    return {std::max<uint32_t>(1, uint32_t(std::lround(w * s))), std::max<uint32_t>(1, uint32_t(std::lround(h * s)))};
}

Frame::Frame(uint32_t width, uint32_t height) : w_(width & ~1u), h_(height & ~1u) {
    planes_[0].resize(size_t(w_) * h_);
    planes_[1].resize(size_t(w_ / 2) * (h_ / 2));
    planes_[2].resize(size_t(w_ / 2) * (h_ / 2));
}

void Frame::box(int x, int y, int w, int h, uint8_t yv, uint8_t uv, uint8_t vv) {
    int x0 = std::max(x, 0) & ~1, y0 = std::max(y, 0) & ~1;
    int x1 = std::min<int>(x + w, int(w_)) & ~1, y1 = std::min<int>(y + h, int(h_)) & ~1;
    if (x1 <= x0 || y1 <= y0) return;
    for (int yy = y0; yy < y1; ++yy) std::fill_n(&planes_[0][size_t(yy) * w_ + x0], x1 - x0, yv);
    for (int yy = y0 / 2; yy < y1 / 2; ++yy) {
        std::fill_n(&planes_[1][size_t(yy) * (w_ / 2) + x0 / 2], (x1 - x0) / 2, uv);
        std::fill_n(&planes_[2][size_t(yy) * (w_ / 2) + x0 / 2], (x1 - x0) / 2, vv);
    }
}

// 3x5 block digits, one bit per cell, rows top to bottom.
static const uint16_t DIGITS[10] = {0x7b6f, 0x2492, 0x73e7, 0x73cf, 0x5bc9, 0x79cf, 0x79ef, 0x7249, 0x7bef, 0x7bcf};

void Frame::paint(std::string_view app, uint64_t counter) {
    auto c = colour_of(app);
    auto yv = uint8_t(std::clamp(0.257 * c.r + 0.504 * c.g + 0.098 * c.b + 16, 0.0, 255.0));
    auto uv = uint8_t(std::clamp(-0.148 * c.r - 0.291 * c.g + 0.439 * c.b + 128, 0.0, 255.0));
    auto vv = uint8_t(std::clamp(0.439 * c.r - 0.368 * c.g - 0.071 * c.b + 128, 0.0, 255.0));
    box(0, 0, int(w_), int(h_), yv, uv, vv);

    int cell = std::max<int>(2, int(std::min(w_, h_) / 60)) & ~1;
    auto digits = std::to_string(counter);
    int x = cell * 2;
    for (char d : digits) {
        uint16_t bits = DIGITS[d - '0'];
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < 3; ++col)
                if (bits >> (14 - (row * 3 + col)) & 1) box(x + col * cell, cell * 2 + row * cell, cell, cell, 235, 128, 128);
        x += cell * 4;
    }
    int side = std::max<int>(8, int(std::min(w_, h_) / 8)) & ~1;
    int span = std::max<int>(1, int(w_) - side);
    int pos = int((counter * 8) % uint64_t(span));
    box(pos, int(h_) / 2 - side / 2, side, side, 235, 128, 128);
}

void Frame::stamp(uint32_t ms) {
    for (int bit = 0; bit < capture_stamp::BITS; ++bit) {
        const bool one = ms >> (capture_stamp::BITS - 1 - bit) & 1;
        for (int row = 0; row < 2; ++row) {
            const auto c = capture_stamp::cell(bit, row);
            const uint8_t y = one != (row == 1) ? 235 : 16;
            box(int(c.x * w_), int(c.y * h_), int(c.width * w_ + 0.5), int(c.height * h_ + 0.5), y, 128, 128);
        }
    }
}

}  // namespace picture
