#include "gui/fonts.hpp"

#include <imgui.h>
#include <imgui_freetype.h>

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
#include <mutex>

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

}  // namespace

FontOptions default_font_options() {
    FontOptions o;
    std::string cache;
    if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x) cache = x;
    else if (const char* h = std::getenv("HOME"); h && *h) cache = std::string(h) + "/.cache";
    if (!cache.empty()) o.icon_paths.push_back(cache + "/vorn-client/lucide.ttf");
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
    set.text_path = first_readable(options.text_paths);
    set.icon_path = first_readable(options.icon_paths);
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
    // pointers are taken back before it could free them (below).
    const MappedFile text_file(set.text_path), bold_file(bold_path), icon_file(set.icon_path);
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
            set.sources_.push_back({font, path, cfg.FontNo, bold && !own_bold, size});
        } else {
            font = atlas->AddFontDefault(&cfg);
        }
        if (icon_file) {
            ImFontConfig merge;
            merge.MergeMode = true;
            merge.FontDataOwnedByAtlas = true;
            merge.OversampleH = merge.OversampleV = 1;
            merge.GlyphMinAdvanceX = size;
            atlas->AddFontFromMemoryTTF(icon_file.data(), icon_file.size(), size, &merge, ICON_RANGE);
        }
        return font;
    };

    for (float size : options.sizes) {
        Face f{size, add_face(size, false), nullptr};
        f.bold = options.bold ? add_face(size, true) : f.regular;
        set.faces_.push_back(f);
    }
    atlas->Build();
    const ImFontAtlasCustomRect* free_room = atlas->GetCustomRectByIndex(room);
    set.room_ = {free_room->X, free_room->Y, free_room->Width, free_room->Height};
    set.room_.texture_width = std::max(atlas->TexWidth, 1);
    set.room_.texture_height = std::max(atlas->TexHeight, 1);
    // The glyphs are in the atlas: drop its inputs without letting it free
    // the mapped bytes (its own copy of the built-in face it frees itself).
    for (ImFontConfig& cfg : atlas->ConfigData)
        for (const MappedFile* file : {&text_file, &bold_file, &icon_file})
            if (*file && cfg.FontData == file->data()) cfg.FontData = nullptr;
    atlas->ClearInputData();
    return set;
}

bool FontSet::add_glyphs(const std::vector<std::uint32_t>& codepoints, std::vector<Patch>& patches) {
    // The same rasterising as the atlas build (FreeType, the face's pixel
    // height as its real dimension, normal hinting), one glyph at a time.
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return false;
    bool fits = true;
    std::string open_path;
    int open_number = -1;
    FT_Face face = nullptr;
    for (const Source& source : sources_) {
        bool added = false;
        for (std::uint32_t cp : codepoints) {
            if (cp == 0 || cp >= 0x10000 || source.font->FindGlyphNoFallback(ImWchar(cp))) continue;
            if (!face || open_path != source.path || open_number != source.face_number) {
                if (face) FT_Done_Face(face);
                face = nullptr;
                open_path = source.path;
                open_number = source.face_number;
                // FreeType reads the file as glyphs are asked for.
                if (FT_New_Face(library, source.path.c_str(), source.face_number, &face) != 0) face = nullptr;
                if (face) FT_Select_Charmap(face, FT_ENCODING_UNICODE);
            }
            if (!face) break;
            FT_Size_RequestRec request{FT_SIZE_REQUEST_TYPE_REAL_DIM, 0, FT_Long(std::uint32_t(source.size)) * 64, 0, 0};
            FT_Request_Size(face, &request);
            const FT_UInt index = FT_Get_Char_Index(face, cp);
            if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_NORMAL) != 0) continue;
            if (source.embolden) FT_GlyphSlot_Embolden(face->glyph);
            if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) continue;
            const FT_Bitmap& bitmap = face->glyph->bitmap;
            const int w = int(bitmap.width), h = int(bitmap.rows);
            // Shelf packing with a pixel between glyphs.
            if (room_.pen_x + w + 1 > room_.width) {
                room_.pen_x = 0;
                room_.pen_y += room_.shelf + 1;
                room_.shelf = 0;
            }
            if (room_.pen_y + h + 1 > room_.height || w + 1 > room_.width) {
                fits = false;
                break;
            }
            const int tx = room_.x + room_.pen_x, ty = room_.y + room_.pen_y;
            room_.pen_x += w + 1;
            room_.shelf = std::max(room_.shelf, h);
            Patch patch{tx, ty, w, h, std::vector<unsigned char>(std::size_t(w) * std::size_t(h))};
            for (int row = 0; row < h; ++row)
                std::copy_n(bitmap.buffer + std::ptrdiff_t(row) * bitmap.pitch, w,
                            patch.coverage.begin() + std::ptrdiff_t(row) * w);
            if (w > 0 && h > 0) patches.push_back(std::move(patch));
            ImFontConfig cfg;
            cfg.PixelSnapH = true;
            const float x0 = float(face->glyph->bitmap_left);
            const float y0 = float(-face->glyph->bitmap_top) + std::round(source.font->Ascent);
            const float tw = float(room_.texture_width), th = float(room_.texture_height);
            source.font->AddGlyph(&cfg, ImWchar(cp), x0, y0, x0 + float(w), y0 + float(h), float(tx) / tw,
                                  float(ty) / th, float(tx + w) / tw, float(ty + h) / th,
                                  float((face->glyph->advance.x + 63) / 64));
            added = true;
        }
        if (added) source.font->BuildLookupTable();
        if (!fits) break;
    }
    if (face) FT_Done_Face(face);
    FT_Done_FreeType(library);
    return fits;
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
    ImWchar c = codepoint < 0x10000 ? static_cast<ImWchar>(codepoint) : static_cast<ImWchar>(0xFFFD);
    return font->GetCharAdvance(c) * size / font->FontSize;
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
        if (c < 0x20 || c >= 0x10000) continue;
        if (!font->FindGlyphNoFallback(static_cast<ImWchar>(c))) missing_->insert(c);
    }
}

}  // namespace gui
