#pragma once
// PNG files built byte by byte, with any header and any image data: the
// pictures a hostile phone sends. Among them the inflate bomb, a picture of
// one pixel whose data unpacks to a gigabyte of zeros in a file of about a
// megabyte, made here piece by piece rather than kept as a file.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace png_bytes {

inline std::string be32(uint32_t n) { return {char(n >> 24), char(n >> 16), char(n >> 8), char(n)}; }

inline std::string chunk(std::string_view type, std::string_view data) {
    std::string out = be32(uint32_t(data.size()));
    out += type;
    out += data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + 4), uInt(out.size() - 4));
    return out + be32(uint32_t(crc));
}

// The zlib stream of `rows` followed by `zeros` zero bytes, deflated a
// piece at a time (the zeros are never held whole); with `raw`, the bare
// deflate stream without the zlib header and checksum.
inline std::string deflated(std::string_view rows, uint64_t zeros, bool raw = false) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, raw ? -15 : 15, 8, Z_DEFAULT_STRATEGY);
    std::string out;
    const std::string block(1 << 20, '\0');
    unsigned char buffer[1 << 16];
    auto pour = [&](std::string_view in, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = uInt(in.size());
        do {
            z.next_out = buffer;
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            out.append(reinterpret_cast<char*>(buffer), sizeof buffer - z.avail_out);
        } while (z.avail_out == 0 || z.avail_in > 0);
    };
    pour(rows, Z_NO_FLUSH);
    for (uint64_t left = zeros; left > 0;) {
        const size_t n = size_t(std::min<uint64_t>(left, block.size()));
        pour(std::string_view(block).substr(0, n), Z_NO_FLUSH);
        left -= n;
    }
    pour({}, Z_FINISH);
    deflateEnd(&z);
    return out;
}

// A PNG of this header (bit depth, colour type, interlace) whose image data
// is `rows` and then `zeros` zero bytes, in IDAT chunks of `piece` bytes.
inline std::string with(uint32_t width, uint32_t height, char depth, char color, char interlace, std::string_view rows,
                        uint64_t zeros = 0, size_t piece = 1 << 20) {
    std::string out = "\x89PNG\r\n\x1a\n";
    out += chunk("IHDR", be32(width) + be32(height) + depth + color + std::string("\0\0", 2) + interlace);
    const std::string data = deflated(rows, zeros);
    for (size_t at = 0; at < data.size(); at += piece) out += chunk("IDAT", std::string_view(data).substr(at, piece));
    return out + chunk("IEND", "");
}

// One grey pixel (its row: a filter byte and the pixel) and then `zeros`
// zero bytes of image data more than the picture has rows for.
inline std::string bomb(uint64_t zeros) { return with(1, 1, 8, 0, 0, std::string("\0\x80", 2), zeros); }

// The chunks of a PNG, signature left out, each whole (length, type, data, CRC).
inline std::vector<std::string> chunks_of(std::string_view png) {
    std::vector<std::string> out;
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t n = 12 + (size_t(uint8_t(png[at])) << 24 | size_t(uint8_t(png[at + 1])) << 16 |
                               size_t(uint8_t(png[at + 2])) << 8 | uint8_t(png[at + 3]));
        out.emplace_back(png.substr(at, n));
        at += n;
    }
    return out;
}

// The PNG with `extra` placed before its chunk number `index` (0: before
// IHDR; the chunk count: after IEND).
inline std::string with_chunk_at(std::string_view png, size_t index, std::string_view extra) {
    std::string out(png.substr(0, 8));
    const auto all = chunks_of(png);
    for (size_t i = 0; i <= all.size(); ++i) {
        if (i == index) out += extra;
        if (i < all.size()) out += all[i];
    }
    return out;
}

// A picture of 256 x 256 RGBA in the layout of a `CgBI` PNG, whose image
// data is a bare deflate stream that unpacks to `zeros` zero bytes, its
// `CgBI` chunk before chunk number `index` (0: before IHDR). The stream
// opens with two stored blocks laid out so that whoever reads it two bytes
// in, as if those were a zlib header, finds a short stream that ends well
// within the picture's rows; read from its first byte it goes on to the
// zeros.
inline std::string cgbi_bomb(uint64_t zeros, size_t index) {
    std::string data("\0\x03\0\xfc\xff\x03\0X", 8);  // 3 stored bytes; two bytes in: 65532
    std::string filler(65535, '\0');
    filler.replace(65526, 5, std::string("\x01\0\0\xff\xff", 5));  // two bytes in: the last, empty block
    data += std::string("\0\xff\xff\0\0", 5) + filler;
    data += deflated("", zeros, true);
    std::string out = "\x89PNG\r\n\x1a\n";
    out += chunk("IHDR", be32(256) + be32(256) + std::string("\x08\x06\0\0\0", 5));
    for (size_t at = 0; at < data.size(); at += 1 << 18) out += chunk("IDAT", std::string_view(data).substr(at, 1 << 18));
    out += chunk("IEND", "");
    return with_chunk_at(out, index, chunk("CgBI", std::string("\x50\0\x20\x06", 4)));
}

}  // namespace png_bytes
