// Every character the program's texts use comes out with ink at every size
// text is drawn in, not only "is in the font": the glyph is placed exactly
// as the window draws it (gui::glyph_quad) and the atlas is sampled at the
// centres of the pixels the rasteriser fills, as the GPU samples it. A glyph
// the font has that fills no pixel, or fills only empty texels, is named
// with its size and face.

#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gui/fonts.hpp"

namespace {

namespace fs = std::filesystem;
using namespace gui;

// The characters of the string literals of one C++ source text: comments,
// character literals and escapes are skipped; raw strings are read whole.
void literal_characters(const std::string& src, std::set<std::uint32_t>& out) {
    auto add = [&](std::string_view text) {
        for (std::size_t i = 0; i < text.size();) out.insert(next_codepoint(text, i));
    };
    for (std::size_t i = 0; i < src.size();) {
        if (src.compare(i, 2, "//") == 0) {
            i = src.find('\n', i);
            if (i == std::string::npos) break;
        } else if (src.compare(i, 2, "/*") == 0) {
            i = src.find("*/", i + 2);
            if (i == std::string::npos) break;
            i += 2;
        } else if (src[i] == '\'') {
            // A character literal ('"', '\'', 'x'); digit separators too.
            std::size_t j = i + 1;
            while (j < src.size() && src[j] != '\'' && src[j] != '\n') j += src[j] == '\\' ? 2 : 1;
            i = j + 1;
        } else if (src[i] == 'R' && i + 1 < src.size() && src[i + 1] == '"') {
            const std::size_t open = src.find('(', i + 2);
            if (open == std::string::npos) break;
            const std::string close = ")" + src.substr(i + 2, open - i - 2) + "\"";
            const std::size_t end = src.find(close, open + 1);
            if (end == std::string::npos) break;
            add(std::string_view(src).substr(open + 1, end - open - 1));
            i = end + close.size();
        } else if (src[i] == '"') {
            std::string text;
            std::size_t j = i + 1;
            while (j < src.size() && src[j] != '"' && src[j] != '\n') {
                if (src[j] == '\\') {
                    j += 2;  // an escape stands for a control or a quote: not a glyph to check
                    continue;
                }
                text += src[j++];
            }
            add(text);
            i = j + 1;
        } else {
            ++i;
        }
    }
}

// Characters drawn as blank space on purpose.
bool blank(std::uint32_t c) {
    return c <= 0x20 || c == 0x7F || (c >= 0x80 && c <= 0xA0) || c == 0xAD || (c >= 0x2000 && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F) || c == 0x3000 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF ||
           c == 0xFFFD;
}

struct Atlas {
    const unsigned char* pixels = nullptr;
    int width = 0, height = 0;

    // Bilinear coverage at texture coordinates (u, v), texel centres at
    // half-texel offsets, edges clamped: what the window's sampler gives.
    float sample(float u, float v) const {
        const float x = u * float(width) - 0.5f, y = v * float(height) - 0.5f;
        const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
        const float fx = x - float(x0), fy = y - float(y0);
        auto at = [&](int px, int py) {
            px = std::clamp(px, 0, width - 1), py = std::clamp(py, 0, height - 1);
            return float(pixels[std::size_t(py) * std::size_t(width) + std::size_t(px)]);
        };
        const float top = at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx;
        const float bottom = at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx;
        return top * (1 - fy) + bottom * fy;
    }

    // The most ink of any pixel the quad fills.
    float ink(const GlyphQuad& q) const {
        float most = 0;
        for (float py = std::ceil(q.y0 - 0.5f) + 0.5f; py < q.y1; py += 1)
            for (float px = std::ceil(q.x0 - 0.5f) + 0.5f; px < q.x1; px += 1) {
                const float u = q.u0 + (q.u1 - q.u0) * (px - q.x0) / (q.x1 - q.x0);
                const float v = q.v0 + (q.v1 - q.v0) * (py - q.y0) / (q.y1 - q.y0);
                most = std::max(most, sample(u, v));
                if (most >= 128) return most;
            }
        return most;
    }
};

}  // namespace

TEST(GlyphInk, EveryCharacterOfTheProgramsTextsHasInkAtEverySize) {
    std::set<std::uint32_t> chars;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(VORN_SOURCE_DIR) / "src")) {
        const auto ext = entry.path().extension();
        if (ext != ".cpp" && ext != ".hpp") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        literal_characters(all.str(), chars);
    }
    ASSERT_TRUE(chars.count(0x4E00)) << "一 is in the program's texts";
    std::erase_if(chars, blank);

    // Every whole size from the smallest text to the largest icon the views
    // draw, and the half sizes of body text; each at pens on and between
    // whole pixels (canvas labels are placed at fractions).
    std::vector<float> sizes;
    for (float s = 10; s <= 64; s += 1) sizes.push_back(s);
    for (float s = 10.5f; s < 20; s += 1) sizes.push_back(s);
    const float pens[][2] = {{0, 0}, {0.5f, 0.25f}, {0.25f, 0.5f}, {0.75f, 0.75f}};

    // The glyphs of `fonts` for these characters, as the window places them.
    auto faults_of = [&](const FontSet& fonts, const Atlas& atlas, std::size_t& checked) {
        std::vector<std::string> faults;
        for (Font face : {Font::Regular, Font::Bold})
            for (float size : sizes) {
                const ImFont* font = fonts.pick(size, face);
                for (std::uint32_t c : chars) {
                    if (fonts.undrawable().count(c)) continue;  // no face has it: the missing-glyph trace names those
                    const ImFontGlyph* g = font->FindGlyphNoFallback(ImWchar(stand_in(c)));
                    if (!g) continue;
                    ++checked;
                    float least = 255;
                    for (const auto& pen : pens)
                        least = std::min(least, g->Visible ? atlas.ink(glyph_quad(*font, *g, size, 100 + pen[0], 100 + pen[1])) : 0);
                    // No ink: under an eighth of full coverage in the best pixel.
                    if (least < 32) {
                        char line[96];
                        std::snprintf(line, sizeof line, "U+%04X at %g px (%s): ink %.0f", c, size,
                                      face == Font::Bold ? "bold" : "regular", least);
                        faults.push_back(line);
                    }
                }
            }
        return faults;
    };
    auto report = [](const std::vector<std::string>& faults) {
        std::string first;
        for (std::size_t i = 0; i < std::min<std::size_t>(faults.size(), 40); ++i) first += faults[i] + "\n";
        return std::to_string(faults.size()) + " glyphs without ink, the first:\n" + first;
    };

    // The program's own faces, with every one of these characters asked for
    // at the build, as the window does once it has seen them.
    {
        ImFontAtlas imgui_atlas;
        FontOptions options = default_font_options();
        options.extra_codepoints.assign(chars.begin(), chars.end());
        FontSet fonts = FontSet::build(&imgui_atlas, options);
        ASSERT_TRUE(fonts.has_text_font()) << "fonts-noto-cjk is a setup package";
        Atlas atlas;
        unsigned char* pixels = nullptr;
        imgui_atlas.GetTexDataAsAlpha8(&pixels, &atlas.width, &atlas.height);
        atlas.pixels = pixels;
        std::size_t checked = 0;
        const auto faults = faults_of(fonts, atlas, checked);
        EXPECT_GT(checked, 100000u);
        EXPECT_TRUE(faults.empty()) << "built with the atlas: " << report(faults);
    }

    // The same characters drawn into the atlas's free room the first time a
    // frame asks for them (FreeType's own rasterising, so a stroke may land
    // on another row than at the build): as many as the room holds, in code
    // point order, so the Chinese characters of the commonest strokes
    // ("一" is the first) are among them.
    {
        ImFontAtlas imgui_atlas;
        FontSet fonts = FontSet::build(&imgui_atlas, default_font_options());
        ASSERT_TRUE(fonts.has_text_font());
        Atlas atlas;
        unsigned char* pixels = nullptr;
        imgui_atlas.GetTexDataAsAlpha8(&pixels, &atlas.width, &atlas.height);
        std::vector<unsigned char> copy(pixels, pixels + std::size_t(atlas.width) * std::size_t(atlas.height));
        std::vector<FontSet::Patch> patches;
        (void)fonts.add_glyphs(std::vector<std::uint32_t>(chars.begin(), chars.end()), patches);
        for (const auto& patch : patches)
            for (int row = 0; row < patch.height; ++row)
                std::copy_n(patch.coverage.begin() + std::ptrdiff_t(row) * patch.width, patch.width,
                            copy.begin() + std::ptrdiff_t(patch.y + row) * atlas.width + patch.x);
        atlas.pixels = copy.data();
        ASSERT_TRUE(fonts.pick(15, Font::Regular)->FindGlyphNoFallback(0x4E00)) << "一 drawn into the free room";
        std::size_t checked = 0;
        const auto faults = faults_of(fonts, atlas, checked);
        EXPECT_TRUE(faults.empty()) << "drawn on demand: " << report(faults);
    }
}
