#include "media/shot.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "link/adb.hpp"
#include "base/config.hpp"
#include "base/helpers.hpp"
#include "base/picture.hpp"
#include "base/text.hpp"

namespace shot {

namespace {

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void debug_line(const std::string& text) {
    if (debugging()) fmt::print(stderr, "[shot] {}\n", text::escaped(text));
}

void make_dirs(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
}

unsigned distinct_levels(uint64_t sig) {
    uint16_t seen = 0;
    for (int i = 0; i < 16; ++i) seen |= uint16_t(1u << ((sig >> (i * 4)) & 0xF));
    return unsigned(__builtin_popcount(seen));
}

unsigned nibble_distance(uint64_t a, uint64_t b) {
    uint64_t x = a ^ b;
    unsigned n = 0;
    for (int i = 0; i < 16; ++i) n += ((x >> (i * 4)) & 0xF) != 0;
    return n;
}

}  // namespace

bool debugging() {
    if (std::getenv("VORN_DEBUG")) return true;
    return config::get().ui_debug;
}

std::optional<Picture> decode(std::string_view bytes, uint64_t most_pixels, uint32_t most_side) {
    auto p = decode_or_why(bytes, most_pixels, most_side);
    if (!p) return std::nullopt;
    return std::move(p.value());
}

Result<Picture> decode_or_why(std::string_view bytes, uint64_t most_pixels, uint32_t most_side) {
    auto d = picture::decode(bytes, most_pixels, most_side);
    if (!d) return fail(d.error());
    return Picture{d->width, d->height, std::move(d->rgba)};
}

std::optional<Picture> load(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return decode(bytes.str(), picture::PICTURE_PIXELS, picture::SCREEN_SIDE);
}

std::optional<std::string> encode_png(const Picture& picture) {
    if (picture.width == 0 || picture.height == 0 ||
        picture.rgba.size() != size_t(picture.width) * picture.height * 4)
        return std::nullopt;
    return picture::encode_png(picture.width, picture.height, picture.rgba);
}

std::optional<std::string> write(const Picture& picture, const std::filesystem::path& path) {
    auto ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (ext != ".png") return fmt::format("不支持的图片格式：{}", ext.empty() ? "（无扩展名）" : ext);
    auto png = encode_png(picture);
    if (!png) return std::string("编码失败");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return std::string(std::strerror(errno));
    out.write(png->data(), std::streamsize(png->size()));
    out.flush();
    if (!out) return std::string("写入失败");
    return std::nullopt;
}

std::optional<Picture> capture(const std::string& serial) {
    auto picture = capture_or_why(serial);
    if (!picture) return std::nullopt;
    return std::move(picture.value());
}

Result<Picture> capture_or_why(const std::string& serial) {
    auto bytes = adb::exec_out(serial, {"exec-out", "screencap", "-p"}, adb::PICTURE_MOST);
    if (bytes.size() < 64) return fail("手机没给回 PNG");
    return decode_or_why(bytes, picture::SCREEN_PIXELS);
}

std::optional<std::pair<uint32_t, uint32_t>> capture_size(const std::string& serial) {
    auto size = picture::header_size(adb::exec_out(serial, {"exec-out", "screencap", "-p"}, adb::PICTURE_MOST));
    if (!size || uint64_t(size->first) * size->second > picture::SCREEN_PIXELS) return std::nullopt;
    return size;
}

std::filesystem::path save_dir() {
    const char* home = std::getenv("HOME");
    std::filesystem::path dir = std::filesystem::path(home && is_utf8(home) ? home : "") / "Pictures/android-vorn";
    make_dirs(dir);
    return dir;
}

std::optional<std::filesystem::path> private_temp() {
    auto pattern = (std::filesystem::temp_directory_path() / "vorn-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return std::nullopt;
    return std::filesystem::path(pattern);
}

std::optional<std::filesystem::path> save(const Picture& picture, const std::string& file_name) {
    auto path = save_dir() / file_name;
    if (write(picture, path)) return std::nullopt;
    return path;
}

std::string scroll_command(uint32_t width, uint32_t height) {
    uint32_t x = width / 2;
    float y1 = 0.72f * float(height), y2 = 0.40f * float(height);
    return fmt::format("input swipe {:d} {:d} {:d} {:d} 420", x, uint64_t(std::lround(y1)), x,
                       uint64_t(std::lround(y2)));
}

void scroll(const std::string& serial, uint32_t width, uint32_t height) {
    adb::adb(serial, {"shell", scroll_command(width, height)});
    sleep_ms(650);
}

uint64_t row_signature(const Picture& page, uint32_t y) {
    uint32_t w = page.width;
    uint32_t u = std::max<uint32_t>(1, w - w / 24);
    const uint8_t* row = page.rgba.data() + size_t(y) * w * 4;
    uint64_t sig = 0;
    for (uint32_t s = 0; s < 16; ++s) {
        uint32_t x0 = s * u / 16, x1 = (s + 1) * u / 16;
        uint32_t nibble = 0;
        if (x0 < x1) {
            uint32_t sum = 0, n = 0;
            for (uint32_t x = x0; x < x1; x += 4) {
                const uint8_t* p = row + size_t(x) * 4;
                sum += (uint32_t(p[0]) + p[1] + p[2]) / 3;
                ++n;
            }
            nibble = (sum / n) / 16;
        }
        sig = (sig << 4) | nibble;
    }
    return sig;
}

std::optional<uint32_t> overlap_rows(const Picture& a, const Picture& b) {
    if (a.width != b.width || a.height != b.height) return std::nullopt;
    uint32_t h = a.height;
    uint32_t top = uint32_t(0.06f * float(h));
    uint32_t bottom = std::max(h - uint32_t(0.04f * float(h)), top + 1);
    if (bottom > h || bottom <= top) return std::nullopt;
    uint32_t n = bottom - top;
    if (n < 80) return std::nullopt;
    std::vector<uint64_t> sa(n), sb(n);
    for (uint32_t k = 0; k < n; ++k) {
        sa[k] = row_signature(a, top + k);
        sb[k] = row_signature(b, top + k);
    }
    if (sa == sb) return h;
    uint32_t keep = uint32_t(0.12f * float(h));
    std::optional<uint32_t> best;
    uint32_t best_matched = 0;
    for (uint32_t d = 1; d < n && d + keep <= h; ++d) {
        uint32_t compared = 0, matched = 0;
        for (uint32_t k = 0; d + k < n; k += 2) {
            uint64_t x = sb[k], y = sa[d + k];
            if (distinct_levels(x) == 1 || distinct_levels(y) == 1) continue;
            ++compared;
            if (nibble_distance(x, y) <= 2) ++matched;
        }
        if (compared < 40) break;
        bool acceptable = matched >= 30 && float(matched) / float(compared) >= 0.85f;
        if (acceptable && (!best || matched > best_matched)) {
            best = d;
            best_matched = matched;
        }
    }
    if (!best) return std::nullopt;
    return h - *best;
}

std::optional<Picture> compose(const std::vector<Picture>& pages, const std::vector<uint32_t>& overlaps) {
    if (pages.empty()) return std::nullopt;
    uint32_t w = pages[0].width, h = pages[0].height;
    for (auto& p : pages)
        if (p.width != w || p.height != h || p.rgba.size() != size_t(w) * h * 4) return std::nullopt;
    auto overlap_of = [&](size_t i) { return i - 1 < overlaps.size() ? std::min(h, overlaps[i - 1]) : 0u; };
    uint64_t total = h;
    for (size_t i = 1; i < pages.size(); ++i) total += h - overlap_of(i);
    if (total > UINT32_MAX) return std::nullopt;
    Picture out{w, uint32_t(total), {}};
    out.rgba.assign(size_t(w) * total * 4, 0);
    size_t row_bytes = size_t(w) * 4, at = 0;
    std::memcpy(out.rgba.data(), pages[0].rgba.data(), row_bytes * h);
    at = h;
    for (size_t i = 1; i < pages.size(); ++i) {
        uint32_t from = overlap_of(i);
        std::memcpy(out.rgba.data() + at * row_bytes, pages[i].rgba.data() + size_t(from) * row_bytes,
                    row_bytes * (h - from));
        at += h - from;
    }
    return out;
}

std::optional<Long> long_shot(const std::string& serial, uint32_t scrolls) {
    auto first = capture(serial);
    if (!first) return std::nullopt;
    uint32_t w = first->width, h = first->height;
    std::vector<Picture> pages{std::move(*first)};
    for (uint32_t i = 0; i < scrolls; ++i) {
        scroll(serial, w, h);
        auto page = capture(serial);
        if (!page || page->width != w || page->height != h) break;
        pages.push_back(std::move(*page));
    }
    if (pages.size() == 1) return Long{std::move(pages[0]), 1, 0};
    std::vector<uint32_t> overlaps;
    uint32_t unmatched = 0;
    for (size_t i = 1; i < pages.size(); ++i) {
        auto overlap = overlap_rows(pages[i - 1], pages[i]);
        if (!overlap) {
            sleep_ms(400);
            if (auto fresh = capture(serial); fresh && fresh->width == w && fresh->height == h) {
                overlap = overlap_rows(pages[i - 1], *fresh);
                if (overlap) pages[i] = std::move(*fresh);
            }
        }
        if (overlap) {
            overlaps.push_back(*overlap);
            debug_line(fmt::format("frame {}: overlap {} rows", i, *overlap));
        } else {
            overlaps.push_back(uint32_t(0.25f * float(h)));
            ++unmatched;
            debug_line(fmt::format("frame {}: no overlap found, assuming 25%", i));
        }
    }
    auto picture = compose(pages, overlaps);
    if (!picture) return std::nullopt;
    return Long{std::move(*picture), uint32_t(pages.size()), unmatched};
}

Taken take(const std::string& serial, bool long_one) {
    Taken t;
    std::optional<std::filesystem::path> saved;
    if (long_one) {
        auto result = long_shot(serial, 4);
        if (!result) return {"长截图失败：没有抓到画面", {}, {}};
        saved = save(result->picture, fmt::format("{}-{}.png", "longshot", stamp()));
        if (!saved) return {"长截图失败：保存不了", {}, {}};
        std::string suffix = result->unmatched > 0 ? fmt::format("，{} 处接缝未匹配", result->unmatched) : "";
        t.text = fmt::format("长截图 {} 帧{}：{}", result->pages, suffix, saved->string());
    } else {
        auto picture = capture(serial);
        if (!picture) return {"截图失败：没有抓到画面", {}, {}};
        saved = save(*picture, fmt::format("{}-{}.png", "shot", stamp()));
        if (!saved) return {"截图失败：保存不了", {}, {}};
        t.text = fmt::format("截图已保存：{}", saved->string());
    }
    std::ifstream in(*saved, std::ios::binary);
    if (in) {
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (in.good() || in.eof()) {
            t.png = bytes.str();
            t.path = saved->string();
        }
    }
    return t;
}

}  // namespace shot
