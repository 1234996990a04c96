#include "gui/ui.hpp"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "gui/node.hpp"
#include "gui/paint.hpp"
#include "gui/theme.hpp"

namespace gui {

namespace {

constexpr float WHEEL_STEP = 48;

struct Hit {
    Node* node;
    std::string key;
};

std::string child_key(const std::string& parent, std::size_t index, const Node& child) {
    if (!child.key.empty()) return "k:" + child.key;
    if (!child.id.empty()) return "i:" + child.id;
    return parent + "/" + std::to_string(index);
}


}  // namespace

struct Ui::Impl {
    Ui& ui;
    const FontSet* fonts;
    ImageCache* images;

    std::map<std::string, Point> scroll;          // by scrollable key
    struct ScrollRequest {
        std::optional<float> x, y;
    };
    std::map<std::string, ScrollRequest> pending_scroll;  // by scrollable id
    std::string pending_focus;
    std::map<std::string, std::optional<Message>> hovered_areas;  // key → its leave message
    std::string pressed_button;
    std::string dragging_bar;  // scrollable whose bar the pointer holds
    float drag_grab = 0;
    // The slider the pointer holds: its key, the node of this frame and the
    // last value it sent.
    std::string dragging_slider;
    Node* slider_node = nullptr;
    std::optional<float> slider_sent;
    std::optional<Rect> active_input;
    bool taken[2] = {false, false};

    std::vector<Message> out;
    std::vector<DrawnMark> marks;
    std::vector<Hit> path;
    std::set<std::string> path_keys;
    std::set<std::uint64_t> used_images;
    struct Tip {
        Node* tip;
        Rect anchor;
        TipPosition where;
        float alpha;
    };
    std::vector<Tip> tips;
    ImDrawList* dl = nullptr;
    Point pointer{-FLT_MAX, -FLT_MAX};
    Size display;

    Impl(Ui& u, const FontSet* f, ImageCache* i) : ui(u), fonts(f), images(i) {}

    Point offset_of(const std::string& key) const {
        auto it = scroll.find(key);
        return it == scroll.end() ? Point{} : it->second;
    }

    // Screen rectangles, scroll clamping and pending scroll requests.
    void place(Node& n, Point origin, const std::string& key) {
        // Whole-pixel positions keep one-pixel lines and borders crisp.
        n.screen = {std::round(origin.x + n.rect.x), std::round(origin.y + n.rect.y), n.rect.width, n.rect.height};
        if (n.kind == Element::Kind::Slider && key == dragging_slider) slider_node = &n;
        Point inner{n.screen.x, n.screen.y};
        if (n.kind == Element::Kind::Scrollable) {
            auto pending = pending_scroll.find(n.id);
            Point& off = scroll[key];
            if (pending != pending_scroll.end()) {
                off.x = pending->second.x.value_or(off.x);
                off.y = pending->second.y.value_or(off.y);
                pending_scroll.erase(pending);
            }
            off.x = std::clamp(off.x, 0.0f, std::max(0.0f, n.content_size.width - n.screen.width));
            off.y = std::clamp(off.y, 0.0f, std::max(0.0f, n.content_size.height - n.screen.height));
            inner.x -= off.x;
            inner.y -= off.y;
            if (n.rows) build_rows(n, off.y, key);
        }
        for (std::size_t i = 0; i < n.children.size(); ++i) {
            Node& c = n.children[i].node();
            if (n.kind == Element::Kind::Tooltip && i == 1) continue;
            place(c, inner, child_key(key, i, c));
        }
    }

    // The rows of a lazy list that are in view at this offset, with one more
    // on either side; built anew only when that range changed.
    void build_rows(Node& n, float offset, const std::string& key) {
        Node& content = n.children[0].node();
        const float extent = n.row_height + n.row_gap;
        std::size_t first = 0, last = 0;
        if (n.row_count > 0 && extent > 0) {
            float top = std::max(0.0f, offset - content.padding.top);
            float bottom = std::max(0.0f, offset + n.screen.height - content.padding.top);
            first = static_cast<std::size_t>(top / extent);
            last = static_cast<std::size_t>(std::ceil(bottom / extent)) + 1;
            first = first > 0 ? first - 1 : 0;
            last = std::min(n.row_count, last);
            first = std::min(first, last);
        }
        if (first == n.built_first && last == n.built_last) return;
        // Rows built earlier in this frame may be on the pointer path: keep them.
        for (auto& c : content.children) n.retired.push_back(std::move(c));
        content.children.clear();
        const float width = n.row_width > 0 ? n.row_width : std::max(0.0f, content.rect.width - content.padding.horizontal());
        for (std::size_t i = first; i < last; ++i) {
            Element e = n.rows(i);
            Node& r = e.node();
            if (r.key.empty()) r.key = key + "#" + std::to_string(i);
            Size size = layout(r, {width, n.row_height}, fonts);
            r.rect = {content.padding.left, content.padding.top + static_cast<float>(i) * extent, size.width,
                      n.row_height};
            content.children.push_back(std::move(e));
        }
        n.built_first = first;
        n.built_last = last;
    }

    bool claims(Node& n, Rect clip, const std::string& key) {
        if (!n.screen.contains(pointer) || !clip.contains(pointer)) return false;
        using K = Element::Kind;
        switch (n.kind) {
            case K::Stack:
                for (std::size_t i = n.children.size(); i-- > 0;) {
                    std::size_t mark = path.size();
                    Node& c = n.children[i].node();
                    if (claims(c, clip, child_key(key, i, c))) return true;
                    path.resize(mark);
                }
                return false;
            case K::Column:
            case K::Row:
            case K::Container:
                for (std::size_t i = 0; i < n.children.size(); ++i) {
                    Node& c = n.children[i].node();
                    if (claims(c, n.clip ? clip.intersect(n.screen) : clip, child_key(key, i, c))) return true;
                }
                return n.kind == K::Container && !n.style.backgrounds.empty();
            case K::MouseArea:
            case K::Button:
            case K::Tooltip:
                path.push_back({&n, key});
                claims(n.children[0].node(), clip, child_key(key, 0, n.children[0].node()));
                return true;
            case K::Scrollable:
                path.push_back({&n, key});
                claims(n.children[0].node(), clip.intersect(n.screen), child_key(key, 0, n.children[0].node()));
                return true;
            case K::TextInput:
            case K::Slider:
                path.push_back({&n, key});
                return true;
            default:
                return false;
        }
    }

    void emit(const std::optional<Message>& m) {
        if (m) out.push_back(*m);
    }

    bool can_scroll(const Node& n, bool vertical) const {
        if (vertical && n.direction == Direction::Horizontal) return n.content_size.width > n.screen.width;
        if (vertical) return n.content_size.height > n.screen.height;
        return n.direction != Direction::Vertical && n.content_size.width > n.screen.width;
    }

    Rect vbar(const Node& n, const Point& off) const {
        float view = n.screen.height, content = std::max(n.content_size.height, 1.0f);
        float h = std::max(20.0f, view * view / content);
        float travel = view - h, max_off = std::max(1.0f, content - view);
        float bar = n.scrollbar_width;
        return {n.screen.x + n.screen.width - bar - (bar < 8 ? 2 : 0), n.screen.y + travel * off.y / max_off, bar, h};
    }

    // The sideways bar along the bottom edge of an area wider than it shows.
    Rect hbar(const Node& n, const Point& off) const {
        float view = n.screen.width, content = std::max(n.content_size.width, 1.0f);
        float w = std::max(20.0f, view * view / content);
        float travel = view - w, max_off = std::max(1.0f, content - view);
        float bar = n.scrollbar_width;
        return {n.screen.x + travel * off.x / max_off, n.screen.y + n.screen.height - bar - (bar < 8 ? 2 : 0), w, bar};
    }

    void route_input() {
        ImGuiIO& io = ImGui::GetIO();
        taken[0] = taken[1] = false;
        // Enter and leave: mouse areas on the pointer's path.
        std::map<std::string, std::optional<Message>> now;
        for (auto& h : path)
            if (h.node->kind == Element::Kind::MouseArea) now[h.key] = h.node->on_leave;
        for (auto& [key, leave] : hovered_areas)
            if (!now.count(key)) emit(leave);
        for (auto& h : path)
            if (h.node->kind == Element::Kind::MouseArea && !hovered_areas.count(h.key)) emit(h.node->on_enter);
        hovered_areas = std::move(now);

        if (io.MouseClicked[0]) {
            for (auto h = path.rbegin(); h != path.rend(); ++h) {
                Node& n = *h->node;
                if (n.kind == Element::Kind::Slider) {
                    if (n.on_slide) {
                        dragging_slider = h->key;
                        slider_node = &n;
                        slider_sent.reset();
                    }
                    break;
                }
                if (n.kind == Element::Kind::Button) {
                    if (n.enabled && n.on_press) pressed_button = h->key;
                    taken[0] = n.enabled && n.on_press;
                    break;
                }
                if (n.kind == Element::Kind::MouseArea && n.on_press) {
                    emit(n.on_press);
                    taken[0] = true;
                    break;
                }
                if (n.kind == Element::Kind::TextInput) {
                    taken[0] = true;
                    break;
                }
                if (n.kind == Element::Kind::Scrollable && can_scroll(n, true) && n.direction != Direction::Horizontal) {
                    Rect bar = vbar(n, offset_of(h->key));
                    Rect track{bar.x - 2, n.screen.y, bar.width + 4, n.screen.height};
                    if (track.contains(pointer)) {
                        taken[0] = true;
                        dragging_bar = h->key;
                        drag_grab = bar.contains(pointer) ? pointer.y - bar.y : bar.height / 2;
                        break;
                    }
                }
            }
        }
        if (io.MouseClicked[1]) {
            for (auto h = path.rbegin(); h != path.rend(); ++h)
                if (h->node->kind == Element::Kind::MouseArea && h->node->on_right_press) {
                    emit(h->node->on_right_press);
                    taken[1] = true;
                    break;
                }
        }
        if (io.MouseReleased[0]) {
            if (!pressed_button.empty()) {
                for (auto& h : path)
                    if (h.key == pressed_button) emit(h.node->on_press);
            } else if (dragging_bar.empty()) {
                for (auto h = path.rbegin(); h != path.rend(); ++h)
                    if (h->node->kind == Element::Kind::MouseArea && h->node->on_release) {
                        emit(h->node->on_release);
                        break;
                    }
            }
            pressed_button.clear();
            dragging_bar.clear();
        }
        if (!dragging_slider.empty() && slider_node && slider_node->on_slide && (io.MouseDown[0] || io.MouseReleased[0])) {
            float v = slider_value_at(*slider_node, pointer.x);
            if (!slider_sent || *slider_sent != v) {
                out.push_back(slider_node->on_slide(v));
                slider_sent = v;
            }
        }
        if (!io.MouseDown[0]) dragging_slider.clear();
        if (!dragging_bar.empty() && io.MouseDown[0]) {
            for (auto& h : path)
                if (h.key == dragging_bar) {
                    Node& n = *h.node;
                    Rect bar = vbar(n, offset_of(h.key));
                    float travel = std::max(1.0f, n.screen.height - bar.height);
                    scroll[h.key].y = (pointer.y - drag_grab - n.screen.y) / travel *
                                      std::max(0.0f, n.content_size.height - n.screen.height);
                }
        }
        for (int axis = 0; axis < 2; ++axis) {
            float wheel = axis == 0 ? io.MouseWheel : io.MouseWheelH;
            if (wheel == 0) continue;
            for (auto h = path.rbegin(); h != path.rend(); ++h) {
                Node& n = *h->node;
                if (n.kind != Element::Kind::Scrollable || !can_scroll(n, axis == 0)) continue;
                Point& off = scroll[h->key];
                bool sideways = axis == 1 || n.direction == Direction::Horizontal;
                (sideways ? off.x : off.y) -= wheel * WHEEL_STEP;
                break;
            }
        }
    }

    // The innermost widget under the pointer that names a shape decides;
    // enabled buttons show the hand, text inputs leave it to ImGui.
    void set_cursor() const {
        for (auto h = path.rbegin(); h != path.rend(); ++h) {
            const Node& n = *h->node;
            if (n.kind == Element::Kind::TextInput) return;
            Cursor c = n.cursor;
            if (c == Cursor::Default && n.kind == Element::Kind::Button && n.enabled && n.on_press) c = Cursor::Hand;
            if (c == Cursor::Default) continue;
            static const ImGuiMouseCursor shapes[] = {
                ImGuiMouseCursor_Arrow,    ImGuiMouseCursor_Arrow,     ImGuiMouseCursor_Hand,
                ImGuiMouseCursor_ResizeAll, ImGuiMouseCursor_TextInput, ImGuiMouseCursor_ResizeEW,
                ImGuiMouseCursor_ResizeNS, ImGuiMouseCursor_ResizeNWSE, ImGuiMouseCursor_ResizeNESW,
                ImGuiMouseCursor_NotAllowed};
            ImGui::SetMouseCursor(shapes[static_cast<int>(c)]);
            return;
        }
        ImGui::SetMouseCursor(ImGuiMouseCursor_Arrow);
    }

    Status button_status(const Node& n, const std::string& key) const {
        if (!n.enabled || !n.on_press) return Status::Disabled;
        bool over = path_keys.count(key) > 0;
        if (over && pressed_button == key) return Status::Pressed;
        return over ? Status::Hovered : Status::Active;
    }

    void draw_text(const Node& n, Rect at, Color color, float alpha) {
        float size = n.text_size > 0 ? n.text_size : DEFAULT_TEXT_SIZE;
        ImFont* font = fonts ? fonts->pick(size, n.font) : ImGui::GetFont();
        if (!font) return;
        float line = size * n.line_height;
        float room = at.height - line * static_cast<float>(n.lines.size());
        float y = at.y + (line - size) / 2 + (n.align_y == Align::Start ? 0 : n.align_y == Align::Center ? room / 2 : room);
        ImU32 col = paint::to_u32(color, alpha);
        for (const auto& l : n.lines) {
            float w = fonts ? fonts->line_width(l, size, n.font) : 0;
            float x = at.x + (n.align_x == Align::Start ? 0 : n.align_x == Align::Center ? (at.width - w) / 2 : at.width - w);
            const std::string shown = drawable(l);
            gui::draw_text(dl, *font, size, std::round(x), std::round(y), col, shown);
            y += line;
        }
        if (fonts) fonts->note_missing(n.content, size, n.font);
    }

    void draw_image(const Node& n, float alpha) {
        if (!n.image.valid() || !images) return;
        used_images.insert(n.image.id);
        auto found = ui.textures_.find(n.image.id);
        ImTextureID tex = found != ui.textures_.end() ? found->second : (ui.textures_[n.image.id] = images->upload(n.image));
        Rect box = n.screen;
        float iw = static_cast<float>(n.image.width), ih = static_cast<float>(n.image.height);
        ImVec2 uv0{0, 0}, uv1{1, 1};
        Rect at = box;
        float sx = box.width / iw, sy = box.height / ih;
        float scale = 1;
        switch (n.fit) {
            case Fit::Fill: break;
            case Fit::Contain: scale = std::min(sx, sy); break;
            case Fit::ScaleDown: scale = std::min({1.0f, sx, sy}); break;
            case Fit::None: scale = 1; break;
            case Fit::Cover: {
                scale = std::max(sx, sy);
                float vw = box.width / scale / iw, vh = box.height / scale / ih;  // visible part, in uv
                uv0 = {(1 - vw) / 2, (1 - vh) / 2};
                uv1 = {uv0.x + vw, uv0.y + vh};
                break;
            }
        }
        if (n.fit != Fit::Fill && n.fit != Fit::Cover) {
            at.width = iw * scale;
            at.height = ih * scale;
            at.x = box.x + (box.width - at.width) / 2;
            at.y = box.y + (box.height - at.height) / 2;
        }
        dl->PushClipRect({box.x, box.y}, {box.x + box.width, box.y + box.height}, true);
        dl->AddImage(tex, {at.x, at.y}, {at.x + at.width, at.y + at.height}, uv0, uv1, paint::to_u32({1, 1, 1, 1}, alpha));
        dl->PopClipRect();
    }

    void draw_input(Node& n, const std::string& key, float alpha) {
        TextInputStyle st = n.input_style ? *n.input_style : style::field();
        paint::box(dl, n.screen, st.box, alpha);
        float size = n.text_size > 0 ? n.text_size : DEFAULT_TEXT_SIZE;
        ImFont* font = fonts ? fonts->pick(size, n.font) : ImGui::GetFont();
        float x = n.screen.x + n.padding.left;
        if (n.icon) {
            std::string glyph = utf8(stand_in(n.icon));
            if (font) gui::draw_text(dl, *font, size, x, n.screen.y + (n.screen.height - size) / 2, paint::to_u32(st.icon, alpha), glyph);
            x += size + 6;
        }
        float w = std::max(1.0f, n.screen.x + n.screen.width - n.padding.right - x);
        ImGui::PushID(key.c_str());
        if (font) ImGui::PushFont(font);
        ImGui::SetWindowFontScale(font ? size / font->FontSize : 1);
        ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
        ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, IM_COL32(0, 0, 0, 0));
        ImGui::PushStyleColor(ImGuiCol_FrameBgActive, IM_COL32(0, 0, 0, 0));
        ImGui::PushStyleColor(ImGuiCol_Text, paint::to_u32(st.value, alpha));
        ImGui::PushStyleColor(ImGuiCol_TextDisabled, paint::to_u32(st.placeholder, alpha));
        ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, paint::to_u32(st.selection, alpha * 0.5f));
        ImGui::PushStyleColor(ImGuiCol_NavHighlight, IM_COL32(0, 0, 0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {0, std::max(0.0f, (n.screen.height - size) / 2)});
        ImGui::SetCursorScreenPos({x, n.screen.y});
        ImGui::SetNextItemWidth(w);
        if (pending_focus == n.id && !n.id.empty()) {
            ImGui::SetKeyboardFocusHere();
            pending_focus.clear();
        }
        // Only the input the pointer really is over may see it: an upper
        // layer covering this input keeps clicks for itself.
        ImGuiIO& io = ImGui::GetIO();
        ImVec2 real = io.MousePos;
        if (!path_keys.count(key)) io.MousePos = {-FLT_MAX, -FLT_MAX};
        std::string buffer = n.content;
        ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue;
        if (n.secure) flags |= ImGuiInputTextFlags_Password;
        if (!n.on_input) flags |= ImGuiInputTextFlags_ReadOnly;  // the value is the caller's
        bool entered = ImGui::InputTextWithHint("##input", n.placeholder.c_str(), &buffer, flags);
        io.MousePos = real;
        if (ImGui::IsItemActive()) active_input = n.screen;
        if (buffer != n.content && n.on_input) out.push_back(n.on_input(buffer));
        if (entered) emit(n.on_submit);
        ImGui::PopStyleVar(2);
        ImGui::PopStyleColor(7);
        ImGui::SetWindowFontScale(1);
        if (font) ImGui::PopFont();
        ImGui::PopID();
    }

    void draw_slider(const Node& n, const std::string& key, float alpha, Color text_color) {
        const Color accent = current_palette().accent;
        const float span = n.slider_max - n.slider_min;
        const float t = span > 0 ? (n.slider_value - n.slider_min) / span : 0;
        const float travel = std::max(0.0f, n.screen.width - SLIDER_KNOB);
        const float cy = n.screen.y + n.screen.height / 2;
        const float kx = n.screen.x + SLIDER_KNOB / 2 + travel * t;
        Rect track{n.screen.x, cy - 2, n.screen.width, 4};
        paint::rect(dl, track, Radius(2), track_colour(), alpha);
        paint::rect(dl, {track.x, track.y, kx - track.x, track.height}, Radius(2), accent, alpha);
        const bool hot = path_keys.count(key) || dragging_slider == key;
        // A white knob inside the theme's edge: on a white card the white
        // alone did not show.
        dl->AddCircleFilled({kx, cy}, SLIDER_KNOB / 2, paint::to_u32({1, 1, 1, hot ? 1.0f : 0.9f}, alpha), 20);
        dl->AddCircle({kx, cy}, SLIDER_KNOB / 2 - 0.75f, paint::to_u32(current_palette().edge(), alpha), 20, 1.5f);
    }

    void draw(Node& n, const std::string& key, Rect clip, float alpha, Color text_color) {
        using K = Element::Kind;
        alpha *= n.opacity;
        Rect vis = n.screen.intersect(clip);
        bool overflowing_tip = n.kind == K::Tooltip;
        if ((vis.width <= 0 || vis.height <= 0) && !overflowing_tip) return;
        auto children = [&](Rect c, Color tc) {
            for (std::size_t i = 0; i < n.children.size(); ++i) {
                if (n.kind == K::Tooltip && i == 1) continue;
                Node& ch = n.children[i].node();
                draw(ch, child_key(key, i, ch), c, alpha, tc);
            }
        };
        auto push_clip = [&](Rect r) {
            dl->PushClipRect({r.x, r.y}, {r.x + r.width, r.y + r.height}, true);
            return r;
        };
        switch (n.kind) {
            case K::Space: break;
            case K::Text: draw_text(n, n.screen, n.text_color.value_or(text_color), alpha); break;
            case K::Column:
            case K::Row:
            case K::Stack:
            case K::MouseArea:
            case K::Container: {
                paint::box(dl, n.screen, n.style, alpha);
                Color tc = n.style.text.value_or(text_color);
                if (n.clip) {
                    Rect c = push_clip(clip.intersect(n.screen));
                    children(c, tc);
                    dl->PopClipRect();
                } else {
                    children(clip, tc);
                }
                break;
            }
            case K::Button: {
                Style st = n.button_style ? n.button_style(button_status(n, key)) : n.style;
                paint::box(dl, n.screen, st, alpha);
                children(clip, st.text.value_or(text_color));
                break;
            }
            case K::Tooltip:
                children(clip, text_color);
                if (path_keys.count(key)) tips.push_back({&n.children[1].node(), n.screen, n.tip_position, alpha});
                break;
            case K::Scrollable: {
                paint::box(dl, n.screen, n.style, alpha);
                Rect c = push_clip(clip.intersect(n.screen));
                children(c, n.style.text.value_or(text_color));
                dl->PopClipRect();
                const bool hot = path_keys.count(key) || dragging_bar == key;
                if (can_scroll(n, true) && n.direction != Direction::Horizontal) {
                    Rect bar = vbar(n, offset_of(key));
                    paint::rect(dl, bar, Radius(bar.width / 2), text_color.with_alpha(hot ? 0.35f : 0.18f), alpha);
                }
                if (can_scroll(n, false)) {
                    Rect bar = hbar(n, offset_of(key));
                    paint::rect(dl, bar, Radius(bar.height / 2), text_color.with_alpha(hot ? 0.35f : 0.18f), alpha);
                }
                break;
            }
            case K::TextInput: draw_input(n, key, alpha); break;
            case K::Slider: draw_slider(n, key, alpha, text_color); break;
            case K::Image: draw_image(n, alpha); break;
            case K::Canvas: {
                if (!n.program) break;
                push_clip(clip.intersect(n.screen));
                Canvas canvas(dl, n.screen, alpha, fonts, &marks, clip);
                n.program(canvas, {n.screen.width, n.screen.height});
                dl->PopClipRect();
                break;
            }
        }
    }

    void draw_tips(Color text_color) {
        for (auto& t : tips) {
            Node& tip = *t.tip;
            float w = tip.rect.width, h = tip.rect.height, gap = 4;
            Rect a = t.anchor;
            Point at;
            switch (t.where) {
                case TipPosition::Top: at = {a.x + (a.width - w) / 2, a.y - h - gap}; break;
                case TipPosition::Bottom: at = {a.x + (a.width - w) / 2, a.y + a.height + gap}; break;
                case TipPosition::Left: at = {a.x - w - gap, a.y + (a.height - h) / 2}; break;
                case TipPosition::Right: at = {a.x + a.width + gap, a.y + (a.height - h) / 2}; break;
                case TipPosition::FollowCursor: at = {pointer.x + 12, pointer.y + 16}; break;
            }
            at.x = std::clamp(at.x, 0.0f, std::max(0.0f, display.width - w));
            at.y = std::clamp(at.y, 0.0f, std::max(0.0f, display.height - h));
            tip.rect = {0, 0, w, h};
            place(tip, at, "tip");
            draw(tip, "tip", {0, 0, display.width, display.height}, t.alpha, text_color);
        }
        tips.clear();
    }
};

Ui::Ui(const FontSet* fonts, ImageCache* images) : impl_(std::make_unique<Impl>(*this, fonts, images)) {}

Ui::~Ui() {
    if (impl_->images)
        for (auto& [id, tex] : textures_) impl_->images->release(tex);
}

void Ui::focus(std::string input_id) { impl_->pending_focus = std::move(input_id); }
void Ui::scroll_to(std::string id, Point offset) { impl_->pending_scroll[std::move(id)] = {offset.x, offset.y}; }
void Ui::scroll_y_to(std::string id, float y) { impl_->pending_scroll[std::move(id)].y = y; }
Point Ui::scroll_offset(const std::string& id) const { return impl_->offset_of("i:" + id); }
bool Ui::text_input_active() const { return impl_->active_input.has_value(); }
bool Ui::took_press(int button) const { return button >= 0 && button < 2 && impl_->taken[button]; }
std::optional<Rect> Ui::active_input_rect() const { return impl_->active_input; }
const std::vector<DrawnMark>& Ui::drawn_marks() const { return impl_->marks; }

std::vector<Message> Ui::frame(const Element& root) {
    Impl& s = *impl_;
    ImGuiIO& io = ImGui::GetIO();
    s.display = {io.DisplaySize.x, io.DisplaySize.y};
    s.out.clear();
    s.marks.clear();
    s.used_images.clear();
    s.active_input.reset();
    s.pointer = ImGui::IsMousePosValid(&io.MousePos) ? Point{io.MousePos.x, io.MousePos.y} : Point{-FLT_MAX, -FLT_MAX};

    Node& top = root.node();
    top.rect = {0, 0, 0, 0};
    Size size = layout(top, s.display, s.fonts);
    top.rect = {0, 0, size.width, size.height};
    Rect screen{0, 0, s.display.width, s.display.height};

    s.slider_node = nullptr;
    s.place(top, {0, 0}, "");
    s.path.clear();
    s.claims(top, screen, "");
    s.path_keys.clear();
    for (auto& h : s.path) s.path_keys.insert(h.key);
    s.route_input();
    s.place(top, {0, 0}, "");  // wheel and scroll bars may have moved content

    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin("##vorn-root", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoBringToFrontOnFocus |
                     ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoNav);
    s.dl = ImGui::GetWindowDrawList();
    ImVec4 base = ImGui::GetStyle().Colors[ImGuiCol_Text];
    Color text_color{base.x, base.y, base.z, base.w};
    s.draw(top, "", screen, 1, text_color);
    s.draw_tips(text_color);
    s.set_cursor();
    ImGui::End();
    ImGui::PopStyleVar(2);

    if (s.images) {
        for (auto it = textures_.begin(); it != textures_.end();) {
            if (s.used_images.count(it->first)) {
                ++it;
            } else {
                s.images->release(it->second);
                it = textures_.erase(it);
            }
        }
    }
    return std::move(s.out);
}

}  // namespace gui
