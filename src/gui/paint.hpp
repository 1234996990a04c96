#pragma once
// Drawing primitives on ImGui draw lists that ImGui itself lacks: rounded
// rectangles with a radius per corner, inside borders, soft drop shadows and
// linear gradients of several stops at any angle, all with an alpha factor.

#include <functional>
#include <vector>

#include <imgui.h>

#include "gui/element.hpp"

namespace gui::paint {

ImU32 to_u32(Color c, float alpha = 1);

// The colour of a gradient at offset t (clamped to the end stops).
Color gradient_at(const Gradient& g, float t);

// Where a gradient's offset 0 and 1 lie over a rectangle.
void gradient_line(const Gradient& g, Rect box, ImVec2& from, ImVec2& to);

// Radii shrunk so that neighbouring corners never overlap.
Radius clamp_radius(Rect r, Radius radius);

// The outline of a rounded rectangle grown by `expand` (negative shrinks),
// clockwise on screen, `segments` + 1 points per corner.
std::vector<ImVec2> outline(Rect r, Radius radius, float expand = 0, int segments = 0);

// Fills a convex polygon with a colour or a gradient laid over `box`,
// anti-aliased unless `aa` is off.
void fill_convex(ImDrawList* dl, std::vector<ImVec2> points, const Background& bg, Rect box, float alpha,
                 bool aa = true);

void rect(ImDrawList* dl, Rect r, Radius radius, const Background& bg, float alpha);
void border(ImDrawList* dl, Rect r, const Border& b, float alpha);
void shadow(ImDrawList* dl, Rect r, Radius radius, const Shadow& s, float alpha);

// Several backgrounds of one square rectangle composited into one mesh, so
// each pixel is filled once rather than once per layer (a software renderer
// pays per pixel filled).
void layered_rect(ImDrawList* dl, Rect r, const std::vector<Background>& layers, float alpha);

// Shadow, backgrounds bottom to top, then the border.
void box(ImDrawList* dl, Rect r, const Style& style, float alpha);

}  // namespace gui::paint
