#pragma once
// The charts of panel/charts.hpp as canvas elements: each frame the program's
// shapes for the canvas size are painted, nothing is kept between frames.

#include <utility>

#include "gui/element.hpp"
#include "panel/charts.hpp"

// Paints one frame of shapes onto a canvas.
void paint_chart(gui::Canvas& canvas, const charts::Drawing& drawing);

// A canvas drawing `program` (any chart record with `draw(width, height)`).
template <class Program>
gui::Element chart(Program program) {
    return gui::canvas([program = std::move(program)](gui::Canvas& canvas, gui::Size size) {
        paint_chart(canvas, program.draw(size.width, size.height));
    });
}
