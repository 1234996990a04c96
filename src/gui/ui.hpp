#pragma once
// One frame of the element tree on ImGui: lay out, route the pointer, paint,
// collect the messages widgets emitted.
//
// Pointer routing: the top layer of a stack that has something under the
// pointer takes it (a mouse area, button, text input, scrollable, tooltip or
// a container with a background); transparent parts of a layer let it
// through. A press goes to the innermost widget under the pointer that
// handles that button and goes no further.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <imgui.h>

#include "gui/element.hpp"
#include "gui/fonts.hpp"

namespace gui {

// Textures for images, owned by whoever renders (OpenGL in the window, a
// counter in headless tests).
class ImageCache {
public:
    virtual ~ImageCache() = default;
    virtual ImTextureID upload(const ImageHandle& image) = 0;
    virtual void release(ImTextureID texture) = 0;
};

class Ui {
public:
    explicit Ui(const FontSet* fonts, ImageCache* images = nullptr);
    ~Ui();
    Ui(const Ui&) = delete;
    Ui& operator=(const Ui&) = delete;

    // Call between ImGui::NewFrame and ImGui::Render: fills the whole display
    // with `root` and returns what its widgets emitted, in order.
    std::vector<Message> frame(const Element& root);

    // Operations for the next frame (ImGui hands a focus over one frame later).
    void focus(std::string input_id);
    void scroll_to(std::string scrollable_id, Point offset);
    // Vertical only, the horizontal offset stays where it is.
    void scroll_y_to(std::string scrollable_id, float y);
    Point scroll_offset(const std::string& scrollable_id) const;

    // Whether a text input holds the keyboard focus, and where it is (the
    // runtime places the input method's candidate window there).
    bool text_input_active() const;
    std::optional<Rect> active_input_rect() const;
    // Whether a widget took the press of the left (0) or right (1) button
    // during the last frame; the application ignores such presses.
    bool took_press(int button) const;

    std::size_t live_textures() const { return textures_.size(); }
    // The marks the last frame's canvases named (see DrawnMark).
    const std::vector<DrawnMark>& drawn_marks() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::map<std::uint64_t, ImTextureID> textures_;
    friend struct Impl;
};

}  // namespace gui
