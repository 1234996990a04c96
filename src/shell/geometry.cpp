#include "shell/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/config.hpp"

namespace geometry {

std::pair<float, float> area(std::pair<float, float> desktop) {
    return {std::max(desktop.first, MIN_WIDTH), std::max(desktop.second, MIN_HEIGHT)};
}

float edge_margin(float configured) {
    if (!(configured > 0)) return 0;  // negative and NaN
    return std::min(configured, 200.0f);
}

RectF clamp_rect(RectF r, float w, float h, float margin) {
    const float e = edge_margin(margin);
    RectF out;
    out.width = std::clamp(r.width, MIN_WIDTH, std::max(w - 2 * e, MIN_WIDTH));
    out.height = std::clamp(r.height, MIN_HEIGHT, std::max(h - HEADER - 2 * e, MIN_HEIGHT));
    out.x = std::clamp(r.x, e, std::max(w - out.width - e, e));
    out.y = std::clamp(r.y, HEADER + e, std::max(h - out.height - e, HEADER + e));
    return out;
}

RectF clamp_rect(RectF r, float w, float h) { return clamp_rect(r, w, h, config::get().window_margin); }

RectF maximized_rect(float w, float h) {
    return {14, 58, std::max(w - 28, MIN_WIDTH), std::max(h - 72, MIN_HEIGHT)};
}

RectF new_window_rect(size_t n, std::optional<std::pair<uint32_t, uint32_t>> display, float w, float h) {
    const float step = 24.0f * static_cast<float>(n);
    RectF r{60 + step, 70 + step, NEW_WIDTH, NEW_HEIGHT};
    if (display) {
        auto [dw, dh] = *display;
        auto [width, height] = compat::window_size(static_cast<float>(dw), static_cast<float>(dh), w,
                                                   std::max(h - HEADER, MIN_HEIGHT));
        r.width = width;
        r.height = height;
        if (dh > dw) r.x = (w - width) / 2;
    }
    return r;
}

std::optional<std::pair<size_t, WindowZone>> window_at(const std::vector<WindowEntry>& windows,
                                                      std::optional<size_t> fullscreen, bool header_revealed,
                                                      float x, float y) {
    for (size_t i = windows.size(); i-- > 0;) {
        const WindowEntry& w = windows[i];
        if (w.minimized || !w.rect.contains(x, y)) continue;
        WindowZone body = w.kind == WindowKind::PhoneApp       ? WindowZone::PhoneBody
                          : w.kind == WindowKind::FileManager ? WindowZone::FilesBody
                                                              : WindowZone::ViewerBody;
        if (fullscreen == i) {
            if (header_revealed && y < HEADER) return std::nullopt;
            return std::pair{i, body};
        }
        if (y < w.rect.y + TITLE)
            return std::pair{i, x >= w.rect.x + w.rect.width - CONTROLS ? WindowZone::Controls : WindowZone::TitleBar};
        return std::pair{i, body};
    }
    return std::nullopt;
}

namespace {

int32_t saturate(double v) {
    if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

}  // namespace

std::optional<std::pair<int32_t, int32_t>> body_point(const RectF& window, std::pair<uint32_t, uint32_t> display,
                                                      std::pair<float, float> point) {
    const float dw = static_cast<float>(display.first), dh = static_cast<float>(display.second);
    const float bx = window.x, by = window.y + TITLE, bw = window.width, bh = window.height - TITLE;
    if (!(dw > 0) || !(dh > 0)) return std::nullopt;
    const float s = std::min(bw / dw, bh / dh);
    if (!(s > 0)) return std::nullopt;
    const float ox = bx + (bw - dw * s) / 2, oy = by + (bh - dh * s) / 2;
    // std::round takes halves away from zero.
    const float fx = std::round((point.first - ox) / s), fy = std::round((point.second - oy) / s);
    if (!(fx >= 0) || !(fy >= 0) || fx > dw || fy > dh) return std::nullopt;
    return std::pair{saturate(fx), saturate(fy)};
}

std::optional<uint32_t> streamed_source(View view, const std::vector<WindowEntry>& windows,
                                        std::optional<size_t> focused) {
    if (view != View::Desktop) return std::nullopt;
    auto shown = [&](size_t i) {
        return i < windows.size() && windows[i].kind == WindowKind::PhoneApp && !windows[i].minimized &&
               !windows[i].lost;
    };
    if (focused && shown(*focused)) return windows[*focused].source;
    for (size_t i = windows.size(); i-- > 0;)
        if (shown(i)) return windows[i].source;
    return std::nullopt;
}

std::vector<uint32_t> live_sources(const std::vector<WindowEntry>& windows) {
    std::vector<uint32_t> out;
    for (const auto& w : windows)
        if (w.kind == WindowKind::PhoneApp && !w.lost && w.source != 0) out.push_back(w.source);
    return out;
}

std::optional<size_t> topmost_visible(const std::vector<WindowEntry>& windows) {
    for (size_t i = windows.size(); i-- > 0;)
        if (!windows[i].minimized) return i;
    return std::nullopt;
}

RectF dock_zone(const std::vector<WindowEntry>& windows, size_t icons, float w, float h) {
    const bool files_shown = std::any_of(windows.begin(), windows.end(), [](const WindowEntry& e) {
        return e.kind == WindowKind::FileManager && !e.minimized;
    });
    float width = files_shown ? 321 : 281;
    size_t items = files_shown ? 9 : 8;
    if (!windows.empty()) {
        width += 1;
        items += 1;
    }
    width += 40.0f * static_cast<float>(icons);
    items += icons;
    const float total = width + static_cast<float>(items > 0 ? items - 1 : 0) * 10 + 28 + 20;
    const float aw = std::max(w, MIN_WIDTH), ah = std::max(h, MIN_HEIGHT);
    const float dock_width = std::min(total, aw);
    const float left = std::max((aw - dock_width) / 2, 0.0f);
    const float top = ah - 16 - 60 - 10;
    return {left, top, dock_width, 80};
}

bool dock_hidden(const std::vector<WindowEntry>& windows, size_t icons, float w, float h) {
    for (const auto& e : windows)
        if (!e.minimized && e.maximized) return true;
    const RectF zone = dock_zone(windows, icons, w, h);
    const float right = zone.x + zone.width, bottom = zone.y + zone.height;
    for (const auto& e : windows) {
        if (e.minimized) continue;
        if (e.rect.x < right && e.rect.x + e.rect.width > zone.x && e.rect.y < bottom && e.rect.y + e.rect.height > zone.y)
            return true;
    }
    return false;
}

std::pair<float, float> app_menu_origin(std::pair<float, float> at, size_t shortcut_rows, bool with_note, float w,
                                        float h) {
    const float rows = static_cast<float>(std::max<size_t>(shortcut_rows, 1));
    const float estimate = 30 * rows + 2 * (rows - 1) + 226 + (with_note ? 24 : 0);
    const float aw = std::max(w, MIN_WIDTH), ah = std::max(h, MIN_HEIGHT);
    const float x = std::max(std::min(at.first + 4, std::max(aw - APP_MENU_WIDTH - 12, 12.0f)), 12.0f);
    const float y = std::max(std::min(at.second + 4, std::max(ah - estimate - 12, 52.0f)), 52.0f);
    return {x, y};
}

size_t search_rows(float height) {
    const float rows = std::floor((std::max(height, MIN_HEIGHT) - 190.0f) / 42.0f);
    return static_cast<size_t>(std::min(7.0f, std::max(2.0f, rows)));
}

size_t wrap_step(size_t selection, int32_t step, size_t count) {
    if (count == 0) return selection;
    const int64_t n = static_cast<int64_t>(count);
    int64_t v = (static_cast<int64_t>(static_cast<int32_t>(selection)) + step) % n;
    if (v < 0) v += n;
    return static_cast<size_t>(v);
}

}  // namespace geometry

namespace compat {

std::pair<float, float> window_size(float w, float h, float aw, float ah) {
    const float bw = std::max(aw - 24, geometry::MIN_WIDTH), bh = std::max(ah - 60, geometry::MIN_HEIGHT);
    if (w > 0 && h > 0) {
        const float s = std::min(bw / w, bh / h);
        return {w * s, h * s + geometry::TITLE};
    }
    return {std::min(bw, geometry::NEW_WIDTH), std::min(bh, geometry::NEW_HEIGHT) + geometry::TITLE};
}

}  // namespace compat

namespace geometry {

namespace {

// What is left of each rectangle once `cut` is taken out of it: up to four
// pieces each (above, below, left and right of the cut).
std::vector<RectF> without(const std::vector<RectF>& pieces, const RectF& cut) {
    std::vector<RectF> out;
    const float cx1 = cut.x + cut.width, cy1 = cut.y + cut.height;
    for (const RectF& r : pieces) {
        const float x1 = r.x + r.width, y1 = r.y + r.height;
        if (cut.x >= x1 || cx1 <= r.x || cut.y >= y1 || cy1 <= r.y) {
            out.push_back(r);
            continue;
        }
        const float top = std::max(r.y, cut.y), bottom = std::min(y1, cy1);
        if (cut.y > r.y) out.push_back({r.x, r.y, r.width, cut.y - r.y});
        if (cy1 < y1) out.push_back({r.x, cy1, r.width, y1 - cy1});
        if (cut.x > r.x) out.push_back({r.x, top, cut.x - r.x, bottom - top});
        if (cx1 < x1) out.push_back({cx1, top, x1 - cx1, bottom - top});
    }
    return out;
}

}  // namespace

std::vector<bool> unseen_windows(const std::vector<WindowEntry>& windows, float width, float height, bool opaque) {
    std::vector<bool> unseen(windows.size(), false);
    for (size_t i = 0; i < windows.size(); ++i) {
        const WindowEntry& w = windows[i];
        if (w.minimized) {
            unseen[i] = true;
            continue;
        }
        // The part inside the desktop, then what the windows above leave of it.
        const float x0 = std::max(w.rect.x, 0.0f), y0 = std::max(w.rect.y, 0.0f);
        const float x1 = std::min(w.rect.x + w.rect.width, width), y1 = std::min(w.rect.y + w.rect.height, height);
        std::vector<RectF> left;
        if (x1 > x0 && y1 > y0) left.push_back({x0, y0, x1 - x0, y1 - y0});
        for (size_t j = i + 1; opaque && j < windows.size() && !left.empty(); ++j)
            if (!windows[j].minimized) left = without(left, windows[j].rect);
        unseen[i] = left.empty();
    }
    return unseen;
}

}  // namespace geometry
