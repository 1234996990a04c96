#include "gui/paint.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace gui::paint {

namespace {

constexpr float PI = 3.14159265358979f;
// How much one layer of a stack may change (in colour or alpha, 0..1) across
// one piece of the mesh the stack is composited into.
constexpr float LAYER_STEP = 1.0f / 32;
// A stack that would need more pieces (gradients at many angles with many
// stops) is painted layer by layer instead; this also keeps a mesh within
// the 16-bit indices of one draw.
constexpr std::size_t MAX_PIECES = 4096;

ImVec2 operator+(ImVec2 a, ImVec2 b) { return {a.x + b.x, a.y + b.y}; }
ImVec2 operator-(ImVec2 a, ImVec2 b) { return {a.x - b.x, a.y - b.y}; }
ImVec2 operator*(ImVec2 a, float k) { return {a.x * k, a.y * k}; }
float dot(ImVec2 a, ImVec2 b) { return a.x * b.x + a.y * b.y; }

int segments_for(float radius) { return std::clamp(static_cast<int>(std::ceil(radius / 2.5f)), 2, 16); }

// Keeps the part of a convex polygon where side * (offset - cut) >= 0.
std::vector<ImVec2> clip(const std::vector<ImVec2>& poly, ImVec2 origin, ImVec2 dir, float cut, float side) {
    std::vector<ImVec2> out;
    auto value = [&](ImVec2 p) { return side * (dot(p - origin, dir) - cut); };
    for (std::size_t i = 0; i < poly.size(); ++i) {
        ImVec2 a = poly[i], b = poly[(i + 1) % poly.size()];
        float va = value(a), vb = value(b);
        if (va >= 0) out.push_back(a);
        if ((va >= 0) != (vb >= 0)) {
            float t = va / (va - vb);
            out.push_back(a + (b - a) * t);
        }
    }
    return out;
}

void fan(ImDrawList* dl, const std::vector<ImVec2>& poly, const std::function<ImU32(ImVec2)>& color) {
    if (poly.size() < 3) return;
    auto n = static_cast<int>(poly.size());
    ImVec2 uv = dl->_Data->TexUvWhitePixel;
    dl->PrimReserve((n - 2) * 3, n);
    auto base = static_cast<ImDrawIdx>(dl->_VtxCurrentIdx);
    for (auto& p : poly) dl->PrimWriteVtx(p, uv, color(p));
    for (int i = 2; i < n; ++i) {
        dl->PrimWriteIdx(base);
        dl->PrimWriteIdx(static_cast<ImDrawIdx>(base + i - 1));
        dl->PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
    }
}

// A closed band of quads between two outlines with the same point count.
void band(ImDrawList* dl, const std::vector<ImVec2>& a, const std::vector<ImU32>& ca, const std::vector<ImVec2>& b,
          const std::vector<ImU32>& cb) {
    auto n = static_cast<int>(a.size());
    ImVec2 uv = dl->_Data->TexUvWhitePixel;
    dl->PrimReserve(n * 6, n * 2);
    auto base = static_cast<ImDrawIdx>(dl->_VtxCurrentIdx);
    for (std::size_t k = 0; k < a.size(); ++k) {
        dl->PrimWriteVtx(a[k], uv, ca[k]);
        dl->PrimWriteVtx(b[k], uv, cb[k]);
    }
    for (int k = 0; k < n; ++k) {
        auto p = static_cast<ImDrawIdx>(base + k * 2), q = static_cast<ImDrawIdx>(base + ((k + 1) % n) * 2);
        for (ImDrawIdx idx : {p, q, static_cast<ImDrawIdx>(q + 1), p, static_cast<ImDrawIdx>(q + 1), static_cast<ImDrawIdx>(p + 1)})
            dl->PrimWriteIdx(idx);
    }
}

}  // namespace

ImU32 to_u32(Color c, float alpha) {
    auto ch = [](float v) { return static_cast<ImU32>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    return IM_COL32(ch(c.r), ch(c.g), ch(c.b), ch(c.a * alpha));
}

Color gradient_at(const Gradient& g, float t) {
    if (g.stops.empty()) return {0, 0, 0, 0};
    if (t <= g.stops.front().offset) return g.stops.front().color;
    for (std::size_t i = 1; i < g.stops.size(); ++i) {
        const auto& a = g.stops[i - 1];
        const auto& b = g.stops[i];
        if (t <= b.offset) {
            float k = b.offset > a.offset ? (t - a.offset) / (b.offset - a.offset) : 1;
            return {a.color.r + (b.color.r - a.color.r) * k, a.color.g + (b.color.g - a.color.g) * k,
                    a.color.b + (b.color.b - a.color.b) * k, a.color.a + (b.color.a - a.color.a) * k};
        }
    }
    return g.stops.back().color;
}

void gradient_line(const Gradient& g, Rect box, ImVec2& from, ImVec2& to) {
    ImVec2 r{std::cos(g.angle - PI / 2), std::sin(g.angle - PI / 2)};
    ImVec2 c{box.x + box.width / 2, box.y + box.height / 2};
    float d = std::max(std::abs(r.x) * box.width / 2, std::abs(r.y) * box.height / 2);
    from = c - r * d;
    to = c + r * d;
}

Radius clamp_radius(Rect r, Radius k) {
    auto pos = [](float v) { return std::max(0.0f, v); };
    k = {pos(k.top_left), pos(k.top_right), pos(k.bottom_right), pos(k.bottom_left)};
    float f = 1;
    auto limit = [&f](float side, float a, float b) {
        if (a + b > side && a + b > 0) f = std::min(f, side / (a + b));
    };
    limit(r.width, k.top_left, k.top_right);
    limit(r.width, k.bottom_left, k.bottom_right);
    limit(r.height, k.top_left, k.bottom_left);
    limit(r.height, k.top_right, k.bottom_right);
    return {k.top_left * f, k.top_right * f, k.bottom_right * f, k.bottom_left * f};
}

std::vector<ImVec2> outline(Rect r, Radius radius, float expand, int segments) {
    radius = clamp_radius(r, radius);
    float x0 = r.x - expand, y0 = r.y - expand, x1 = r.x + r.width + expand, y1 = r.y + r.height + expand;
    if (x1 < x0) x0 = x1 = r.x + r.width / 2;
    if (y1 < y0) y0 = y1 = r.y + r.height / 2;
    float w = x1 - x0, h = y1 - y0;
    auto grown = [&](float k) { return std::clamp(k + expand, 0.0f, std::min(w, h) / 2); };
    struct Corner {
        float cx, cy, rad, a0;
    };
    float tl = grown(radius.top_left), tr = grown(radius.top_right), br = grown(radius.bottom_right),
          bl = grown(radius.bottom_left);
    const Corner corners[] = {{x0 + tl, y0 + tl, tl, PI},
                              {x1 - tr, y0 + tr, tr, 1.5f * PI},
                              {x1 - br, y1 - br, br, 0},
                              {x0 + bl, y1 - bl, bl, 0.5f * PI}};
    std::vector<ImVec2> pts;
    for (const auto& c : corners) {
        int n = segments > 0 ? segments : (c.rad > 0 ? segments_for(c.rad) : 0);
        for (int i = 0; i <= n; ++i) {
            float a = c.a0 + (PI / 2) * (n ? static_cast<float>(i) / static_cast<float>(n) : 0.5f);
            pts.push_back({c.cx + std::cos(a) * c.rad, c.cy + std::sin(a) * c.rad});
        }
    }
    return pts;
}

void fill_convex(ImDrawList* dl, std::vector<ImVec2> pts, const Background& bg, Rect box, float alpha, bool aa) {
    if (std::holds_alternative<std::monostate>(bg)) return;
    // Drop repeated points: zero-length edges have no normal.
    std::vector<ImVec2> p;
    for (auto& v : pts)
        if (p.empty() || std::abs(v.x - p.back().x) + std::abs(v.y - p.back().y) > 0.01f) p.push_back(v);
    while (p.size() > 1 && std::abs(p.front().x - p.back().x) + std::abs(p.front().y - p.back().y) <= 0.01f)
        p.pop_back();
    if (p.size() < 3) return;
    float area = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const auto& a = p[i];
        const auto& b = p[(i + 1) % p.size()];
        area += a.x * b.y - b.x * a.y;
    }
    if (std::abs(area) < 1e-4f) return;
    if (area < 0) std::reverse(p.begin(), p.end());

    ImVec2 from{}, to{};
    const Gradient* g = std::get_if<Gradient>(&bg);
    Color solid = g ? Color{} : std::get<Color>(bg);
    if (g) gradient_line(*g, box, from, to);
    ImVec2 axis = to - from;
    float len2 = std::max(dot(axis, axis), 1e-6f);
    auto offset_of = [&](ImVec2 v) { return dot(v - from, axis) / len2; };
    auto color_of = [&](ImVec2 v, float a) { return to_u32(g ? gradient_at(*g, offset_of(v)) : solid, alpha * a); };

    // Anti-aliasing as ImGui does it: the fill stops half a pixel inside and a
    // fringe fades to nothing half a pixel outside.
    std::size_t n = p.size();
    std::vector<ImVec2> normals(n), inner(n), outer(n);
    for (std::size_t i = 0; i < n; ++i) {
        ImVec2 d = p[(i + 1) % n] - p[i];
        float l = std::sqrt(dot(d, d));
        normals[i] = l > 0 ? ImVec2{d.y / l, -d.x / l} : ImVec2{0, 0};
    }
    for (std::size_t i = 0; i < n; ++i) {
        ImVec2 nm = (normals[(i + n - 1) % n] + normals[i]) * 0.5f;
        float d2 = dot(nm, nm);
        if (d2 > 1e-6f) nm = nm * (1.0f / std::max(d2, 0.5f));
        inner[i] = aa ? p[i] - nm * 0.5f : p[i];
        outer[i] = p[i] + nm * 0.5f;
    }

    if (!g) {
        fan(dl, inner, [&](ImVec2) { return color_of({}, 1); });
    } else {
        // Cut the polygon where the gradient bends (at each stop and at the
        // ends), so colours interpolated across each piece are exact.
        std::vector<float> cuts;
        for (auto& s : g->stops) cuts.push_back(s.offset);
        cuts.push_back(0);
        cuts.push_back(1);
        std::sort(cuts.begin(), cuts.end());
        ImVec2 dir = axis * (1.0f / len2);
        std::vector<ImVec2> rest = inner;
        for (float cut : cuts) {
            if (rest.size() < 3) break;
            auto piece = clip(rest, from, dir, cut, -1);
            fan(dl, piece, [&](ImVec2 v) { return color_of(v, 1); });
            rest = clip(rest, from, dir, cut, 1);
        }
        fan(dl, rest, [&](ImVec2 v) { return color_of(v, 1); });
    }

    if (!aa) return;
    std::vector<ImU32> lit(n), clear(n);
    for (std::size_t i = 0; i < n; ++i) {
        lit[i] = color_of(inner[i], 1);
        clear[i] = color_of(inner[i], 0);
    }
    band(dl, inner, lit, outer, clear);
}

void rect(ImDrawList* dl, Rect r, Radius radius, const Background& bg, float alpha) {
    if (r.width <= 0 || r.height <= 0) return;
    // Square corners stay crisp: edges on whole pixels need no fringe.
    bool square = radius == Radius(0);
    if (square && std::holds_alternative<Color>(bg)) {
        dl->AddRectFilled({r.x, r.y}, {r.x + r.width, r.y + r.height}, to_u32(std::get<Color>(bg), alpha));
        return;
    }
    fill_convex(dl, outline(r, radius), bg, r, alpha, !square);
}

void border(ImDrawList* dl, Rect r, const Border& b, float alpha) {
    if (b.width <= 0 || b.color.a <= 0 || r.width <= 0 || r.height <= 0) return;
    // Inside the rectangle: the border never grows the element.
    auto pts = outline(r, b.radius, -b.width / 2);
    // Corners without a straight edge between them repeat a point, and a
    // repeated point makes a thick line spike.
    pts.erase(std::unique(pts.begin(), pts.end(),
                          [](ImVec2 a, ImVec2 c) { return std::abs(a.x - c.x) + std::abs(a.y - c.y) < 0.01f; }),
              pts.end());
    while (pts.size() > 2 && std::abs(pts.front().x - pts.back().x) + std::abs(pts.front().y - pts.back().y) < 0.01f)
        pts.pop_back();
    dl->AddPolyline(pts.data(), static_cast<int>(pts.size()), to_u32(b.color, alpha), ImDrawFlags_Closed, b.width);
}

void shadow(ImDrawList* dl, Rect r, Radius radius, const Shadow& s, float alpha) {
    if (s.color.a <= 0 || r.width <= 0 || r.height <= 0) return;
    Rect at{r.x + s.offset.x, r.y + s.offset.y, r.width, r.height};
    if (s.blur <= 0.5f) {
        rect(dl, at, radius, s.color, alpha);
        return;
    }
    // A Gaussian edge (sigma = blur / 2) drawn as rings between outlines
    // grown by steps of the distance from the edge.
    float sigma = s.blur / 2;
    constexpr std::size_t STEPS = 8;
    auto coverage = [sigma](float t) { return 0.5f * std::erfc(t / (sigma * std::sqrt(2.0f))); };
    const int segs = 8;
    std::vector<std::vector<ImVec2>> rings;
    std::vector<float> alphas;
    for (std::size_t i = 0; i <= STEPS; ++i) {
        float t = -2 * sigma + 4 * sigma * static_cast<float>(i) / static_cast<float>(STEPS);
        rings.push_back(outline(at, radius, t, segs));
        alphas.push_back(i == STEPS ? 0 : coverage(t));
    }
    fill_convex(dl, rings.front(), s.color.with_alpha(s.color.a * alphas.front()), at, alpha, false);
    for (std::size_t i = 0; i < STEPS; ++i) {
        std::size_t n = rings[i].size();
        band(dl, rings[i], std::vector<ImU32>(n, to_u32(s.color, alpha * alphas[i])), rings[i + 1],
             std::vector<ImU32>(n, to_u32(s.color, alpha * alphas[i + 1])));
    }
}

namespace {

struct Mesh {
    std::vector<ImVec2> points;
    std::vector<ImU32> colors;
    std::vector<std::uint32_t> indices;
    bool whole = true;  // false: too many pieces, paint layer by layer instead
};

// The mesh of a stack of layers over one rectangle.
Mesh layered_mesh(Rect r, const std::vector<Background>& layers, float alpha) {
    Mesh mesh;
    struct Layer {
        const Gradient* g;
        Color solid;
        ImVec2 from, dir;  // offset = dot(p - from, dir)
    };
    std::vector<Layer> ls;
    for (const auto& bg : layers) {
        if (std::holds_alternative<std::monostate>(bg)) continue;
        Layer l{std::get_if<Gradient>(&bg), {}, {}, {}};
        if (l.g) {
            ImVec2 to{};
            gradient_line(*l.g, r, l.from, to);
            const ImVec2 axis = to - l.from;
            l.dir = axis * (1.0f / std::max(dot(axis, axis), 1e-6f));
        } else {
            l.solid = std::get<Color>(bg);
        }
        ls.push_back(l);
    }
    if (ls.empty()) return mesh;
    // "Over" for each layer in turn, in premultiplied form, then back.
    auto color_at = [&](ImVec2 p) {
        float a = 0, pr = 0, pg = 0, pb = 0;
        for (const auto& l : ls) {
            const Color c = l.g ? gradient_at(*l.g, dot(p - l.from, l.dir)) : l.solid;
            const float ca = std::clamp(c.a * alpha, 0.0f, 1.0f);
            pr = c.r * ca + pr * (1 - ca), pg = c.g * ca + pg * (1 - ca), pb = c.b * ca + pb * (1 - ca);
            a = ca + a * (1 - ca);
        }
        return a > 0 ? to_u32({pr / a, pg / a, pb / a, a}) : to_u32({0, 0, 0, 0});
    };
    // Pieces of the rectangle, cut wherever a layer's gradient bends (its
    // stops) and in between wherever it has changed by a step: inside a piece
    // every layer is linear and changes little, so the blend of them all,
    // interpolated across the piece, stays within a colour step of exact.
    std::vector<std::vector<ImVec2>> pieces{{{r.x, r.y}, {r.x + r.width, r.y}, {r.x + r.width, r.y + r.height},
                                              {r.x, r.y + r.height}}};
    auto cut_at = [&](const Layer& l, float offset) {
        if (pieces.size() > MAX_PIECES) return;
        std::vector<std::vector<ImVec2>> cut;
        for (const auto& piece : pieces)
            for (float side : {-1.0f, 1.0f}) {
                auto part = clip(piece, l.from, l.dir, offset, side);
                if (part.size() >= 3) cut.push_back(std::move(part));
            }
        pieces = std::move(cut);
    };
    for (const auto& l : ls) {
        if (!l.g) continue;
        const auto& stops = l.g->stops;
        for (std::size_t i = 0; i < stops.size(); ++i) {
            cut_at(l, stops[i].offset);
            if (i + 1 == stops.size()) break;
            const Color a = stops[i].color, b = stops[i + 1].color;
            const float change = std::max({std::abs(b.r - a.r), std::abs(b.g - a.g), std::abs(b.b - a.b),
                                           std::abs(b.a - a.a)});
            const int steps = std::clamp(static_cast<int>(std::ceil(change / LAYER_STEP)), 1, 64);
            for (int k = 1; k < steps; ++k)
                cut_at(l, stops[i].offset + (stops[i + 1].offset - stops[i].offset) * static_cast<float>(k) /
                                                static_cast<float>(steps));
        }
    }
    if (pieces.size() > MAX_PIECES) {
        mesh.whole = false;
        return mesh;
    }
    for (const auto& piece : pieces) {
        const auto first = static_cast<std::uint32_t>(mesh.points.size());
        for (const auto& p : piece) {
            mesh.points.push_back(p);
            mesh.colors.push_back(color_at(p));
        }
        for (std::size_t i = 2; i < piece.size(); ++i)
            for (std::size_t k : {std::size_t{0}, i - 1, i}) mesh.indices.push_back(first + static_cast<std::uint32_t>(k));
    }
    return mesh;
}

}  // namespace

void layered_rect(ImDrawList* dl, Rect r, const std::vector<Background>& layers, float alpha) {
    if (r.width <= 0 || r.height <= 0) return;
    // The same stack over the same rectangle comes back every frame (the
    // wallpaper): its mesh is kept for the last few.
    struct Kept {
        Rect r;
        float alpha;
        std::vector<Background> layers;
        Mesh mesh;
    };
    thread_local std::vector<Kept> kept;
    auto found = std::find_if(kept.begin(), kept.end(),
                              [&](const Kept& k) { return k.r == r && k.alpha == alpha && k.layers == layers; });
    if (found == kept.end()) {
        if (kept.size() >= 4) kept.erase(kept.begin());
        kept.push_back({r, alpha, layers, layered_mesh(r, layers, alpha)});
        found = kept.end() - 1;
    }
    const Mesh& m = found->mesh;
    if (!m.whole || m.points.size() >= 0xFFFF) {
        for (const auto& bg : layers) rect(dl, r, Radius(0), bg, alpha);
        return;
    }
    const ImVec2 uv = dl->_Data->TexUvWhitePixel;
    dl->PrimReserve(static_cast<int>(m.indices.size()), static_cast<int>(m.points.size()));
    const auto base = static_cast<ImDrawIdx>(dl->_VtxCurrentIdx);
    for (std::size_t i = 0; i < m.points.size(); ++i) dl->PrimWriteVtx(m.points[i], uv, m.colors[i]);
    for (std::uint32_t i : m.indices) dl->PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
}

void box(ImDrawList* dl, Rect r, const Style& style, float alpha) {
    shadow(dl, r, style.border.radius, style.shadow, alpha);
    if (style.backgrounds.size() > 1 && style.border.radius == Radius(0))
        layered_rect(dl, r, style.backgrounds, alpha);
    else
        for (const auto& bg : style.backgrounds) rect(dl, r, style.border.radius, bg, alpha);
    border(dl, r, style.border, alpha);
}

}  // namespace gui::paint
