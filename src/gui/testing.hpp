#pragma once
// Running views without a window: an ImGui context with the real font atlas
// and no renderer, driven by scripted pointer and key input through ImGuiIO.
// And the picture of a view: rendered under X (Xvfb in the tests) into an
// offscreen framebuffer and saved as PNG.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

#include "gui/element.hpp"
#include "gui/fonts.hpp"
#include "base/result.hpp"
#include "gui/ui.hpp"

namespace gui {
class Window;
}

namespace gui::testing {

using View = std::function<Element()>;

// Counts uploads and releases instead of making textures.
class CountingImages : public ImageCache {
public:
    ImTextureID upload(const ImageHandle& image) override;
    void release(ImTextureID texture) override;
    int uploads = 0, releases = 0;
};

class Headless {
public:
    explicit Headless(View view, Size display = {800, 600});
    ~Headless();
    Headless(const Headless&) = delete;
    Headless& operator=(const Headless&) = delete;

    std::vector<Message> frame();
    std::vector<Message> move_to(Point p);
    std::vector<Message> press(int button = 0);
    std::vector<Message> release(int button = 0);
    // Move, press, release: everything the three frames emitted.
    std::vector<Message> click(Point p, int button = 0);
    std::vector<Message> type(const std::string& utf8);
    std::vector<Message> key(ImGuiKey key);
    std::vector<Message> wheel(float dy, float dx = 0);

    Ui& ui() { return *ui_; }
    const FontSet& fonts() const;
    CountingImages& images() { return images_; }
    void set_view(View view) { view_ = std::move(view); }

private:
    View view_;
    Size display_;
    ImGuiContext* context_ = nullptr;
    CountingImages images_;
    std::unique_ptr<Ui> ui_;
};

// Lays out `view` in `size` with the shared headless fonts (no frame).
Size measure(const Element& view, Size size);

// Pictures of views: a hidden window under X (Xvfb in the tests) rendering
// into an offscreen framebuffer. One window serves many pictures, so the
// fonts are built once.
class Screenshots {
public:
    // Fails without a display.
    static Result<std::unique_ptr<Screenshots>> open(Size size);
    ~Screenshots();

    // Renders `view` for a few frames, writes the last one to `png_path` and
    // gives its RGBA pixels, top row first.
    Result<std::vector<std::uint8_t>> take(const View& view, const std::string& png_path, Color clear = {0, 0, 0, 1});
    // The window's toolkit: scroll requests for the next picture, and the
    // marks of the last one.
    Ui& ui();

private:
    Screenshots() = default;
    std::unique_ptr<gui::Window> window_;
};

}  // namespace gui::testing
