#pragma once
// Media files made by the tests themselves: a PDF of numbered pages written
// byte by byte, and clips and sounds generated with ffmpeg from its own test
// sources (found on a PATH the test sets, never the caller's).

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/proc.hpp"
#include "media/shot.hpp"
#include "support/file_bytes.hpp"

namespace media_test {

// A PATH holding only the system folders where Debian puts ffmpeg, the
// poppler tools and the sound tools, so nothing else on the machine counts.
inline std::string system_path() { return "/usr/bin:/bin"; }

// A valid PDF with `pages` pages, each showing its number.
inline std::string make_pdf(int pages) {
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    auto object = [&](const std::string& body) {
        offsets.push_back(out.size());
        out += fmt::format("{} 0 obj\n{}\nendobj\n", offsets.size(), body);
    };
    const int font = 3 + 2 * pages;
    object("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", 3 + 2 * i);
    object(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
    for (int i = 0; i < pages; ++i) {
        object(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents {} 0 R "
                           "/Resources << /Font << /F1 {} 0 R >> >> >>",
                           4 + 2 * i, font));
        std::string stream = fmt::format("BT /F1 96 Tf 60 160 Td ({}) Tj ET", i + 1);
        object(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", stream.size(), stream));
    }
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const size_t xref = out.size();
    out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets.size() + 1);
    for (auto o : offsets) out += fmt::format("{:010} 00000 n \n", o);
    out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", offsets.size() + 1, xref);
    return out;
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_bytes(const std::filesystem::path& path) { return filebytes::read_whole(path); }

// A PNG of one colour.
inline std::string png_of(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = r;
        rgba[i + 1] = g;
        rgba[i + 2] = b;
        rgba[i + 3] = 255;
    }
    return shot::encode_png({w, h, rgba}).value();
}

// Runs ffmpeg from the system folders; its diagnostics when it fails.
inline proc::Output ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-y"});
    return proc::run(args, {.timeout = std::chrono::seconds(120), .env = {"PATH=" + system_path()}});
}

// A clip of `seconds` seconds: the moving test pattern in H.264 at the size
// and rate given and a 440 Hz tone in AAC.
inline proc::Output make_clip(const std::filesystem::path& path, int seconds, int width = 320, int height = 240,
                              int fps = 25) {
    std::filesystem::create_directories(path.parent_path());
    return ffmpeg({"-f", "lavfi", "-i", fmt::format("testsrc2=size={}x{}:rate={}:duration={}", width, height, fps, seconds),
                   "-f", "lavfi", "-i", fmt::format("sine=frequency=440:sample_rate=48000:duration={}", seconds),
                   "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
                   path.string()});
}

}  // namespace media_test
