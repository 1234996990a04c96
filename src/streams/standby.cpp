#include "streams/standby.hpp"

#include <fmt/core.h>
#include <cstring>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <iterator>

#include "base/helpers.hpp"
#include "base/picture.hpp"
#include "link/adb.hpp"
#include "session/apps.hpp"
#include "link/auth.hpp"
#include "base/config.hpp"
#include "session/rpc.hpp"
#include "base/storage.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <mutex>

namespace standby {

namespace {

constexpr uint32_t ACCENT = rgb(255, 189, 31);
constexpr uint32_t INNER = rgb(214, 159, 26);

// Float to int the way the shapes want it: toward zero, saturating, NaN as 0.
int32_t to_int(float v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return int32_t(v);
}

std::u32string decode(std::string_view text) {
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t n = c < 0x80 ? 1 : c >> 5 == 6 ? 2 : c >> 4 == 14 ? 3 : c >> 3 == 30 ? 4 : 1;
        if (i + n > text.size()) n = 1;
        char32_t cp = n == 1 ? c : c & (0xff >> (n + 1));
        for (size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3f);
        out.push_back(cp);
        i += n;
    }
    return out;
}

std::string encode(char32_t c) {
    std::string out;
    append_utf8(c, out);
    return out;
}

Image blank(uint32_t w, uint32_t h, uint32_t pattern) {
    Image img{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    uint8_t px[4] = {uint8_t(pattern), uint8_t(pattern >> 8), uint8_t(pattern >> 16), uint8_t(pattern >> 24)};
    for (size_t i = 0; i < img.rgba.size(); i += 4) std::memcpy(&img.rgba[i], px, 4);
    return img;
}

float round_box(float x, float y, Rect r, float radius) {
    float cx = (r.x0 + r.x1) / 2, cy = (r.y0 + r.y1) / 2;
    float hx = (r.x1 - r.x0) / 2, hy = (r.y1 - r.y0) / 2;
    float qx = std::abs(x - cx) - (hx - radius), qy = std::abs(y - cy) - (hy - radius);
    return std::min(std::max(qx, qy), 0.0f) + std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) - radius;
}

template <class Coverage>
void scan(Image& p, int32_t y0, int32_t y1, int32_t x0, int32_t x1, uint32_t colour, Coverage&& c) {
    y0 = std::max(y0, 0);
    x0 = std::max(x0, 0);
    y1 = std::min<int64_t>(y1, int64_t(p.height) - 1);
    x1 = std::min<int64_t>(x1, int64_t(p.width) - 1);
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) blend(p, x, y, colour, c(float(x), float(y)));
}

}  // namespace

// ---- the blend rule and the shapes ------------------------------------------------

void blend(Image& p, int32_t x, int32_t y, uint32_t colour, float alpha) {
    if (!(alpha > 0) || x < 0 || y < 0 || uint32_t(x) >= p.width || uint32_t(y) >= p.height) return;
    float a = std::min(alpha, 1.0f);
    uint8_t* px = &p.rgba[(size_t(y) * p.width + uint32_t(x)) * 4];
    for (int i = 0; i < 3; ++i) {
        float old = px[i], want = float((colour >> (8 * i)) & 0xff);
        float v = std::round(old + (want - old) * a);
        px[i] = uint8_t(std::clamp(v, 0.0f, 255.0f));
    }
    px[3] = 255;
}

void fill_round_rect(Image& p, Rect r, uint32_t colour, float radius) {
    scan(p, to_int(r.y0) - 2, to_int(r.y1) + 2, to_int(r.x0) - 2, to_int(r.x1) + 2, colour,
         [&](float x, float y) { return std::clamp(0.5f - round_box(x, y, r, radius), 0.0f, 1.0f); });
}

void stroke_round_rect(Image& p, Rect r, float radius, float width) {
    scan(p, to_int(r.y0) - 2, to_int(r.y1) + 2, to_int(r.x0) - 2, to_int(r.x1) + 2, ACCENT, [&](float x, float y) {
        return std::clamp(width / 2 - std::abs(round_box(x, y, r, radius)), 0.0f, 1.0f);
    });
}

void dot(Image& p, uint32_t colour, float cx, float cy, float radius) {
    float reach = radius + 2;
    scan(p, to_int(cy - reach), to_int(cy + reach), to_int(cx - reach), to_int(cx + reach), colour,
         [&](float x, float y) { return std::clamp(radius + 0.5f - std::hypot(x - cx, y - cy), 0.0f, 1.0f); });
}

void segment(Image& p, uint32_t colour, float x0, float y0, float x1, float y1, float w) {
    float dx = x1 - x0, dy = y1 - y0, len = dx * dx + dy * dy;
    scan(p, to_int(std::floor(std::min(y0, y1) - w / 2)), to_int(std::ceil(std::max(y0, y1) + w / 2)),
         to_int(std::floor(std::min(x0, x1) - w / 2)), to_int(std::ceil(std::max(x0, x1) + w / 2)), colour,
         [&](float x, float y) {
             float t = len == 0 ? 0 : std::clamp(((x - x0) * dx + (y - y0) * dy) / len, 0.0f, 1.0f);
             return std::clamp(w / 2 - std::hypot(x - (x0 + t * dx), y - (y0 + t * dy)), 0.0f, 1.0f);
         });
}

// ---- fonts and text -----------------------------------------------------------------

struct Font::Face {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    ~Face() {
        if (face) FT_Done_Face(face);
        if (lib) FT_Done_FreeType(lib);
    }
};

Font::~Font() = default;
Font::Font(Font&&) noexcept = default;

std::optional<Font> Font::load(const std::filesystem::path& path, long index) {
    // FreeType reads the file as glyphs are asked for: a CJK collection is
    // tens of megabytes of which a page shows a few dozen characters.
    auto face = std::make_unique<Face>();
    if (FT_Init_FreeType(&face->lib) != 0) return std::nullopt;
    if (FT_New_Face(face->lib, path.c_str(), index, &face->face) != 0) {
        face->face = nullptr;
        return std::nullopt;
    }
    if (face->face->ascender - face->face->descender <= 0) return std::nullopt;
    Font f;
    f.face_ = std::move(face);
    return f;
}

uint32_t Font::glyph(char32_t c) const { return FT_Get_Char_Index(face_->face, FT_ULong(c)); }
int16_t Font::ascender() const { return face_->face->ascender; }
int16_t Font::descender() const { return face_->face->descender; }

uint16_t Font::advance(uint32_t glyph) const {
    FT_Fixed adv = 0;
    if (FT_Get_Advance(face_->face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING, &adv) != 0) return 0;
    return uint16_t(std::clamp<FT_Fixed>(adv, 0, 65535));
}

std::optional<Font::Coverage> Font::raster(uint32_t glyph, float scale, float pen_x, float pen_y) const {
    FT_Face f = face_->face;
    if (FT_Load_Glyph(f, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return std::nullopt;
    if (f->glyph->format != FT_GLYPH_FORMAT_OUTLINE || f->glyph->outline.n_points == 0) return std::nullopt;
    FT_Outline outline;
    if (FT_Outline_New(face_->lib, f->glyph->outline.n_points, f->glyph->outline.n_contours, &outline) != 0)
        return std::nullopt;
    FT_Outline_Copy(&f->glyph->outline, &outline);
    // Font units to 26.6 pixels, then the fractional pen offset (y up).
    FT_Fixed s = FT_Fixed(double(scale) * 64 * 65536);
    FT_Matrix m{s, 0, 0, s};
    FT_Outline_Transform(&outline, &m);
    float fx = pen_x - std::floor(pen_x), fy = pen_y - std::floor(pen_y);
    FT_Outline_Translate(&outline, FT_Pos(fx * 64), FT_Pos(-fy * 64));
    FT_BBox box;
    FT_Outline_Get_CBox(&outline, &box);
    long left = long(std::floor(box.xMin / 64.0)), right = long(std::ceil(box.xMax / 64.0));
    long bottom = long(std::floor(box.yMin / 64.0)), top = long(std::ceil(box.yMax / 64.0));
    Coverage c;
    c.width = int(right - left);
    c.height = int(top - bottom);
    if (c.width <= 0 || c.height <= 0) {
        FT_Outline_Done(face_->lib, &outline);
        return std::nullopt;
    }
    FT_Outline_Translate(&outline, -left * 64, -bottom * 64);
    std::vector<uint8_t> gray(size_t(c.width) * size_t(c.height));
    FT_Bitmap bm{};
    bm.rows = unsigned(c.height);
    bm.width = unsigned(c.width);
    bm.pitch = c.width;
    bm.buffer = gray.data();
    bm.num_grays = 256;
    bm.pixel_mode = FT_PIXEL_MODE_GRAY;
    FT_Outline_Get_Bitmap(face_->lib, &outline, &bm);
    FT_Outline_Done(face_->lib, &outline);
    c.left = int(left + long(std::floor(pen_x)));
    c.top = int(long(std::floor(pen_y)) - top);
    c.alpha.resize(gray.size());
    for (size_t i = 0; i < gray.size(); ++i) c.alpha[i] = gray[i] / 255.0f;
    return c;
}

std::optional<Font> font() {
    // The CJK collections hold Simplified Chinese as face 2; other files use face 0.
    static const std::pair<const char*, long> places[] = {
        {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 2},
        {"/usr/share/fonts/truetype/noto/NotoSansCJK-Regular.ttc", 2},
        {"/usr/share/fonts/opentype/noto/NotoSansCJKsc-Regular.otf", 0},
        {"/usr/share/fonts/noto-cjk/NotoSansCJK-Regular.ttc", 2},
        {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", 0},
        {"/System/Library/Fonts/PingFang.ttc", 0},
        {"C:/Windows/Fonts/msyh.ttc", 0},
        {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0},
        {"/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf", 0},
        {"/System/Library/Fonts/Helvetica.ttc", 0},
        {"C:/Windows/Fonts/arial.ttf", 0},
    };
    for (const auto& [path, index] : places) {
        if (auto f = Font::load(path, index)) return f;
        if (index != 0)
            if (auto f = Font::load(path, 0)) return f;
    }
    return std::nullopt;
}

float text_width(const Font& font, std::string_view text, float size, float tracking) {
    auto chars = decode(text);
    if (chars.empty()) return 0;
    float scale = size / float(font.ascender() - font.descender());
    float w = 0;
    for (char32_t c : chars) w += float(font.advance(font.glyph(c))) * scale;
    return w + tracking * float(chars.size() - 1);
}

void text_at(Image& p, const Font& font, uint32_t colour, std::string_view text, float size, float x, float baseline,
             float tracking) {
    float scale = size / float(font.ascender() - font.descender());
    float pen = x;
    for (char32_t ch : decode(text)) {
        uint32_t g = font.glyph(ch);
        if (auto c = font.raster(g, scale, pen, baseline)) {
            for (int row = 0; row < c->height; ++row)
                for (int col = 0; col < c->width; ++col)
                    blend(p, c->left + col, c->top + row, colour, c->alpha[size_t(row) * size_t(c->width) + size_t(col)]);
        }
        pen += float(font.advance(g)) * scale + tracking;
    }
}

// ---- the clock texts ------------------------------------------------------------------

Clock Clock::of(int year, int month, int day, int weekday, int hour, int minute, int second) {
    static const char* const days[] = {"日", "一", "二", "三", "四", "五", "六"};
    return Clock{fmt::format("{} 年 {} 月 {} 日 星期{}", year, month, day, days[((weekday % 7) + 7) % 7]),
                 fmt::format("{:02}:{:02}:{:02}", hour, minute, second)};
}

Clock Clock::now() {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    std::time_t t = std::max<int64_t>(secs.count(), 0);
    std::tm tm{};
    if (!localtime_r(&t, &tm) && !gmtime_r(&t, &tm)) return {};
    return of(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_wday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// ---- the page --------------------------------------------------------------------------

Image page(uint32_t width, uint32_t height, const Clock* clock) {
    auto f = font();
    return page(width, height, clock, f ? &*f : nullptr);
}

Image page(uint32_t width, uint32_t height, const Clock* clock, const Font* font) {
    const uint32_t Wi = std::max<uint32_t>(width, 320), Hi = std::max<uint32_t>(height, 480);
    const float W = float(Wi), H = float(Hi);
    Image p = blank(Wi, Hi, 0xff000000u);
    const float u = (0.4f * W) / 160, ox = (W - 0.4f * W) * 0.5f, oy = 0.34f * H;
    auto X = [&](float a) { return ox + a * u; };
    auto Y = [&](float b) { return oy + b * u; };
    auto box = [&](float a0, float b0, float a1, float b1) { return Rect{X(a0), Y(b0), X(a1), Y(b1)}; };

    stroke_round_rect(p, box(8, 12, 52, 88), 5 * u, 6 * u);
    for (float b : {30.0f, 46.0f, 62.0f}) segment(p, INNER, X(17), Y(b), X(43), Y(b), 5 * u);
    dot(p, ACCENT, X(24), Y(80), 4 * u);
    fill_round_rect(p, box(66, 12, 152, 62), rgb(24, 18, 3), 6 * u);
    stroke_round_rect(p, box(66, 12, 152, 62), 6 * u, 6 * u);
    segment(p, INNER, X(90), Y(36), X(128), Y(36), 3 * u);
    fill_round_rect(p, box(104, 62, 114, 72), ACCENT, 2 * u);
    fill_round_rect(p, box(88, 72, 130, 79), ACCENT, 3 * u);
    stroke_round_rect(p, box(62, 86, 140, 98), 3 * u, 5 * u);
    for (float a : {74.0f, 83.0f, 92.0f, 101.0f, 110.0f, 119.0f, 128.0f}) dot(p, INNER, X(a), Y(92), 2 * u);
    stroke_round_rect(p, box(146, 84, 158, 98), 5 * u, 5 * u);
    if (!font) return p;

    bool chinese = true;
    for (char32_t c : decode("电脑模式")) chinese = chinese && font->glyph(c) != 0;
    const char* lines[3] = {"电脑模式", "手机正在作为电脑使用", "应用会在另一块屏幕上打开"};
    if (!chinese) {
        lines[0] = "Computer Mode";
        lines[1] = "This phone is in use as a computer";
        lines[2] = "Apps open on the other screen";
    }
    const float y0 = oy + 0.62f * (0.4f * W);
    struct Line {
        float size;
        uint32_t colour;
        float baseline;
    };
    const Line layout[3] = {{0.098f * W, rgb(242, 245, 249), y0 + 0.135f * H},
                            {0.055f * W, rgb(140, 151, 166), y0 + 0.192f * H},
                            {0.047f * W, rgb(90, 101, 115), y0 + 0.236f * H}};
    for (int i = 0; i < 3; ++i) {
        float w = text_width(*font, lines[i], layout[i].size, 0);
        text_at(p, *font, layout[i].colour, lines[i], layout[i].size, W * 0.5f - w * 0.5f, layout[i].baseline, 0);
    }
    if (!clock) return p;

    if (!clock->date.empty()) {
        const float sd = 0.038f * W, td = 0.1f * sd, wd = text_width(*font, clock->date, sd, td);
        const float yb = y0 + 0.305f * H, y = yb - 0.31f * sd;
        const float thick = std::max(0.0032f * W, 2.0f), dash = 0.011f * W;
        const float pitch = std::max(0.007f * W + 0.011f * W, 1.0f);
        const float a = W * 0.5f + wd * 0.5f + 0.022f * W, b = W * 0.5f - wd * 0.5f - 0.022f * W;
        for (auto [from, to] : {std::pair{a, a + 0.085f * W}, std::pair{b - 0.085f * W, b}})
            for (float x = from; x < to; x += pitch) segment(p, rgb(128, 95, 15), x, y, std::min(x + dash, to), y, thick);
        text_at(p, *font, rgb(168, 148, 106), clock->date, sd, W * 0.5f - wd * 0.5f, yb, td);
    }
    if (!clock->time.empty()) {
        auto colon = clock->time.rfind(':');
        std::string main = clock->time.substr(0, colon);
        std::string secs = colon == std::string::npos ? "" : clock->time.substr(colon + 1);
        const float st = 0.135f * W, ss = 0.063f * W, g = 0.016f * W;
        const float wt = text_width(*font, main, st, 0.02f * st);
        const float ws = colon == std::string::npos ? 0 : text_width(*font, secs, ss, 0.06f * ss);
        const float x = W * 0.5f - (g + wt + ws) * 0.5f, base = y0 + 0.398f * H;
        text_at(p, *font, rgb(247, 241, 223), main, st, x, base, 0.02f * st);
        if (colon != std::string::npos) text_at(p, *font, ACCENT, secs, ss, x + wt + g, base, 0.06f * ss);
    }
    return p;
}

// ---- the clock atlas ----------------------------------------------------------------------

Atlas clock_atlas(uint32_t width, uint32_t height) {
    auto f = font();
    return clock_atlas(width, height, f ? &*f : nullptr);
}

Atlas clock_atlas(uint32_t width, uint32_t height, const Font* font) {
    const float W = float(std::max<uint32_t>(width, 320)), H = float(std::max<uint32_t>(height, 480));
    struct Cell {
        std::string ch;
        float x, w;
    };
    struct Row {
        const char* name;
        float size, top;
        std::vector<Cell> cells;
        float extent = 0;
    };
    Row rows[3] = {{"big", 0.135f * W, 0, {}}, {"small", 0.063f * W, 0, {}}, {"date", 0.038f * W, 0, {}}};
    const char* chars[3] = {"0123456789:", "0123456789", "0123456789年月日星期一星期二星期三星期四星期五星期六星期日"};
    float top = 0, widest = 0;
    for (int i = 0; i < 3; ++i) {
        Row& r = rows[i];
        r.top = top;
        float x = 0;
        for (char32_t c : decode(chars[i])) {
            std::string ch = encode(c);
            float w = font ? text_width(*font, ch, r.size, 0) : r.size;
            r.cells.push_back({ch, x, w});
            x = x + (w + 4);
        }
        r.extent = x;
        widest = std::max(widest, x);
        top += 1.26f * r.size;
    }
    auto to_u32 = [](float v) { return v <= 0 || std::isnan(v) ? 0u : v >= 4294967295.0f ? UINT32_MAX : uint32_t(v); };
    Atlas out{blank(to_u32(std::ceil(widest)), to_u32(std::ceil(top)), 0), {}};
    if (font)
        for (const Row& r : rows)
            for (const Cell& c : r.cells)
                text_at(out.picture, *font, rgb(242, 245, 249), c.ch, r.size, c.x, r.top + 1.02f * r.size, 0);

    auto n = [](float v) { return fmt::format("{:.0f}", v); };
    const float sd = 0.038f * W, sb = 0.135f * W, Y0 = (0.4f * W) * 0.62f + 0.34f * H;
    const float date_base = 0.305f * H + Y0;
    std::string& m = out.manifest;
    m += "version=1\n";
    m += "date_baseline=" + n(date_base) + "\n";
    m += "time_baseline=" + n(H * 0.398f + Y0) + "\n";
    m += "date_track=" + n(sd * 0.1f) + "\n";
    m += "date_color=168,148,106\n";
    m += fmt::format("rule={},{},128,95,15,{}\n", n(W * 0.085f), n(std::max(W * 0.0032f, 2.0f)), n(W * 0.022f));
    m += "rule_y=" + n(-0.31f * sd + date_base) + "\n";
    m += fmt::format("dash={},{}\n", n(W * 0.011f), n(W * 0.007f));
    m += "dot=" + n(W * 0.0085f) + "\n";
    m += "time_track=" + n(sb * 0.02f) + "\n";
    m += "time_gap=" + n(W * 0.016f) + "\n";
    m += "time_color=247,241,223\n";
    m += "second_color=255,189,31\n";
    if (font)
        for (const Row& r : rows) {
            m += fmt::format("{}={},{},{}", r.name, n(r.top), n(1.26f * r.size), n(1.02f * r.size));
            for (const Cell& c : r.cells) m += fmt::format(";{}:{}:{}", c.ch, n(c.x), n(c.w));
            m += "\n";
        }
    return out;
}


// ---- on the phone ---------------------------------------------------------------------------

namespace {

std::atomic<bool> OVERLAY{false};
std::mutex SIZE_LOCK;
struct Sized {
    std::string serial;
    uint32_t width, height;
};
std::optional<Sized> SIZE;

constexpr const char* PHONE_PAGE = "/data/local/tmp/vorn-standby.png";
constexpr const char* PHONE_ATLAS = "/data/local/tmp/vorn-clock.png";
constexpr const char* PHONE_MANIFEST = "/data/local/tmp/vorn-clock.txt";

bool save(const std::filesystem::path& path, const Image& picture) {
    auto png = picture::encode_png(picture.width, picture.height, picture.rgba);
    return png && storage::replace_file(path, *png).ok();
}

// The clockless page and the clock's atlas for one screen size, encoded.
struct Drawn {
    uint32_t width = 0, height = 0;
    std::string page, atlas, manifest;
};
std::mutex DRAWN_LOCK;
std::optional<Drawn> DRAWN;

// They depend on the size alone, and drawing them costs a large part of a
// second on a busy machine, which every boot of the service (one after a
// crash or a replug too) would otherwise wait for: drawn once per size.
std::optional<Drawn> drawn(uint32_t w, uint32_t h) {
    std::lock_guard g(DRAWN_LOCK);
    if (DRAWN && DRAWN->width == w && DRAWN->height == h) return DRAWN;
    auto f = font();
    const Font* fp = f ? &*f : nullptr;
    Atlas atlas = clock_atlas(w, h, fp);
    const Image front = page(w, h, nullptr, fp);
    auto page_png = picture::encode_png(front.width, front.height, front.rgba);
    auto atlas_png = picture::encode_png(atlas.picture.width, atlas.picture.height, atlas.picture.rgba);
    if (!page_png || !atlas_png) return std::nullopt;
    DRAWN = Drawn{w, h, std::move(*page_png), std::move(*atlas_png), std::move(atlas.manifest)};
    return DRAWN;
}

void push(const std::string& serial, const std::filesystem::path& local, const char* remote) {
    (void)adb::adb(serial, {"push", adb::local_operand(local.string()), remote});
}

}  // namespace

bool overlay_up() { return OVERLAY; }
void overlay_off() { OVERLAY = false; }

std::optional<std::filesystem::path> local_dir() {
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path dir = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / fmt::format("vorn-standby-{}", ::getuid());
    ::mkdir(dir.c_str(), 0700);
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return std::nullopt;
    if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return std::nullopt;
    return dir;
}

bool overlay(const std::string& serial) {
    uint32_t w = 0, h = 0;
    {
        std::lock_guard g(SIZE_LOCK);
        if (SIZE && SIZE->serial == serial) {
            w = SIZE->width;
            h = SIZE->height;
        }
    }
    if (w == 0) {
        auto size = adb::physical_size(serial);
        if (!size) {
            OVERLAY = false;
            return false;
        }
        std::tie(w, h) = *size;
        std::lock_guard g(SIZE_LOCK);
        SIZE = Sized{serial, w, h};
    }
    auto dir = local_dir();
    if (!dir) {
        OVERLAY = false;
        return false;
    }
    const auto page_path = *dir / "android-vorn-standby.png";
    const auto atlas_path = *dir / "android-vorn-clock.png";
    const auto manifest_path = *dir / "android-vorn-clock.txt";
    std::string host;
    {
        const auto pictures = drawn(w, h);
        const bool saved = pictures && storage::replace_file(page_path, pictures->page).ok() &&
                           storage::replace_file(atlas_path, pictures->atlas).ok() &&
                           storage::replace_file(manifest_path, pictures->manifest).ok();
        host = adb::service_host(serial);
        if (saved && !host.empty()) {
            push(serial, page_path, PHONE_PAGE);
            push(serial, atlas_path, PHONE_ATLAS);
            push(serial, manifest_path, PHONE_MANIFEST);
            if (apps::standby_clock(host, PHONE_PAGE, PHONE_ATLAS, PHONE_MANIFEST)) {
                OVERLAY = false;
                return true;
            }
        }
    }
    // The phone cannot run the clock itself: draw it in, and keep it fresh.
    Clock now = Clock::now();
    auto f = font();
    if (!save(page_path, page(w, h, &now, f ? &*f : nullptr))) return false;
    push(serial, page_path, PHONE_PAGE);
    if (host.empty()) {
        OVERLAY = false;
        return false;
    }
    bool ok = apps::standby(host, PHONE_PAGE);
    OVERLAY = ok;
    return ok;
}

void take_down(const std::string& serial) {
    const std::string host = adb::service_host(serial);
    auto token = auth::for_phone(serial);
    bool done = !host.empty() && rpc::standby(host, uint16_t(std::min<uint32_t>(config::get().net_control_port + 6u, 65535)),
                                              token.value_or(""));
    if (!done) apps::standby_off(host);
    (void)adb::adb(serial, {"shell", "cmd notification cancel vorn-mode 2>/dev/null"});
}


}  // namespace standby
