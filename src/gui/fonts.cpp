#include "gui/fonts.hpp"

#include <imgui.h>
#include <imgui_freetype.h>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace gui {

namespace {

// A font file mapped read-only for one atlas build. The collections are
// tens of megabytes; the build reads the tables and the outlines of the
// glyphs it draws, so only those pages are ever brought in, and the mapping
// goes once the atlas holds the glyphs.
class MappedFile {
public:
    explicit MappedFile(const std::string& path) {
        if (path.empty()) return;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_size > 0 && st.st_size < INT32_MAX) {
            void* at = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (at != MAP_FAILED) {
                // Glyph outlines are read here and there: no read-ahead around them.
                ::madvise(at, size_t(st.st_size), MADV_RANDOM);
                data_ = at;
                size_ = size_t(st.st_size);
            }
        }
        ::close(fd);
    }
    ~MappedFile() {
        if (data_) ::munmap(data_, size_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    explicit operator bool() const { return data_ != nullptr; }
    void* data() const { return data_; }
    int size() const { return int(size_); }

private:
    void* data_ = nullptr;
    size_t size_ = 0;
};

bool readable(const std::string& path) { return bool(MappedFile(path)); }

std::string first_readable(const std::vector<std::string>& paths) {
    for (const auto& p : paths)
        if (readable(p)) return p;
    return {};
}

// The Simplified Chinese face of the Noto CJK collections is the third one.
int face_number(const std::string& path) {
    return path.find("NotoSansCJK-") != std::string::npos && path.ends_with(".ttc") ? 2 : 0;
}

std::string bold_sibling(const std::string& path) {
    auto at = path.rfind("Regular");
    if (at == std::string::npos) return {};
    std::string bold = path;
    bold.replace(at, 7, "Bold");
    return readable(bold) ? bold : std::string();
}

const ImWchar ICON_RANGE[] = {0xE000, 0xF8FF, 0};
constexpr float LARGE = 24;
// The atlas is this wide, with a band this high kept free for characters
// added after the build (a few hundred glyphs of the small faces).
constexpr int ATLAS_WIDTH = 1024;
constexpr int ROOM_HEIGHT = 256;
// The stand-ins of characters above U+FFFF: the end of the private-use
// area, which the icon font (U+E038 to U+E665) leaves free.
constexpr std::uint32_t STAND_IN_FIRST = 0xF500, STAND_IN_LAST = 0xF8FF;

struct FaceFile {
    std::string path;
    int index = 0;
};

// A face the system's font configuration names for `codepoint`: the first
// of its sorted list for a sans-serif text that really holds the character
// as an outline (the atlas is coverage only, so colour bitmap faces do not
// count). Asked once per character for the life of the process.
std::optional<FaceFile> fallback_face(std::uint32_t codepoint) {
    static std::mutex lock;
    static std::map<std::uint32_t, std::optional<FaceFile>> known;
    std::lock_guard guard(lock);
    if (auto at = known.find(codepoint); at != known.end()) return at->second;
    std::optional<FaceFile> found;
    if (FcConfig* config = FcConfigGetCurrent()) {
        FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
        FcCharSet* wanted = FcCharSetCreate();
        FcCharSetAddChar(wanted, codepoint);
        FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
        FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        if (FcFontSet* sorted = FcFontSort(config, pattern, FcFalse, nullptr, &result)) {
            for (int i = 0; i < sorted->nfont && !found; ++i) {
                FcPattern* font = sorted->fonts[i];
                FcCharSet* has = nullptr;
                FcBool outline = FcFalse, color = FcFalse;
                FcChar8* file = nullptr;
                int index = 0;
                if (FcPatternGetCharSet(font, FC_CHARSET, 0, &has) != FcResultMatch || !FcCharSetHasChar(has, codepoint))
                    continue;
                if (FcPatternGetBool(font, FC_OUTLINE, 0, &outline) == FcResultMatch && !outline) continue;
                if (FcPatternGetBool(font, FC_COLOR, 0, &color) == FcResultMatch && color) continue;
                if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) continue;
                FcPatternGetInteger(font, FC_INDEX, 0, &index);
                found = FaceFile{reinterpret_cast<const char*>(file), index};
            }
            FcFontSetDestroy(sorted);
        }
        FcCharSetDestroy(wanted);
        FcPatternDestroy(pattern);
    }
    known[codepoint] = found;
    return found;
}

// The faces added glyphs are read from, each opened once for the life of
// the font set: opening a face reads and checks the file's tables.
class FaceCache {
public:
    FaceCache() {
        if (FT_Init_FreeType(&library_) != 0) library_ = nullptr;
    }
    ~FaceCache() {
        for (auto& [key, face] : faces_)
            if (face) FT_Done_Face(face);
        if (library_) FT_Done_FreeType(library_);
    }
    FaceCache(const FaceCache&) = delete;
    FaceCache& operator=(const FaceCache&) = delete;
    bool ok() const { return library_ != nullptr; }
    // Null when the file cannot be read as a face. FreeType reads the file
    // as glyphs are asked for.
    FT_Face open(const std::string& path, int index) {
        auto [at, fresh] = faces_.try_emplace({path, index}, nullptr);
        if (fresh) {
            if (FT_New_Face(library_, path.c_str(), index, &at->second) != 0) at->second = nullptr;
            else FT_Select_Charmap(at->second, FT_ENCODING_UNICODE);
        }
        return at->second;
    }

private:
    FT_Library library_ = nullptr;
    std::map<std::pair<std::string, int>, FT_Face> faces_;
};

// The icon font is merged into the text face at the text face's baseline,
// where its glyphs come out a few pixels higher than the Chinese characters
// beside them (and an 11-pixel icon rose above its own box). Each face's
// icons are moved so that the middle of their ink lies where the middle of
// "中" lies: level with the titles they stand next to.
void level_icons(ImFont* font) {
    if (!font) return;
    auto middle = [](const ImFontGlyph& g) { return (g.Y0 + g.Y1) / 2; };
    const ImFontGlyph* reference = font->FindGlyphNoFallback(0x4E2D);  // 中
    const float want = reference && reference->Visible ? middle(*reference) : font->FontSize / 2;
    std::vector<float> middles;
    for (const ImFontGlyph& g : font->Glyphs)
        if (g.Codepoint >= ICON_RANGE[0] && g.Codepoint < STAND_IN_FIRST && g.Visible) middles.push_back(middle(g));
    if (middles.empty()) return;
    std::nth_element(middles.begin(), middles.begin() + std::ptrdiff_t(middles.size() / 2), middles.end());
    const float shift = std::round(want - middles[middles.size() / 2]);
    if (shift == 0) return;
    for (ImFontGlyph& g : font->Glyphs)
        if (g.Codepoint >= ICON_RANGE[0] && g.Codepoint < STAND_IN_FIRST) {
            g.Y0 += shift;
            g.Y1 += shift;
        }
}

}  // namespace

std::uint32_t stand_in(std::uint32_t codepoint) {
    if (codepoint < 0x10000) return codepoint;
    static std::mutex lock;
    static std::map<std::uint32_t, std::uint32_t> given;
    std::lock_guard guard(lock);
    if (auto at = given.find(codepoint); at != given.end()) return at->second;
    if (given.size() > STAND_IN_LAST - STAND_IN_FIRST) return 0xFFFD;
    const std::uint32_t next = STAND_IN_FIRST + std::uint32_t(given.size());
    given.emplace(codepoint, next);
    return next;
}

std::string drawable(std::string_view text) {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        if ((static_cast<unsigned char>(text[i]) & 0xF8) != 0xF0) {
            ++i;
            continue;
        }
        const std::uint32_t c = stand_in(next_codepoint(text, i));
        if (out.empty()) out.reserve(text.size());
        out.append(text.substr(copied, at - copied));
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
        copied = i;
    }
    if (copied == 0) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

FontOptions default_font_options() {
    FontOptions o;
    o.text_paths = {
        "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
        "/usr/share/fonts/truetype/noto/NotoSansCJK-Regular.ttc",
        "/usr/share/fonts/opentype/noto/NotoSansCJKsc-Regular.otf",
        "/usr/share/fonts/noto-cjk/NotoSansCJK-Regular.ttc",
        "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
        "/System/Library/Fonts/PingFang.ttc",
        "C:/Windows/Fonts/msyh.ttc",
        "C:/Windows/Fonts/simsun.ttc",
        "C:/Windows/Fonts/simhei.ttf",
    };
    return o;
}

FontSet FontSet::build(ImFontAtlas* atlas, const FontOptions& options) {
    FontSet set;
    set.options = options;
    set.open_faces_ = std::make_shared<OpenFaces>();
    set.fallbacks_ = options.fallbacks;
    set.text_path = first_readable(options.text_paths);
    const std::string_view icons = options.icons ? builtin_icon_font() : std::string_view();
    set.icons_ = !icons.empty();
    std::string bold_path = set.text_path.empty() ? std::string() : bold_sibling(set.text_path);

    atlas->Clear();
    atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
    atlas->TexDesiredWidth = ATLAS_WIDTH;
    const int room = atlas->AddCustomRectRegular(ATLAS_WIDTH - 2, ROOM_HEIGHT);

    // The ranges must outlive the build; they are kept for the process.
    // Faces up to 24 px carry the common Chinese range; the large face only
    // latin text, punctuation and whatever was asked for, which keeps the
    // atlas small and quick to build (large text is mostly digits and icons).
    static std::mutex ranges_lock;
    static std::vector<std::unique_ptr<ImVector<ImWchar>>> ranges_keep;
    auto make_ranges = [&](bool chinese) {
        auto* r = new ImVector<ImWchar>();
        ImFontGlyphRangesBuilder b;
        static const ImWchar LATIN[] = {0x0020, 0x00FF, 0x2000, 0x206F, 0x3000, 0x303F, 0xFF00, 0xFFEF, 0xFFFD, 0xFFFD, 0};
        b.AddRanges(chinese ? atlas->GetGlyphRangesChineseSimplifiedCommon() : LATIN);
        for (auto c : options.extra_codepoints)
            if (c > 0 && c < 0x10000) b.AddChar(static_cast<ImWchar>(c));
        b.BuildRanges(r);
        std::lock_guard guard(ranges_lock);
        ranges_keep.emplace_back(r);
        return r;
    };
    ImVector<ImWchar>* common = make_ranges(true);
    ImVector<ImWchar>* latin = make_ranges(false);

    // Each file is mapped once for the whole build. The atlas is told it owns
    // the bytes, or it would copy the whole file for every face it adds; the
    // pointers are taken back before it could free them (below). The icon
    // font is the program's own data and is lent the same way.
    const MappedFile text_file(set.text_path), bold_file(bold_path);
    auto add_face = [&](float size, bool bold) -> ImFont* {
        ImFontConfig cfg;
        cfg.SizePixels = size;
        cfg.OversampleH = cfg.OversampleV = 1;
        cfg.PixelSnapH = true;
        ImFont* font = nullptr;
        const bool own_bold = bold && bold_file;
        const std::string& path = own_bold ? bold_path : set.text_path;
        const MappedFile& file = own_bold ? bold_file : text_file;
        if (bold && !own_bold) cfg.FontBuilderFlags |= ImGuiFreeTypeBuilderFlags_Bold;
        if (file) {
            cfg.FontNo = face_number(path);
            cfg.FontDataOwnedByAtlas = true;
            font = atlas->AddFontFromMemoryTTF(file.data(), file.size(), size, &cfg,
                                               size > LARGE ? latin->Data : common->Data);
            set.sources_.push_back({font, path, cfg.FontNo, bold && !own_bold, bold, size});
        } else {
            font = atlas->AddFontDefault(&cfg);
        }
        if (set.icons_) {
            ImFontConfig merge;
            merge.MergeMode = true;
            merge.FontDataOwnedByAtlas = true;
            merge.OversampleH = merge.OversampleV = 1;
            merge.GlyphMinAdvanceX = size;
            atlas->AddFontFromMemoryTTF(const_cast<char*>(icons.data()), int(icons.size()), size, &merge, ICON_RANGE);
        }
        return font;
    };

    for (float size : options.sizes) {
        Face f{size, add_face(size, false), nullptr};
        f.bold = options.bold ? add_face(size, true) : f.regular;
        set.faces_.push_back(f);
    }
    atlas->Build();
    if (set.icons_)
        for (const Face& f : set.faces_) {
            level_icons(f.regular);
            if (f.bold != f.regular) level_icons(f.bold);
        }
    const ImFontAtlasCustomRect* free_room = atlas->GetCustomRectByIndex(room);
    set.room_ = {free_room->X, free_room->Y, free_room->Width, free_room->Height};
    set.room_.texture_width = std::max(atlas->TexWidth, 1);
    set.room_.texture_height = std::max(atlas->TexHeight, 1);
    // The glyphs are in the atlas: drop its inputs without letting it free
    // the mapped bytes or the program's data (its own copy of the built-in
    // face it frees itself).
    for (ImFontConfig& cfg : atlas->ConfigData) {
        for (const MappedFile* file : {&text_file, &bold_file})
            if (*file && cfg.FontData == file->data()) cfg.FontData = nullptr;
        if (set.icons_ && cfg.FontData == icons.data()) cfg.FontData = nullptr;
    }
    atlas->ClearInputData();

    // What was asked for before and only other faces have (or lies above
    // U+FFFF) is drawn into the free room straight away.
    if (!options.extra_codepoints.empty() && !set.sources_.empty()) {
        std::vector<Patch> patches;
        set.add_glyphs(options.extra_codepoints, patches);
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        atlas->GetTexDataAsAlpha8(&pixels, &width, &height);
        for (const Patch& p : patches)
            for (int row = 0; row < p.height; ++row)
                std::copy_n(p.coverage.begin() + std::ptrdiff_t(row) * p.width, p.width,
                            pixels + std::ptrdiff_t(p.y + row) * width + p.x);
    }
    return set;
}

struct FontSet::OpenFaces {
    // One drawing round at a time uses it.
    std::mutex lock;
    FaceCache cache;
};

bool FontSet::add_glyphs(const std::vector<std::uint32_t>& codepoints, std::vector<Patch>& patches) {
    Drawn drawn = draw_glyphs(codepoints);
    take_glyphs(drawn);
    for (Patch& p : drawn.patches) patches.push_back(std::move(p));
    return drawn.fits;
}

FontSet::Drawn FontSet::draw_glyphs(const std::vector<std::uint32_t>& codepoints) const {
    // The same rasterising as the atlas build (FreeType, the face's pixel
    // height as its real dimension, normal hinting), one glyph at a time.
    Drawn out;
    out.pen_x = room_.pen_x;
    out.pen_y = room_.pen_y;
    out.shelf = room_.shelf;
    if (!open_faces_) return out;
    std::lock_guard guard(open_faces_->lock);
    FaceCache& faces = open_faces_->cache;
    if (!faces.ok()) return out;
    std::set<std::uint32_t> undrawable;
    for (std::size_t s = 0; s < sources_.size() && out.fits; ++s) {
        const Source& source = sources_[s];
        for (std::uint32_t cp : codepoints) {
            if (cp == 0) continue;
            const std::uint32_t key = stand_in(cp);
            if (key == 0xFFFD && cp != 0xFFFD) {
                undrawable.insert(cp);
                continue;
            }
            if (source.font->FindGlyphNoFallback(ImWchar(key))) continue;
            // The text font first, then the face the system names for it;
            // a bold face draws a fallback glyph emboldened.
            FT_Face face = faces.open(source.path, source.face_number);
            bool embolden = source.embolden;
            FT_UInt index = face ? FT_Get_Char_Index(face, cp) : 0;
            if (index == 0 && fallbacks_) {
                if (auto other = fallback_face(cp)) {
                    face = faces.open(other->path, other->index);
                    index = face ? FT_Get_Char_Index(face, cp) : 0;
                    embolden = source.bold;
                }
            }
            if (index == 0) {
                undrawable.insert(cp);
                continue;
            }
            FT_Size_RequestRec request{FT_SIZE_REQUEST_TYPE_REAL_DIM, 0, FT_Long(std::uint32_t(source.size)) * 64, 0, 0};
            if (FT_Request_Size(face, &request) != 0 ||
                FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_NORMAL) != 0) {
                undrawable.insert(cp);
                continue;
            }
            if (embolden) FT_GlyphSlot_Embolden(face->glyph);
            if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) {
                undrawable.insert(cp);
                continue;
            }
            const FT_Bitmap& bitmap = face->glyph->bitmap;
            const int w = int(bitmap.width), h = int(bitmap.rows);
            // Shelf packing with a pixel between glyphs.
            if (out.pen_x + w + 1 > room_.width) {
                out.pen_x = 0;
                out.pen_y += out.shelf + 1;
                out.shelf = 0;
            }
            if (out.pen_y + h + 1 > room_.height || w + 1 > room_.width) {
                out.fits = false;
                break;
            }
            const int tx = room_.x + out.pen_x, ty = room_.y + out.pen_y;
            out.pen_x += w + 1;
            out.shelf = std::max(out.shelf, h);
            Patch patch{tx, ty, w, h, std::vector<unsigned char>(std::size_t(w) * std::size_t(h))};
            for (int row = 0; row < h; ++row)
                std::copy_n(bitmap.buffer + std::ptrdiff_t(row) * bitmap.pitch, w,
                            patch.coverage.begin() + std::ptrdiff_t(row) * w);
            if (w > 0 && h > 0) out.patches.push_back(std::move(patch));
            const float x0 = float(face->glyph->bitmap_left);
            const float y0 = float(-face->glyph->bitmap_top) + std::round(source.font->Ascent);
            const float tw = float(room_.texture_width), th = float(room_.texture_height);
            out.glyphs.push_back({s, static_cast<unsigned short>(key), x0, y0, x0 + float(w), y0 + float(h),
                                  float(tx) / tw, float(ty) / th, float(tx + w) / tw, float(ty + h) / th,
                                  float((face->glyph->advance.x + 63) / 64)});
        }
    }
    out.undrawable.assign(undrawable.begin(), undrawable.end());
    return out;
}

void FontSet::take_glyphs(const Drawn& drawn) {
    room_.pen_x = drawn.pen_x;
    room_.pen_y = drawn.pen_y;
    room_.shelf = drawn.shelf;
    undrawable_->insert(drawn.undrawable.begin(), drawn.undrawable.end());
    std::vector<bool> added(sources_.size(), false);
    for (const Drawn::Glyph& g : drawn.glyphs) {
        ImFont* font = sources_[g.source].font;
        // A second round may have drawn the same character before this one was taken.
        if (font->FindGlyphNoFallback(ImWchar(g.key))) continue;
        ImFontConfig cfg;
        cfg.PixelSnapH = true;
        font->AddGlyph(&cfg, ImWchar(g.key), g.x0, g.y0, g.x1, g.y1, g.u0, g.v0, g.u1, g.v1, g.advance);
        added[g.source] = true;
    }
    for (std::size_t s = 0; s < sources_.size(); ++s)
        if (added[s]) sources_[s].font->BuildLookupTable();
}

ImFont* FontSet::pick(float size, Font face) const {
    if (faces_.empty()) return ImGui::GetCurrentContext() ? ImGui::GetFont() : nullptr;
    // The smallest face at least as large, so scaled text is sharp enough.
    const Face* best = &faces_.back();
    for (const auto& f : faces_)
        if (f.size >= size - 0.5f && f.size < best->size) best = &f;
    if (best->size < size - 0.5f)
        for (const auto& f : faces_)
            if (f.size > best->size) best = &f;
    return face == Font::Bold ? best->bold : best->regular;
}

GlyphQuad glyph_quad(const ImFont& font, const ImFontGlyph& glyph, float size, float x, float y) {
    const float scale = size / font.FontSize;
    GlyphQuad q{x + glyph.X0 * scale, y + glyph.Y0 * scale, x + glyph.X1 * scale, y + glyph.Y1 * scale,
                glyph.U0, glyph.V0, glyph.U1, glyph.V1};
    // Edges snap to whole pixels: a scaled glyph's one-texel strokes ("一",
    // "|", ".") land on whole pixels instead of half on two, so they keep
    // their ink.
    q.x0 = std::round(q.x0);
    q.x1 = std::max(std::round(q.x1), q.x0 + 1);
    q.y0 = std::round(q.y0);
    q.y1 = std::max(std::round(q.y1), q.y0 + 1);
    return q;
}

void draw_text(ImDrawList* list, const ImFont& font, float size, float at_x, float at_y, unsigned color,
               std::string_view text) {
    if ((color & IM_COL32_A_MASK) == 0) return;
    // As the toolkit's own text drawing: the pen starts on a whole pixel.
    float x = std::floor(at_x);
    const float y = std::floor(at_y);
    const float scale = size / font.FontSize;
    for (std::size_t i = 0; i < text.size();) {
        const std::uint32_t c = next_codepoint(text, i);
        if (c == '\r' || c == '\n') continue;
        const ImFontGlyph* glyph = font.FindGlyph(ImWchar(c > 0xFFFF ? 0xFFFD : c));
        if (!glyph) continue;
        if (glyph->Visible) {
            const GlyphQuad q = glyph_quad(font, *glyph, size, x, y);
            list->PrimReserve(6, 4);
            list->PrimRectUV({q.x0, q.y0}, {q.x1, q.y1}, {q.u0, q.v0}, {q.u1, q.v1}, color);
        }
        x += glyph->AdvanceX * scale;
    }
}

std::uint32_t next_codepoint(std::string_view text, std::size_t& at) {
    auto c = static_cast<unsigned char>(text[at]);
    std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || at + len > text.size()) {
        ++at;
        return 0xFFFD;
    }
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t i = 1; i < len; ++i) {
        auto b = static_cast<unsigned char>(text[at + i]);
        if ((b & 0xC0) != 0x80) {
            ++at;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    at += len;
    return cp;
}

float FontSet::char_width(std::uint32_t codepoint, float size, Font face) const {
    ImFont* font = pick(size, face);
    if (!font) return (codepoint < 0x80 ? 0.56f : 1.0f) * size;
    return font->GetCharAdvance(static_cast<ImWchar>(stand_in(codepoint))) * size / font->FontSize;
}

float FontSet::line_width(std::string_view text, float size, Font face) const {
    float w = 0;
    for (std::size_t i = 0; i < text.size();) w += char_width(next_codepoint(text, i), size, face);
    return w;
}

void FontSet::note_missing(std::string_view text, float size, Font face) const {
    ImFont* font = pick(size, face);
    if (!font) return;
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t c = next_codepoint(text, i);
        if (c < 0x20 || undrawable_->count(c)) continue;
        if (!font->FindGlyphNoFallback(static_cast<ImWchar>(stand_in(c)))) missing_->insert(c);
    }
}

}  // namespace gui
