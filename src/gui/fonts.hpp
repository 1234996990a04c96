#pragma once
// Fonts for the window: the Chinese text face (regular and bold) at a few
// pixel sizes, with the Lucide icon font (built into the program) merged into
// the same atlas by code point. Texts of other sizes scale the nearest face.
// A character the text face lacks is drawn from a face the system's font
// configuration names for it (symbols, emoji), added on demand. Without a
// Chinese font the toolkit's built-in face is used.

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "gui/element.hpp"

struct ImFontAtlas;
struct ImFont;
struct ImFontGlyph;
struct ImDrawList;

namespace gui {

struct FontOptions {
    bool icons = true;                    // the built-in icon font
    std::vector<std::string> text_paths;  // the first readable, non-empty file wins: Chinese text fonts
    bool fallbacks = true;                // faces found through fontconfig for what the text font lacks
    std::vector<float> sizes{13, 16, 32};
    bool bold = true;
    std::vector<std::uint32_t> extra_codepoints;  // beyond the common Chinese range
};

// The search list the program uses: the system's Chinese fonts.
FontOptions default_font_options();

// The icon font's bytes, part of the program's data (empty in a build
// without it).
std::string_view builtin_icon_font();

// ImGui keeps characters in 16 bits here: a character above U+FFFF is drawn
// through a stand-in of its own from a private-use block the icon font leaves
// free, handed out on first use for the life of the process. Characters
// below U+10000 stand for themselves; U+FFFD once the block is used up.
std::uint32_t stand_in(std::uint32_t codepoint);
// `text` with every character above U+FFFF replaced by its stand-in.
std::string drawable(std::string_view text);

class FontSet {
public:
    // Adds the fonts to `atlas` and builds it (the caller uploads the texture).
    static FontSet build(ImFontAtlas* atlas, const FontOptions& options);

    // The face to draw `size` pixels with (scaled by size / its FontSize).
    ImFont* pick(float size, Font face) const;
    float line_width(std::string_view text, float size, Font face) const;
    float char_width(std::uint32_t codepoint, float size, Font face) const;

    bool has_text_font() const { return !text_path.empty(); }
    bool has_icons() const { return icons_; }
    std::string text_path;

    // Code points drawn but absent from the atlas; the runtime adds them
    // between frames.
    const std::set<std::uint32_t>& missing() const { return *missing_; }
    void note_missing(std::string_view text, float size, Font face) const;
    // Code points asked for that neither the text font nor any fallback face
    // could draw (they show the stand-in glyph).
    const std::set<std::uint32_t>& undrawable() const { return *undrawable_; }
    FontOptions options;

    // A piece of the atlas texture to write: width * height coverage bytes.
    struct Patch {
        int x = 0, y = 0, width = 0, height = 0;
        std::vector<unsigned char> coverage;
    };
    // Draws these code points, for every face that lacks them, into the room
    // the atlas keeps free for them and adds them to the faces; `patches`
    // are the pixels to upload. Only the outlines of these characters are
    // read from the font files (the text font's, else a fallback face's).
    // False when the room is full: the caller then builds the atlas again
    // with them.
    bool add_glyphs(const std::vector<std::uint32_t>& codepoints, std::vector<Patch>& patches);

    // The same in two steps, so the window's thread never waits on the font
    // files: `draw_glyphs` reads the faces and changes nothing the frames
    // read, on any one thread at a time (while no `take_glyphs` runs);
    // `take_glyphs`, on the window's thread, adds what it drew to the faces.
    struct Drawn {
        struct Glyph {
            std::size_t source = 0;
            unsigned short key = 0;
            float x0 = 0, y0 = 0, x1 = 0, y1 = 0, u0 = 0, v0 = 0, u1 = 0, v1 = 0, advance = 0;
        };
        std::vector<Glyph> glyphs;
        std::vector<Patch> patches;
        std::vector<std::uint32_t> undrawable;
        bool fits = true;
        int pen_x = 0, pen_y = 0, shelf = 0;  // the room's packing after these
    };
    Drawn draw_glyphs(const std::vector<std::uint32_t>& codepoints) const;
    void take_glyphs(const Drawn& drawn);

private:
    struct Face {
        float size;
        ImFont* regular;
        ImFont* bold;
    };
    std::vector<Face> faces_;
    // Where each face's glyphs come from, for the characters added later.
    struct Source {
        ImFont* font;
        std::string path;
        int face_number;
        bool embolden;  // the text font's regular face made bold
        bool bold;
        float size;
    };
    std::vector<Source> sources_;
    // The free room in the atlas texture, filled shelf by shelf.
    struct Room {
        int x = 0, y = 0, width = 0, height = 0;
        int pen_x = 0, pen_y = 0, shelf = 0;
        int texture_width = 1, texture_height = 1;
    } room_;
    bool icons_ = false;
    bool fallbacks_ = true;
    // The font files opened once for every later round of added glyphs.
    struct OpenFaces;
    std::shared_ptr<OpenFaces> open_faces_;
    std::shared_ptr<std::set<std::uint32_t>> missing_ = std::make_shared<std::set<std::uint32_t>>();
    std::shared_ptr<std::set<std::uint32_t>> undrawable_ = std::make_shared<std::set<std::uint32_t>>();
};

// Where one glyph of text drawn `size` pixels high with its pen at (x, y)
// lands in the window, and the piece of the atlas it shows. A glyph of a
// larger face scaled down can shrink below one pixel across the centres of
// the pixels it lies between, and then the rasteriser fills none of them:
// the one stroke of "一" (a single row of the 16-pixel face) vanished at 15
// pixels. Its edges are snapped to whole pixels, at least one each way.
struct GlyphQuad {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
};
GlyphQuad glyph_quad(const ImFont& font, const ImFontGlyph& glyph, float size, float x, float y);

// Draws one line of `text` (already drawable(): nothing above U+FFFF) with
// its top left at `at`, glyph by glyph as glyph_quad() places them.
void draw_text(ImDrawList* list, const ImFont& font, float size, float at_x, float at_y, unsigned color,
               std::string_view text);

// Decodes one UTF-8 character at `at`, advancing it; bad bytes give U+FFFD.
std::uint32_t next_codepoint(std::string_view text, std::size_t& at);

}  // namespace gui
