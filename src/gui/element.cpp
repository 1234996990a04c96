#include <algorithm>
#include <atomic>
#include <cmath>

#include "gui/node.hpp"

namespace gui {

Rect Rect::intersect(const Rect& o) const {
    float x0 = std::max(x, o.x), y0 = std::max(y, o.y);
    float x1 = std::min(x + width, o.x + o.width), y1 = std::min(y + height, o.y + o.height);
    return {x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
}

ImageHandle ImageHandle::from_rgba(int width, int height, std::vector<std::uint8_t> pixels) {
    static std::atomic<std::uint64_t> next_id{1};
    ImageHandle h;
    h.id = next_id.fetch_add(1);
    h.width = width;
    h.height = height;
    h.rgba = std::make_shared<const std::vector<std::uint8_t>>(std::move(pixels));
    return h;
}

Element::Element() : Element(Kind::Space) {}
Element::Element(Kind kind) : node_(std::make_shared<Node>()) { node_->kind = kind; }
Element::Kind Element::kind() const { return node_->kind; }

Element& Element::width(Length l) { node_->width = l; return *this; }
Element& Element::height(Length l) { node_->height = l; return *this; }
Element& Element::padding(Padding p) { node_->padding = p; return *this; }
Element& Element::spacing(float px) { node_->spacing = px; return *this; }
Element& Element::align_x(Align a) { node_->align_x = a; return *this; }
Element& Element::align_y(Align a) { node_->align_y = a; return *this; }
Element& Element::style(Style s) { node_->style = std::move(s); return *this; }
Element& Element::style(ButtonStyle s) { node_->button_style = std::move(s); return *this; }
Element& Element::opacity(float a) { node_->opacity = a; return *this; }
Element& Element::clip(bool on) { node_->clip = on; return *this; }
Element& Element::size(float px) { node_->text_size = px; return *this; }
Element& Element::color(Color c) { node_->text_color = c; return *this; }
Element& Element::font(Font f) { node_->font = f; return *this; }
Element& Element::line_height(float factor) { node_->line_height = factor; return *this; }
Element& Element::wrap(bool on) { node_->wrap = on; return *this; }
Element& Element::enabled(bool on) { node_->enabled = on; return *this; }
Element& Element::icon(std::uint32_t codepoint) { node_->icon = codepoint; return *this; }
Element& Element::secure(bool on) { node_->secure = on; return *this; }
Element& Element::input_style(TextInputStyle s) { node_->input_style = std::move(s); return *this; }
Element& Element::direction(Direction d) { node_->direction = d; return *this; }
Element& Element::scrollbar_width(float px) { node_->scrollbar_width = px; return *this; }
Element& Element::row_width(float px) { node_->row_width = px; return *this; }
Element& Element::fit(Fit f) { node_->fit = f; return *this; }
Element& Element::tip_position(TipPosition p) { node_->tip_position = p; return *this; }
Element& Element::cursor(Cursor c) { node_->cursor = c; return *this; }
Element& Element::key(std::string k) { node_->key = std::move(k); return *this; }

Element& Element::set_press(Message m) { node_->on_press = std::move(m); return *this; }
Element& Element::set_mouse(int which, Message m) {
    std::optional<Message>* slots[] = {&node_->on_release, &node_->on_right_press, &node_->on_enter, &node_->on_leave};
    *slots[which] = std::move(m);
    return *this;
}
Element& Element::set_input(std::function<Message(std::string)> make) { node_->on_input = std::move(make); return *this; }
Element& Element::set_submit(Message m) { node_->on_submit = std::move(m); return *this; }
Element& Element::set_slide(std::function<Message(float)> make) { node_->on_slide = std::move(make); return *this; }

namespace {
Element with_children(Element::Kind kind, Children children) {
    Element e(kind);
    e.node().children = std::move(children);
    return e;
}
}  // namespace

Element space(Length width, Length height) {
    Element e(Element::Kind::Space);
    e.width(width).height(height);
    return e;
}
Element hspace(float px) { return space(fixed(px), fixed(0)); }
Element vspace(float px) { return space(fixed(0), fixed(px)); }

Element text(std::string content) {
    Element e(Element::Kind::Text);
    e.node().content = std::move(content);
    return e;
}

std::string utf8(std::uint32_t c) {
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

Element icon(std::uint32_t codepoint, float size) {
    Element e = text(utf8(codepoint));
    e.size(size).line_height(1.0f).wrap(false);
    return e;
}

Element column(Children children) { return with_children(Element::Kind::Column, std::move(children)); }
Element row(Children children) { return with_children(Element::Kind::Row, std::move(children)); }
Element container(Element child) { return with_children(Element::Kind::Container, {std::move(child)}); }
Element stack(Children layers) { return with_children(Element::Kind::Stack, std::move(layers)); }
Element mouse_area(Element child) { return with_children(Element::Kind::MouseArea, {std::move(child)}); }

Element scrollable(std::string id, Element content) {
    Element e = with_children(Element::Kind::Scrollable, {std::move(content)});
    e.node().id = std::move(id);
    e.width(fill()).height(fill());
    return e;
}

Element lazy_rows(std::string id, std::size_t count, float row_height, float gap, Padding padding,
                  std::function<Element(std::size_t)> row) {
    Element content(Element::Kind::Column);
    content.node().padding = padding;
    Element e = scrollable(std::move(id), content);
    Node& n = e.node();
    n.rows = std::move(row);
    n.row_count = count;
    n.row_height = row_height;
    n.row_gap = gap;
    return e;
}

Element text_input(std::string id, std::string placeholder, std::string value) {
    Element e(Element::Kind::TextInput);
    e.node().id = std::move(id);
    e.node().placeholder = std::move(placeholder);
    e.node().content = std::move(value);
    e.width(fill()).padding(Padding(5, 8));
    return e;
}

Element button(Element content) {
    Element e = with_children(Element::Kind::Button, {std::move(content)});
    e.padding(Padding(5, 10));
    return e;
}

Element image(ImageHandle handle) {
    Element e(Element::Kind::Image);
    e.node().image = std::move(handle);
    return e;
}

Element canvas(CanvasProgram program) {
    Element e(Element::Kind::Canvas);
    e.node().program = std::move(program);
    e.width(fill()).height(fill());
    return e;
}

Element tooltip(Element content, Element tip) {
    return with_children(Element::Kind::Tooltip, {std::move(content), std::move(tip)});
}

Element slider(float min, float max, float value, float step) {
    Element e(Element::Kind::Slider);
    Node& n = e.node();
    n.slider_min = min;
    n.slider_max = std::max(min, max);
    n.slider_value = std::clamp(value, n.slider_min, n.slider_max);
    n.slider_step = step > 0 ? step : 0;
    e.width(fill());
    return e;
}

// Path.

Path& Path::move_to(Point p) {
    contours_.push_back({{p}, false});
    return *this;
}
Path& Path::line_to(Point p) {
    if (contours_.empty()) return move_to(p);
    contours_.back().points.push_back(p);
    return *this;
}
Path& Path::arc(Point c, float r, float from, float to) {
    int segments = std::clamp(static_cast<int>(std::ceil(std::abs(to - from) * std::max(r, 1.0f) / 4.0f)), 2, 64);
    for (int i = 0; i <= segments; ++i) {
        float a = from + (to - from) * static_cast<float>(i) / static_cast<float>(segments);
        Point p{c.x + std::cos(a) * r, c.y + std::sin(a) * r};
        if (i == 0 && (contours_.empty() || contours_.back().closed)) move_to(p);
        else line_to(p);
    }
    return *this;
}
Path& Path::bezier_to(Point c1, Point c2, Point end) {
    if (contours_.empty()) move_to(c1);
    Point s = contours_.back().points.back();
    for (int i = 1; i <= 16; ++i) {
        float t = static_cast<float>(i) / 16.0f, u = 1 - t;
        float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
        line_to({a * s.x + b * c1.x + c * c2.x + d * end.x, a * s.y + b * c1.y + c * c2.y + d * end.y});
    }
    return *this;
}
Path& Path::rect(Rect r, Radius radius) {
    constexpr float PI = 3.14159265f;
    auto corner = [&](float cx, float cy, float rad, float a0) {
        if (rad <= 0) {
            line_to({cx, cy});
            return;
        }
        float ox = std::cos(a0 + PI / 4) < 0 ? rad : -rad;  // toward the inside
        float oy = std::sin(a0 + PI / 4) < 0 ? rad : -rad;
        Path& self = *this;
        int n = std::clamp(static_cast<int>(rad / 2), 3, 12);
        for (int i = 0; i <= n; ++i) {
            float a = a0 + (PI / 2) * static_cast<float>(i) / static_cast<float>(n);
            self.line_to({cx + ox + std::cos(a) * rad, cy + oy + std::sin(a) * rad});
        }
    };
    contours_.push_back({});
    corner(r.x, r.y, radius.top_left, PI);
    corner(r.x + r.width, r.y, radius.top_right, 1.5f * PI);
    corner(r.x + r.width, r.y + r.height, radius.bottom_right, 0);
    corner(r.x, r.y + r.height, radius.bottom_left, 0.5f * PI);
    return close();
}
Path& Path::circle(Point center, float radius) {
    contours_.push_back({});
    arc(center, radius, 0, 2 * 3.14159265f);
    contours_.back().points.pop_back();
    return close();
}
Path& Path::close() {
    if (!contours_.empty()) contours_.back().closed = true;
    return *this;
}

}  // namespace gui
