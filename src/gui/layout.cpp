// The layout pass: sizes from fixed / fill / shrink lengths, padding and
// spacing; children get positions relative to their parent.

#include <algorithm>
#include <cmath>

#include "gui/fonts.hpp"
#include "gui/node.hpp"

namespace gui {

namespace {

float resolve(const Length& l, float max, float content) {
    switch (l.kind) {
        case Length::Fixed: return l.value;
        case Length::Fill: return std::isinf(max) ? content : max;
        case Length::Shrink: break;
    }
    return std::min(content, max);
}

float aligned(Align a, float room) {
    room = std::max(0.0f, room);
    return a == Align::Start ? 0 : a == Align::Center ? room / 2 : room;
}

float text_size(const Node& n) { return n.text_size > 0 ? n.text_size : DEFAULT_TEXT_SIZE; }

float char_width(const FontSet* fonts, std::uint32_t c, float size, Font face) {
    if (fonts) return fonts->char_width(c, size, face);
    return (c < 0x80 ? (c == ' ' ? 0.30f : 0.56f) : 1.0f) * size;
}

// Wide characters may break anywhere; latin words break at spaces.
bool breaks_after(std::uint32_t c) { return c == ' ' || c >= 0x2E80; }

std::vector<std::string> wrap_lines(const std::string& text, float avail, float size, Font face, bool wrap,
                                    const FontSet* fonts, float& widest) {
    std::vector<std::string> lines;
    widest = 0;
    std::size_t para = 0;
    while (para <= text.size()) {
        std::size_t end = text.find('\n', para);
        if (end == std::string::npos) end = text.size();
        std::string_view p(text.data() + para, end - para);
        std::size_t start = 0, last_break = std::string::npos;
        float width = 0, width_at_break = 0;
        for (std::size_t i = 0; i < p.size();) {
            std::size_t at = i;
            std::uint32_t c = next_codepoint(p, i);
            float cw = char_width(fonts, c, size, face);
            if (wrap && width + cw > avail && at > start && c != ' ') {
                std::size_t cut = last_break != std::string::npos ? last_break : at;
                float cut_width = last_break != std::string::npos ? width_at_break : width;
                std::string line(p.substr(start, cut - start));
                while (!line.empty() && line.back() == ' ') line.pop_back();
                widest = std::max(widest, cut_width);
                lines.push_back(std::move(line));
                width -= cut_width;
                start = cut;
                while (start < p.size() && p[start] == ' ') {
                    width -= char_width(fonts, ' ', size, face);
                    ++start;
                }
                width = std::max(0.0f, width);
                last_break = std::string::npos;
            }
            width += cw;
            if (breaks_after(c)) {
                last_break = i;
                width_at_break = width;
            }
        }
        widest = std::max(widest, width);
        lines.emplace_back(p.substr(start));
        para = end + 1;
    }
    return lines;
}

Size layout_flex(Node& n, Size max, const FontSet* fonts, bool vertical) {
    auto main_of = [vertical](Size s) { return vertical ? s.height : s.width; };
    auto cross_of = [vertical](Size s) { return vertical ? s.width : s.height; };
    auto make = [vertical](float main, float cross) { return vertical ? Size{cross, main} : Size{main, cross}; };
    const Length& main_len = vertical ? n.height : n.width;
    const Length& cross_len = vertical ? n.width : n.height;
    float pad_main = vertical ? n.padding.vertical() : n.padding.horizontal();
    float pad_cross = vertical ? n.padding.horizontal() : n.padding.vertical();

    float own_main_max = main_len.kind == Length::Fixed ? main_len.value : main_of(max);
    float own_cross_max = cross_len.kind == Length::Fixed ? cross_len.value : cross_of(max);
    float inner_main = std::max(0.0f, own_main_max - pad_main);
    float inner_cross = std::max(0.0f, own_cross_max - pad_cross);
    std::size_t count = n.children.size();
    float spacing_total = n.spacing * static_cast<float>(count > 0 ? count - 1 : 0);

    std::vector<Size> sizes(count);
    float used = 0;
    unsigned portions = 0;
    for (std::size_t i = 0; i < count; ++i) {
        Node& c = n.children[i].node();
        const Length& cl = vertical ? c.height : c.width;
        if (cl.kind == Length::Fill && !std::isinf(inner_main)) {
            portions += cl.portion;
            continue;
        }
        sizes[i] = layout(c, make(std::max(0.0f, inner_main - spacing_total - used), inner_cross), fonts);
        used += main_of(sizes[i]);
    }
    float remaining = std::max(0.0f, inner_main - spacing_total - used);
    float filled = 0;
    for (std::size_t i = 0; i < count && portions > 0; ++i) {
        Node& c = n.children[i].node();
        const Length& cl = vertical ? c.height : c.width;
        if (cl.kind != Length::Fill) continue;
        float share = remaining * static_cast<float>(cl.portion) / static_cast<float>(portions);
        sizes[i] = layout(c, make(share, inner_cross), fonts);
        filled += main_of(sizes[i]);
    }

    float content_main = used + filled + spacing_total;
    float content_cross = 0;
    for (auto& s : sizes) content_cross = std::max(content_cross, cross_of(s));
    float own_main = resolve(main_len, main_of(max), content_main + pad_main);
    float own_cross = resolve(cross_len, cross_of(max), content_cross + pad_cross);

    Align main_align = vertical ? n.align_y : n.align_x;
    Align cross_align = vertical ? n.align_x : n.align_y;
    float main_start = vertical ? n.padding.top : n.padding.left;
    float cross_start = vertical ? n.padding.left : n.padding.top;
    float cursor = main_start + aligned(main_align, own_main - pad_main - content_main);
    for (std::size_t i = 0; i < count; ++i) {
        Node& c = n.children[i].node();
        float cross = cross_start + aligned(cross_align, own_cross - pad_cross - cross_of(sizes[i]));
        c.rect = vertical ? Rect{cross, cursor, sizes[i].width, sizes[i].height}
                          : Rect{cursor, cross, sizes[i].width, sizes[i].height};
        cursor += main_of(sizes[i]) + n.spacing;
    }
    return make(own_main, own_cross);
}

// One child inside padding, aligned in what is left (containers, buttons).
Size layout_box(Node& n, Size max, const FontSet* fonts) {
    float w_max = n.width.kind == Length::Fixed ? n.width.value : max.width;
    float h_max = n.height.kind == Length::Fixed ? n.height.value : max.height;
    Size inner{std::max(0.0f, w_max - n.padding.horizontal()), std::max(0.0f, h_max - n.padding.vertical())};
    Size child{};
    Node* c = n.children.empty() ? nullptr : &n.children[0].node();
    if (c) child = layout(*c, inner, fonts);
    Size own{resolve(n.width, max.width, child.width + n.padding.horizontal()),
             resolve(n.height, max.height, child.height + n.padding.vertical())};
    if (c)
        c->rect = {n.padding.left + aligned(n.align_x, own.width - n.padding.horizontal() - child.width),
                   n.padding.top + aligned(n.align_y, own.height - n.padding.vertical() - child.height),
                   child.width, child.height};
    return own;
}

}  // namespace

Size layout(Node& n, Size max, const FontSet* fonts) {
    Size own;
    switch (n.kind) {
        case Element::Kind::Space:
            own = {resolve(n.width, max.width, 0), resolve(n.height, max.height, 0)};
            break;
        case Element::Kind::Text: {
            float size = text_size(n);
            float avail = n.width.kind == Length::Fixed ? n.width.value : max.width;
            float widest = 0;
            n.lines = wrap_lines(n.content, avail, size, n.font, n.wrap && !std::isinf(avail), fonts, widest);
            float h = static_cast<float>(n.lines.size()) * size * n.line_height;
            own = {resolve(n.width, max.width, widest), resolve(n.height, max.height, h)};
            break;
        }
        case Element::Kind::Column: own = layout_flex(n, max, fonts, true); break;
        case Element::Kind::Row: own = layout_flex(n, max, fonts, false); break;
        case Element::Kind::Container:
        case Element::Kind::Button: own = layout_box(n, max, fonts); break;
        case Element::Kind::Stack: {
            float w_max = n.width.kind == Length::Fixed ? n.width.value : max.width;
            float h_max = n.height.kind == Length::Fixed ? n.height.value : max.height;
            std::vector<Size> sizes;
            Size content;
            for (auto& layer : n.children) {
                sizes.push_back(layout(layer.node(), {w_max, h_max}, fonts));
                content.width = std::max(content.width, sizes.back().width);
                content.height = std::max(content.height, sizes.back().height);
            }
            own = {resolve(n.width, max.width, content.width), resolve(n.height, max.height, content.height)};
            for (std::size_t i = 0; i < n.children.size(); ++i)
                n.children[i].node().rect = {aligned(n.align_x, own.width - sizes[i].width),
                                             aligned(n.align_y, own.height - sizes[i].height), sizes[i].width,
                                             sizes[i].height};
            break;
        }
        case Element::Kind::MouseArea:
        case Element::Kind::Tooltip: {
            Node& c = n.children[0].node();
            own = layout(c, max, fonts);
            c.rect = {0, 0, own.width, own.height};
            if (n.kind == Element::Kind::Tooltip) {
                Node& tip = n.children[1].node();
                Size t = layout(tip, {INF, INF}, fonts);
                tip.rect = {0, 0, t.width, t.height};
            }
            break;
        }
        case Element::Kind::Scrollable: {
            float w = n.width.kind == Length::Fixed ? n.width.value : max.width;
            float h = n.height.kind == Length::Fixed ? n.height.value : max.height;
            Size limit{n.direction == Direction::Vertical ? w : INF, n.direction == Direction::Horizontal ? h : INF};
            Node& c = n.children[0].node();
            if (n.rows) {
                // Lazy rows: the content's size is known without building it;
                // the frame builds the rows in view when it places them.
                float rows = static_cast<float>(n.row_count);
                float h = c.padding.vertical() + rows * n.row_height + std::max(0.0f, rows - 1) * n.row_gap;
                float w = n.row_width > 0 ? n.row_width + c.padding.horizontal() : std::isinf(limit.width) ? 0 : limit.width;
                n.content_size = {w, h};
            } else {
                n.content_size = layout(c, limit, fonts);
            }
            c.rect = {0, 0, n.content_size.width, n.content_size.height};
            own = {resolve(n.width, max.width, n.content_size.width), resolve(n.height, max.height, n.content_size.height)};
            break;
        }
        case Element::Kind::TextInput: {
            float h = text_size(n) * 1.3f + n.padding.vertical();
            own = {resolve(n.width, max.width, 120 + n.padding.horizontal()), resolve(n.height, max.height, h)};
            break;
        }
        case Element::Kind::Image: {
            float iw = static_cast<float>(n.image.width), ih = static_cast<float>(n.image.height);
            float ratio = ih > 0 ? iw / ih : 1;
            bool fw = n.width.kind != Length::Shrink, fh = n.height.kind != Length::Shrink;
            float w = resolve(n.width, max.width, iw), h = resolve(n.height, max.height, ih);
            if (fw && !fh) h = std::min(max.height, w / ratio);
            else if (fh && !fw) w = std::min(max.width, h * ratio);
            else if (!fw && !fh) {
                float scale = std::min({1.0f, iw > 0 ? max.width / iw : 1.0f, ih > 0 ? max.height / ih : 1.0f});
                w = iw * scale;
                h = ih * scale;
            }
            own = {w, h};
            break;
        }
        case Element::Kind::Canvas:
            own = {resolve(n.width, max.width, 0), resolve(n.height, max.height, 0)};
            break;
        case Element::Kind::Slider:
            own = {resolve(n.width, max.width, 120), resolve(n.height, max.height, SLIDER_HEIGHT)};
            break;
    }
    return own;
}

float slider_value_at(const Node& n, float x) {
    const float travel = std::max(1.0f, n.screen.width - SLIDER_KNOB);
    const float t = std::clamp((x - n.screen.x - SLIDER_KNOB / 2) / travel, 0.0f, 1.0f);
    float v = n.slider_min + t * (n.slider_max - n.slider_min);
    if (n.slider_step > 0) v = n.slider_min + std::round((v - n.slider_min) / n.slider_step) * n.slider_step;
    return std::clamp(v, n.slider_min, n.slider_max);
}

}  // namespace gui
