#pragma once
// The node behind an Element handle, and the layout pass. Internal to the
// toolkit and its tests; views use the setters of element.hpp.

#include "gui/element.hpp"

namespace gui {

class FontSet;

struct Node {
    Element::Kind kind = Element::Kind::Space;
    Children children;

    Length width, height;
    Padding padding;
    float spacing = 0;
    Align align_x = Align::Start, align_y = Align::Start;
    Style style;
    ButtonStyle button_style;
    float opacity = 1;
    bool clip = false;
    std::string key;

    // Text (also the label of a text input).
    std::string content;
    float text_size = 0;  // 0: the default size
    std::optional<Color> text_color;
    Font font = Font::Regular;
    float line_height = 1.3f;
    bool wrap = true;

    // Button and mouse area messages.
    std::optional<Message> on_press;
    bool enabled = true;
    std::optional<Message> on_release, on_right_press, on_enter, on_leave;

    // Text input.
    std::string id, placeholder;
    std::function<Message(std::string)> on_input;
    std::optional<Message> on_submit;
    std::uint32_t icon = 0;
    bool secure = false;
    std::optional<TextInputStyle> input_style;

    Direction direction = Direction::Vertical;
    float scrollbar_width = 6;
    // Lazy rows of a scrollable (`lazy_rows`): the builder, how many, their
    // height and gap; which are built now, and the rows built earlier in
    // this frame, kept alive because the pointer path may still name them.
    std::function<Element(std::size_t)> rows;
    std::size_t row_count = 0;
    float row_height = 0, row_gap = 0;
    float row_width = 0;  // 0: the inner width
    std::size_t built_first = 0, built_last = 0;
    Children retired;
    ImageHandle image;
    Fit fit = Fit::Contain;
    CanvasProgram program;
    TipPosition tip_position = TipPosition::Top;
    Cursor cursor = Cursor::Default;

    // Slider.
    float slider_min = 0, slider_max = 100, slider_value = 0, slider_step = 1;
    std::function<Message(float)> on_slide;

    // Written by the layout pass: the rectangle relative to the parent, and
    // for scrollables the size of the content.
    Rect rect;
    Size content_size;
    // Written by the frame: the position on the window.
    Rect screen;
    std::vector<std::string> lines;  // wrapped text lines
};

// Lays out the tree inside `max` (INF for unbounded); returns the root size.
// Text is measured with `fonts` (a rough estimate when null).
Size layout(Node& node, Size max, const FontSet* fonts);

// The height of a slider that is given none, and its knob's diameter.
inline constexpr float SLIDER_HEIGHT = 18.0f;
inline constexpr float SLIDER_KNOB = 14.0f;

// The slider's value at a horizontal position: the knob's centre travels
// the width less one knob; steps snap from the minimum.
float slider_value_at(const Node& slider, float x);

// Default text size when an element gives none.
inline constexpr float DEFAULT_TEXT_SIZE = 16.0f;

}  // namespace gui
