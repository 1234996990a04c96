#pragma once
// The element vocabulary views are written in: a tree rebuilt every frame
// from the application state, laid out with exact pixel numbers and painted
// on ImGui draw lists by gui::Ui. Widgets carry messages of any copyable
// type chosen by the caller (stored type-erased); a frame hands back the
// messages its widgets emitted.
//
// An Element is a cheap handle: copies share one node. Setters change the
// node and return the handle, so `column({...}).padding(12).spacing(8)`.

#include <any>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/palette.hpp"

struct ImDrawList;
struct ImFont;

namespace gui {

using Color = Rgba;
using Message = std::any;

inline constexpr float INF = std::numeric_limits<float>::infinity();

struct Point {
    float x = 0, y = 0;
};
struct Size {
    float width = 0, height = 0;
    bool operator==(const Size&) const = default;
};
struct Rect {
    float x = 0, y = 0, width = 0, height = 0;
    bool contains(Point p) const { return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height; }
    Rect intersect(const Rect& o) const;
    bool operator==(const Rect&) const = default;
};

// Width or height: a fixed number of pixels, a share of what is left
// (fill, by portion), or the size of the content (shrink).
struct Length {
    enum Kind { Shrink, Fill, Fixed } kind = Shrink;
    float value = 0;         // pixels for Fixed
    std::uint16_t portion = 1;  // share for Fill
};
inline Length shrink() { return {}; }
inline Length fill(std::uint16_t portion = 1) { return {Length::Fill, 0, portion}; }
inline Length fixed(float px) { return {Length::Fixed, px, 1}; }

struct Padding {
    float top = 0, right = 0, bottom = 0, left = 0;
    Padding() = default;
    Padding(float all) : top(all), right(all), bottom(all), left(all) {}
    Padding(float vertical, float horizontal) : top(vertical), right(horizontal), bottom(vertical), left(horizontal) {}
    Padding(float t, float r, float b, float l) : top(t), right(r), bottom(b), left(l) {}
    float horizontal() const { return left + right; }
    float vertical() const { return top + bottom; }
};

enum class Align { Start, Center, End };

// Per-corner radii: top-left, top-right, bottom-right, bottom-left.
struct Radius {
    float top_left = 0, top_right = 0, bottom_right = 0, bottom_left = 0;
    Radius() = default;
    Radius(float all) : top_left(all), top_right(all), bottom_right(all), bottom_left(all) {}
    Radius(float tl, float tr, float br, float bl) : top_left(tl), top_right(tr), bottom_right(br), bottom_left(bl) {}
    bool operator==(const Radius&) const = default;
};

struct GradientStop {
    float offset = 0;
    Color color;
    bool operator==(const GradientStop&) const = default;
};

// A linear gradient at `angle` radians: 0 runs bottom to top, π top to bottom.
struct Gradient {
    float angle = 0;
    std::vector<GradientStop> stops;  // up to eight, in offset order
    bool operator==(const Gradient&) const = default;
};

using Background = std::variant<std::monostate, Color, Gradient>;

struct Border {
    Color color{0, 0, 0, 0};
    float width = 0;
    Radius radius;
};

struct Shadow {
    Color color{0, 0, 0, 0};
    Point offset;
    float blur = 0;
};

// How a container, a button in one status, or a text field looks. Several
// backgrounds paint bottom to top (the frosted wallpaper needs four).
struct Style {
    std::vector<Background> backgrounds;
    Border border;
    Shadow shadow;
    std::optional<Color> text;  // text colour for text inside; none inherits

    Style& background(Background b) {
        backgrounds.push_back(std::move(b));
        return *this;
    }
};

enum class Status { Active, Hovered, Pressed, Disabled };
using ButtonStyle = std::function<Style(Status)>;

struct TextInputStyle {
    Style box;
    Color icon{1, 1, 1, 1};
    Color placeholder{1, 1, 1, 0.5f};
    Color value{1, 1, 1, 1};
    Color selection{0.3f, 0.5f, 1, 0.5f};
};

enum class Fit { Contain, Cover, Fill, None, ScaleDown };
enum class Direction { Vertical, Horizontal, Both };
enum class Font { Regular, Bold };
enum class TipPosition { Top, Bottom, Left, Right, FollowCursor };
// Pointer shapes over a mouse area; Grab shows the system's move pointer
// where no open hand exists.
enum class Cursor { Default, Arrow, Hand, Grab, Text, ResizeHorizontal, ResizeVertical, ResizeDiagonal, ResizeAntiDiagonal, NotAllowed };

// RGBA pixels with a process-unique id; the toolkit uploads a texture once
// per id and releases it when no frame shows the picture any more.
struct ImageHandle {
    std::uint64_t id = 0;
    int width = 0, height = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> rgba;

    static ImageHandle from_rgba(int width, int height, std::vector<std::uint8_t> pixels);
    // A buffer shorter than width × height × 4 is never uploaded.
    bool valid() const {
        return id != 0 && rgba && width > 0 && height > 0 &&
               rgba->size() >= static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    }
};

class Canvas;
class FontSet;
using CanvasProgram = std::function<void(Canvas&, Size)>;

class Element;
using Children = std::vector<Element>;

struct Node;

class Element {
public:
    enum class Kind { Space, Text, Column, Row, Container, Stack, MouseArea, Scrollable, TextInput, Button, Image, Canvas, Tooltip, Slider };

    Element();  // an empty space
    explicit Element(Kind kind);

    Kind kind() const;
    Node& node() const { return *node_; }

    // Size and box, for every kind that has them.
    Element& width(Length l);
    Element& height(Length l);
    Element& width(float px) { return width(fixed(px)); }
    Element& height(float px) { return height(fixed(px)); }
    Element& padding(Padding p);
    Element& spacing(float px);
    Element& align_x(Align a);
    Element& align_y(Align a);
    Element& center() { return align_x(Align::Center).align_y(Align::Center); }
    Element& style(Style s);
    Element& style(ButtonStyle s);
    Element& opacity(float a);
    Element& clip(bool on = true);

    // Text.
    Element& size(float px);
    Element& color(Color c);
    Element& font(Font f);
    Element& line_height(float factor);
    Element& wrap(bool on = true);

    // Buttons: pressed then released over the button sends this message.
    template <class M>
    Element& on_press(M message) { return set_press(Message(std::move(message))); }
    Element& enabled(bool on);

    // Mouse areas.
    template <class M>
    Element& on_release(M message) { return set_mouse(0, Message(std::move(message))); }
    template <class M>
    Element& on_right_press(M message) { return set_mouse(1, Message(std::move(message))); }
    template <class M>
    Element& on_enter(M message) { return set_mouse(2, Message(std::move(message))); }
    template <class M>
    Element& on_leave(M message) { return set_mouse(3, Message(std::move(message))); }

    // Text inputs.
    template <class F>
    Element& on_input(F make) {
        return set_input([make](std::string value) { return Message(make(std::move(value))); });
    }
    template <class M>
    Element& on_submit(M message) { return set_submit(Message(std::move(message))); }
    Element& icon(std::uint32_t codepoint);
    Element& secure(bool on = true);
    Element& input_style(TextInputStyle s);

    // Sliders: pressing or dragging sends make(value) for each new value.
    template <class F>
    Element& on_slide(F make) {
        return set_slide([make](float value) { return Message(make(value)); });
    }

    // Scrollables.
    Element& direction(Direction d);
    Element& scrollbar_width(float px);
    // Lazy rows laid out this wide instead of at the inner width; with a
    // sideways direction the area then scrolls across them.
    Element& row_width(float px);

    // Images.
    Element& fit(Fit f);

    // The pointer shape while the pointer is over this mouse area or button.
    Element& cursor(Cursor c);

    // Tooltips.
    Element& tip_position(TipPosition p);

    // An explicit identity, so state (scroll offset, hover) survives the tree
    // changing shape around the element.
    Element& key(std::string k);

private:
    Element& set_press(Message m);
    Element& set_mouse(int which, Message m);
    Element& set_input(std::function<Message(std::string)> make);
    Element& set_submit(Message m);
    Element& set_slide(std::function<Message(float)> make);

    std::shared_ptr<Node> node_;
};

// Builders.
Element space(Length width = shrink(), Length height = shrink());
Element hspace(float px);                 // fixed width, no height
Element vspace(float px);                 // fixed height, no width
Element text(std::string content);
Element icon(std::uint32_t codepoint, float size = 16);
Element column(Children children = {});
Element row(Children children = {});
Element container(Element child);
Element stack(Children layers);
Element mouse_area(Element child);
Element scrollable(std::string id, Element content);
// A vertical scrollable of `count` rows, each `row_height` high with `gap`
// between them, inside `padding`. Only the rows in view are built, by
// `row(i)` during the frame, so a list of any length costs what its visible
// rows cost. The rows are laid out at the scrollable's inner width, or at
// `row_width` when one is set.
Element lazy_rows(std::string id, std::size_t count, float row_height, float gap, Padding padding,
                  std::function<Element(std::size_t)> row);
Element text_input(std::string id, std::string placeholder, std::string value);
Element button(Element content);
Element image(ImageHandle handle);
Element canvas(CanvasProgram program);
Element tooltip(Element content, Element tip);
// A horizontal slider over min..max at `value`, moving in steps of `step`.
Element slider(float min, float max, float value, float step = 1);

// The UTF-8 text of one code point (for icon glyphs inside texts).
std::string utf8(std::uint32_t codepoint);

// What a canvas program draws with: coordinates relative to the canvas.
class Path {
public:
    Path& move_to(Point p);
    Path& line_to(Point p);
    Path& arc(Point center, float radius, float from, float to);  // radians, clockwise on screen
    Path& bezier_to(Point c1, Point c2, Point end);
    Path& rect(Rect r, Radius radius = {});
    Path& circle(Point center, float radius);
    Path& close();

    struct Contour {
        std::vector<Point> points;
        bool closed = false;
    };
    const std::vector<Contour>& contours() const { return contours_; }

private:
    std::vector<Contour> contours_;
};

// A mark that has to stand out from what it sits on, as drawn: a point of
// its ink and a point of the ground beside it, in window coordinates. Kept
// for the last frame, for the checks that read the picture back.
struct DrawnMark {
    Point ink, ground;
};

class Canvas {
public:
    // `marks`, when given, collects what `note` names inside `clip` (the
    // part of the window the canvas's parents show).
    Canvas(ImDrawList* list, Rect bounds, float opacity, const FontSet* fonts,
           std::vector<DrawnMark>* marks = nullptr, Rect clip = {});
    // A mark at `ink` over the ground seen at `ground` (canvas coordinates).
    void note(Point ink, Point ground);
    void fill(const Path& path, Color color);
    void fill(const Path& path, const Gradient& gradient);
    void stroke(const Path& path, Color color, float width);
    void fill_rect(Rect r, Color color, Radius radius = {});
    void text(Point at, const std::string& content, float size, Color color, Font font = Font::Regular);
    float text_width(const std::string& content, float size, Font font = Font::Regular) const;
    Rect bounds() const { return bounds_; }
    ImDrawList* draw_list() const { return list_; }

private:
    ImDrawList* list_;
    Rect bounds_;
    float opacity_;
    const FontSet* fonts_;
    std::vector<DrawnMark>* marks_;
    Rect clip_;
};

}  // namespace gui
