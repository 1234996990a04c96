#include "media/doc.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "link/adb.hpp"
#include "base/helpers.hpp"
#include "base/proc.hpp"

namespace doc {

std::optional<shot::Picture> autocrop(const shot::Picture& p) {
    uint32_t w = p.width, h = p.height;
    if (w < 16 || h < 16) return std::nullopt;
    uint32_t sw = w / 4, sh = h / 4;
    std::vector<uint32_t> cells(size_t(sw) * sh);
    uint64_t total = 0;
    for (uint32_t cy = 0; cy < sh; ++cy)
        for (uint32_t cx = 0; cx < sw; ++cx) {
            uint32_t sum = 0;
            for (uint32_t j = 0; j < 4; ++j)
                for (uint32_t i = 0; i < 4; ++i) {
                    uint32_t x = std::min(4 * cx + i, w - 1), y = std::min(4 * cy + j, h - 1);
                    const uint8_t* px = &p.rgba[(size_t(y) * w + x) * 4];
                    sum += (299u * px[0] + 587u * px[1] + 114u * px[2]) / 1000u;
                }
            cells[size_t(cy) * sw + cx] = sum / 16;
            total += sum / 16;
        }
    uint32_t mean = uint32_t(total / (uint64_t(sw) * sh));
    uint32_t t = std::min<uint32_t>(255, mean + mean / 8);
    auto bright = [&](uint32_t cx, uint32_t cy) { return cells[size_t(cy) * sw + cx] >= t; };
    std::vector<bool> row_paper(sh), col_paper(sw);
    for (uint32_t cy = 0; cy < sh; ++cy) {
        uint32_t n = 0;
        for (uint32_t cx = 0; cx < sw; ++cx) n += bright(cx, cy);
        row_paper[cy] = 100 * n / sw >= 40;
    }
    for (uint32_t cx = 0; cx < sw; ++cx) {
        uint32_t n = 0;
        for (uint32_t cy = 0; cy < sh; ++cy) n += bright(cx, cy);
        col_paper[cx] = 100 * n / sh >= 40;
    }
    auto first = std::find(row_paper.begin(), row_paper.end(), true);
    auto left_it = std::find(col_paper.begin(), col_paper.end(), true);
    if (first == row_paper.end() || left_it == col_paper.end()) return std::nullopt;
    int64_t top = first - row_paper.begin();
    int64_t bottom = int64_t(sh) - 1 - (std::find(row_paper.rbegin(), row_paper.rend(), true) - row_paper.rbegin());
    int64_t left = left_it - col_paper.begin();
    int64_t right = int64_t(sw) - 1 - (std::find(col_paper.rbegin(), col_paper.rend(), true) - col_paper.rbegin());
    if (top >= bottom || left >= right) return std::nullopt;
    int64_t x0 = std::max<int64_t>(0, 4 * left - 4), y0 = std::max<int64_t>(0, 4 * top - 4);
    int64_t x1 = std::min<int64_t>(4 * right + 8, w), y1 = std::min<int64_t>(4 * bottom + 8, h);
    if (x1 - x0 < int64_t(sw) || y1 - y0 < int64_t(sh)) return std::nullopt;
    shot::Picture out{uint32_t(x1 - x0), uint32_t(y1 - y0), {}};
    out.rgba.resize(size_t(out.width) * out.height * 4);
    for (uint32_t y = 0; y < out.height; ++y)
        std::memcpy(&out.rgba[size_t(y) * out.width * 4], &p.rgba[((size_t(y0) + y) * w + size_t(x0)) * 4],
                    size_t(out.width) * 4);
    return out;
}

std::optional<std::string> ocr(const std::filesystem::path& path) {
    // A page reads in seconds; a stuck reader must not hold the shot forever.
    const proc::Options limit{.timeout = std::chrono::seconds(60)};
    auto run = proc::run({"tesseract", path.string(), "stdout", "-l", "chi_sim+eng", "--psm", "6"}, limit);
    if (!run.success() && !run.timed_out) run = proc::run({"tesseract", path.string(), "stdout", "--psm", "6"}, limit);
    if (!run.success()) return std::nullopt;
    std::string text;
    for (size_t i = 0; i < run.out.size();) {
        size_t n = utf8_char_length(std::string_view(run.out).substr(i));
        if (n == 0) {
            text += "\xEF\xBF\xBD";
            ++i;
        } else {
            text.append(run.out, i, n);
            i += n;
        }
    }
    auto trimmed = std::string(adb::trim(text));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

}  // namespace doc

Result<std::string> doc_shot(const std::string& serial, const std::filesystem::path& path,
                             const scan::CameraShot& camera_shot) {
    auto dir = shot::private_temp();
    if (!dir) return fail("建不了临时目录");
    auto raw = *dir / "vorn-doc-raw.png";
    if (auto shot = camera_shot(serial, raw); !shot) return fail(shot.error());
    auto picture = shot::load(raw);
    if (!picture) return fail(fmt::format("读不出照片：{}", "无法解码图片"));
    auto cropped = doc::autocrop(*picture);
    const shot::Picture& kept = cropped ? *cropped : *picture;
    if (auto error = shot::write(kept, path)) return fail(fmt::format("存不了 {}：{}", path.string(), *error));
    std::error_code ec;
    std::filesystem::remove_all(*dir, ec);
    auto text = fmt::format("{}（{}x{}，{}）", path.string(), kept.width, kept.height,
                            cropped ? "已按纸张裁边" : "整幅保留");
    if (auto words = doc::ocr(path)) text += "\n" + *words;
    return text;
}
