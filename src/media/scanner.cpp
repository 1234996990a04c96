#include "media/scanner.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "link/adb.hpp"

namespace scanner {

namespace {

// A decimal count with an optional leading "+"; 0 for anything else.
uint64_t read_count(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return 0;
    return v;
}

}  // namespace

std::string open_camera(const std::string& serial, std::optional<int32_t> display) {
    std::string command = display ? fmt::format("am start --display {:d} -a android.media.action.STILL_IMAGE_CAMERA",
                                                *display)
                                  : "am start -a android.media.action.STILL_IMAGE_CAMERA";
    return adb::adb(serial, {"shell", command});
}

std::vector<Photo> parse_rows(std::string_view text, size_t most) {
    std::vector<Photo> rows;
    for (size_t from = 0; from < text.size() && rows.size() < most;) {
        const size_t nl = text.find('\n', from);
        auto line = adb::trim(text.substr(from, nl == std::string_view::npos ? nl : nl - from));
        from = nl == std::string_view::npos ? text.size() : nl + 1;
        if (!line.starts_with("Row: ")) continue;
        auto rest = line.substr(5);
        auto at = rest.find("_data=");
        if (at == std::string_view::npos) continue;
        auto value = rest.substr(at + 6);
        Photo p;
        auto split = value.rfind(", date_added=");
        if (split != std::string_view::npos) {
            p.path = std::string(adb::trim(value.substr(0, split)));
            p.date_added = read_count(adb::trim(value.substr(split + 13)));
        } else {
            p.path = std::string(adb::trim(value));
        }
        if (!p.path.empty()) rows.push_back(std::move(p));
    }
    return rows;
}

std::optional<Photo> newest(const std::string& serial) {
    auto rows = parse_rows(adb::adb(serial, {"shell",
                                              "content query --uri content://media/external/images/media "
                                              "--projection _data:date_added --sort 'date_added DESC'"},
                                             adb::LISTING_MOST),
                           1);
    if (rows.empty()) return std::nullopt;
    return rows.front();
}

std::filesystem::path scan_dir() {
    const char* home = std::getenv("HOME");
    auto dir = std::filesystem::path(home ? home : "") / "Pictures/android-vorn/scans";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir;
}

std::string scan_name(const Photo& photo) {
    auto slash = photo.path.rfind('/');
    std::string name = slash == std::string::npos ? photo.path : photo.path.substr(slash + 1);
    if (name.empty()) name = "scan.jpg";
    return photo.date_added ? fmt::format("{}-{}", photo.date_added, name) : name;
}

std::optional<std::filesystem::path> grab(const std::string& serial, const Photo& photo) {
    auto local = scan_dir() / scan_name(photo);
    adb::adb(serial, {"pull", photo.path, adb::local_operand(local.string())});
    std::error_code ec;
    if (!std::filesystem::is_regular_file(local, ec)) return std::nullopt;
    return local;
}

std::optional<int> exif_orientation(std::string_view j) {
    auto u8 = [&](size_t i) { return uint8_t(j[i]); };
    if (j.size() < 4 || u8(0) != 0xFF || u8(1) != 0xD8) return std::nullopt;
    size_t at = 2;
    while (at + 4 <= j.size() && u8(at) == 0xFF) {
        uint8_t marker = u8(at + 1);
        size_t len = size_t(u8(at + 2)) << 8 | u8(at + 3);
        if (marker == 0xDA || len < 2 || at + 2 + len > j.size()) break;
        auto seg = j.substr(at + 4, len - 2);
        if (marker == 0xE1 && seg.size() >= 14 && seg.substr(0, 6) == std::string_view("Exif\0\0", 6)) {
            auto t = seg.substr(6);
            bool le = t[0] == 'I';
            auto r16 = [&](size_t i) -> uint32_t {
                return le ? uint8_t(t[i]) | uint8_t(t[i + 1]) << 8 : uint8_t(t[i]) << 8 | uint8_t(t[i + 1]);
            };
            auto r32 = [&](size_t i) -> uint32_t {
                return le ? r16(i) | r16(i + 2) << 16 : r16(i) << 16 | r16(i + 2);
            };
            uint32_t ifd = r32(4);
            if (ifd + 2 > t.size()) return std::nullopt;
            uint32_t count = r16(ifd);
            for (uint32_t e = 0; e < count; ++e) {
                size_t entry = ifd + 2 + size_t(e) * 12;
                if (entry + 12 > t.size()) return std::nullopt;
                if (r16(entry) == 0x0112) {
                    uint32_t v = r16(entry + 8);
                    if (v >= 1 && v <= 8) return int(v);
                    return std::nullopt;
                }
            }
            return std::nullopt;
        }
        at += 2 + len;
    }
    return std::nullopt;
}

shot::Picture orient(const shot::Picture& p, int o) {
    if (o < 2 || o > 8) return p;
    bool swap = o >= 5;
    shot::Picture out{swap ? p.height : p.width, swap ? p.width : p.height, {}};
    out.rgba.resize(p.rgba.size());
    uint32_t W = out.width, H = out.height;
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            // Where the upright pixel (x, y) comes from in the stored picture.
            uint32_t sx = x, sy = y;
            switch (o) {
                case 2: sx = W - 1 - x; break;
                case 3: sx = W - 1 - x; sy = H - 1 - y; break;
                case 4: sy = H - 1 - y; break;
                case 5: sx = y; sy = x; break;
                case 6: sx = y; sy = W - 1 - x; break;
                case 7: sx = H - 1 - y; sy = W - 1 - x; break;
                case 8: sx = H - 1 - y; sy = x; break;
            }
            std::memcpy(&out.rgba[(size_t(y) * W + x) * 4], &p.rgba[(size_t(sy) * p.width + sx) * 4], 4);
        }
    return out;
}

Result<shot::Picture> load_oriented(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("读不了这个文件");
    std::ostringstream bytes;
    bytes << in.rdbuf();
    auto data = bytes.str();
    auto picture = shot::decode_or_why(data, picture::PICTURE_PIXELS, picture::SCREEN_SIDE);
    if (!picture) return fail(picture.error());
    auto o = exif_orientation(data);
    if (o) return orient(picture.value(), *o);
    return std::move(picture.value());
}

}  // namespace scanner
