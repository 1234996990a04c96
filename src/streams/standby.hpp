#pragma once
// The standby page ("computer mode") shown on the phone's own screen while it
// serves as a computer: a small anti-aliased rasteriser, text through
// FreeType, the page itself, the clock atlas and its manifest, and the
// showing of all of it on the phone.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace standby {

// RGBA, 4 bytes a pixel, rows top to bottom.
struct Image {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

// A colour packed with red in the lowest byte, then green, then blue.
constexpr uint32_t rgb(uint8_t r, uint8_t g, uint8_t b) { return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16; }

struct Rect {
    float x0, y0, x1, y1;
};

struct Clock {
    std::string date;
    std::string time;
    static Clock now();
    // The texts for a moment broken down into calendar fields.
    static Clock of(int year, int month, int day, int weekday, int hour, int minute, int second);
};

// One loaded face; released with the object.
class Font {
public:
    ~Font();
    Font(Font&&) noexcept;
    Font& operator=(Font&&) = delete;
    Font(const Font&) = delete;
    // One face of the file; none when it cannot be read or parsed.
    static std::optional<Font> load(const std::filesystem::path& path, long index = 0);

    uint32_t glyph(char32_t c) const;
    int16_t ascender() const;
    int16_t descender() const;
    uint16_t advance(uint32_t glyph) const;
    // Pixels in the bounds, from the top-left at (left, top), and their coverage.
    struct Coverage {
        int left = 0, top = 0, width = 0, height = 0;
        std::vector<float> alpha;
    };
    // The glyph scaled by `scale` with its origin at the pen; none without an outline.
    std::optional<Coverage> raster(uint32_t glyph, float scale, float pen_x, float pen_y) const;

private:
    Font() = default;
    struct Face;
    std::unique_ptr<Face> face_;
};

// The first usable font of the usual places; none when none is there.
std::optional<Font> font();

void blend(Image& picture, int32_t x, int32_t y, uint32_t colour, float alpha);
void fill_round_rect(Image& picture, Rect r, uint32_t colour, float radius);
void stroke_round_rect(Image& picture, Rect r, float radius, float width);
void dot(Image& picture, uint32_t colour, float cx, float cy, float radius);
void segment(Image& picture, uint32_t colour, float x0, float y0, float x1, float y1, float width);
float text_width(const Font& font, std::string_view text, float size, float tracking);
void text_at(Image& picture, const Font& font, uint32_t colour, std::string_view text, float size, float x,
             float baseline, float tracking);

// The page at the phone's screen size (at least 320 × 480); no clock: no date or time.
Image page(uint32_t width, uint32_t height, const Clock* clock);
Image page(uint32_t width, uint32_t height, const Clock* clock, const Font* font);

// The clock atlas and its manifest.
struct Atlas {
    Image picture;
    std::string manifest;
};
Atlas clock_atlas(uint32_t width, uint32_t height);
Atlas clock_atlas(uint32_t width, uint32_t height, const Font* font);

// ---- on the phone ---------------------------------------------------------------

// True while the phone shows a page with the clock drawn in here, which the
// application must then refresh about once a second.
bool overlay_up();
void overlay_off();

// Renders the page (without a clock) and the atlas, pushes them to the phone
// and asks the service to run the clock; falls back to a page with the clock
// drawn in. True when the service accepted a page. Blocking: run it on a job.
bool overlay(const std::string& serial);
// Takes the page down: RPC first, the control line otherwise, and cancels
// the fallback notification. Blocking.
void take_down(const std::string& serial);
// The private folder for the local copies ($TMPDIR/vorn-standby-<uid>, 0700,
// owned by this user and no link); none when it cannot be made so.
std::optional<std::filesystem::path> local_dir();

}  // namespace standby
