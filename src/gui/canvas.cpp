// Canvas drawing: paths in canvas coordinates, filled (convex or not),
// stroked, and text.

#include <algorithm>
#include <cmath>

#include "gui/fonts.hpp"
#include "gui/paint.hpp"

#include <imgui_internal.h>

namespace gui {

namespace {

float cross(ImVec2 o, ImVec2 a, ImVec2 b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

bool convex(const std::vector<ImVec2>& p) {
    int sign = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        float c = cross(p[i], p[(i + 1) % p.size()], p[(i + 2) % p.size()]);
        if (std::abs(c) < 1e-6f) continue;
        int s = c > 0 ? 1 : -1;
        if (sign && s != sign) return false;
        sign = s;
    }
    return true;
}

bool inside_triangle(ImVec2 p, ImVec2 a, ImVec2 b, ImVec2 c) {
    float d1 = cross(a, b, p), d2 = cross(b, c, p), d3 = cross(c, a, p);
    bool neg = d1 < 0 || d2 < 0 || d3 < 0, pos = d1 > 0 || d2 > 0 || d3 > 0;
    return !(neg && pos);
}

// Ear clipping for simple polygons that are not convex (area charts).
void fill_concave(ImDrawList* dl, std::vector<ImVec2> p, ImU32 color) {
    float area = 0;
    for (std::size_t i = 0; i < p.size(); ++i) area += cross({0, 0}, p[i], p[(i + 1) % p.size()]);
    if (area < 0) std::reverse(p.begin(), p.end());
    ImVec2 uv = dl->_Data->TexUvWhitePixel;
    std::size_t guard = p.size() * p.size();
    while (p.size() >= 3 && guard-- > 0) {
        std::size_t n = p.size();
        bool cut = false;
        for (std::size_t i = 0; i < n && !cut; ++i) {
            ImVec2 a = p[(i + n - 1) % n], b = p[i], c = p[(i + 1) % n];
            if (cross(a, b, c) <= 0) continue;
            bool ear = true;
            for (std::size_t k = 0; k < n && ear; ++k)
                if (k != i && k != (i + n - 1) % n && k != (i + 1) % n && inside_triangle(p[k], a, b, c)) ear = false;
            if (!ear) continue;
            dl->PrimReserve(3, 3);
            dl->PrimVtx(a, uv, color);
            dl->PrimVtx(b, uv, color);
            dl->PrimVtx(c, uv, color);
            p.erase(p.begin() + static_cast<std::ptrdiff_t>(i));
            cut = true;
        }
        if (!cut) break;  // not simple: give up on the rest
    }
}

}  // namespace

Canvas::Canvas(ImDrawList* list, Rect bounds, float opacity, const FontSet* fonts, std::vector<DrawnMark>* marks,
               Rect clip)
    : list_(list), bounds_(bounds), opacity_(opacity), fonts_(fonts), marks_(marks), clip_(clip) {}

void Canvas::note(Point ink, Point ground) {
    if (!marks_) return;
    const Point a{bounds_.x + ink.x, bounds_.y + ink.y}, b{bounds_.x + ground.x, bounds_.y + ground.y};
    auto inside = [&](Point p) {
        return p.x >= clip_.x && p.y >= clip_.y && p.x < clip_.x + clip_.width && p.y < clip_.y + clip_.height;
    };
    // The ground may lie beside the canvas, but both have to show.
    if (inside(a) && inside(b) && bounds_.x <= a.x && a.x < bounds_.x + bounds_.width && bounds_.y <= a.y &&
        a.y < bounds_.y + bounds_.height)
        marks_->push_back({a, b});
}

static std::vector<ImVec2> absolute(const Path::Contour& c, Rect b) {
    std::vector<ImVec2> pts;
    pts.reserve(c.points.size());
    for (auto& p : c.points) pts.push_back({b.x + p.x, b.y + p.y});
    return pts;
}

void Canvas::fill(const Path& path, Color color) {
    for (const auto& c : path.contours()) {
        auto pts = absolute(c, bounds_);
        if (pts.size() < 3) continue;
        if (convex(pts)) paint::fill_convex(list_, pts, color, bounds_, opacity_);
        else fill_concave(list_, pts, paint::to_u32(color, opacity_));
    }
}

void Canvas::fill(const Path& path, const Gradient& gradient) {
    for (const auto& c : path.contours()) {
        auto pts = absolute(c, bounds_);
        if (pts.size() >= 3) paint::fill_convex(list_, pts, gradient, bounds_, opacity_);
    }
}

void Canvas::stroke(const Path& path, Color color, float width) {
    for (const auto& c : path.contours()) {
        auto pts = absolute(c, bounds_);
        if (pts.size() < 2) continue;
        list_->AddPolyline(pts.data(), static_cast<int>(pts.size()), paint::to_u32(color, opacity_),
                           c.closed ? ImDrawFlags_Closed : ImDrawFlags_None, width);
    }
}

void Canvas::fill_rect(Rect r, Color color, Radius radius) {
    paint::rect(list_, {bounds_.x + r.x, bounds_.y + r.y, r.width, r.height}, radius, color, opacity_);
}

void Canvas::text(Point at, const std::string& content, float size, Color color, Font font) {
    const FontSet* fonts = fonts_;
    ImFont* f = fonts ? fonts->pick(size, font) : ImGui::GetFont();
    if (!f) return;
    draw_text(list_, *f, size, bounds_.x + at.x, bounds_.y + at.y, paint::to_u32(color, opacity_), drawable(content));
    if (fonts) fonts->note_missing(content, size, font);
}

float Canvas::text_width(const std::string& content, float size, Font font) const {
    const FontSet* fonts = fonts_;
    if (fonts) return fonts->line_width(content, size, font);
    return static_cast<float>(content.size()) * 0.56f * size;
}

}  // namespace gui
