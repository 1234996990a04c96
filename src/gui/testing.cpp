#include "gui/testing.hpp"

#include <chrono>
#include <thread>

#include <cfloat>
#include <cstdlib>
#include <mutex>

#include "base/picture.hpp"
#include "gui/node.hpp"
#include "gui/window.hpp"

namespace gui::testing {

namespace {

// One atlas for every headless context of the process: building the Chinese
// glyphs once keeps the tests fast.
struct SharedFonts {
    ImFontAtlas atlas;
    FontSet fonts;
};

SharedFonts& shared() {
    static SharedFonts* s = [] {
        auto* f = new SharedFonts();
        // One face is enough to lay out and route input, and quick to build.
        FontOptions o = default_font_options();
        o.sizes = {DEFAULT_TEXT_SIZE};
        o.bold = false;
        f->fonts = FontSet::build(&f->atlas, o);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        f->atlas.GetTexDataAsRGBA32(&pixels, &w, &h);
        f->atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(1)));
        return f;
    }();
    return *s;
}

}  // namespace

ImTextureID CountingImages::upload(const ImageHandle& image) {
    ++uploads;
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(image.id));
}
void CountingImages::release(ImTextureID) { ++releases; }

Headless::Headless(View view, Size display) : view_(std::move(view)), display_(display) {
    IMGUI_CHECKVERSION();
    context_ = ImGui::CreateContext(&shared().atlas);
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
    ImGui::StyleColorsDark();
    ui_ = std::make_unique<Ui>(&shared().fonts, &images_);
}

Headless::~Headless() {
    ImGui::SetCurrentContext(context_);
    ui_.reset();
    ImGui::DestroyContext(context_);
}

const FontSet& Headless::fonts() const { return shared().fonts; }

std::vector<Message> Headless::frame() {
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = {display_.width, display_.height};
    io.DeltaTime = 1.0f / 30.0f;
    ImGui::NewFrame();
    auto out = ui_->frame(view_());
    ImGui::Render();
    io.MouseWheel = io.MouseWheelH = 0;
    return out;
}

namespace {
void append(std::vector<Message>& to, std::vector<Message> more) {
    for (auto& m : more) to.push_back(std::move(m));
}
}  // namespace

std::vector<Message> Headless::move_to(Point p) {
    ImGui::SetCurrentContext(context_);
    ImGui::GetIO().MousePos = {p.x, p.y};
    return frame();
}

std::vector<Message> Headless::press(int button) {
    ImGui::SetCurrentContext(context_);
    ImGui::GetIO().MouseDown[button] = true;
    return frame();
}

std::vector<Message> Headless::release(int button) {
    ImGui::SetCurrentContext(context_);
    ImGui::GetIO().MouseDown[button] = false;
    return frame();
}

std::vector<Message> Headless::click(Point p, int button) {
    auto out = move_to(p);
    append(out, press(button));
    append(out, release(button));
    return out;
}

std::vector<Message> Headless::type(const std::string& utf8) {
    ImGui::SetCurrentContext(context_);
    ImGui::GetIO().AddInputCharactersUTF8(utf8.c_str());
    return frame();
}

std::vector<Message> Headless::key(ImGuiKey k) {
    ImGui::SetCurrentContext(context_);
    ImGui::GetIO().KeysDown[k] = true;
    auto out = frame();
    ImGui::GetIO().KeysDown[k] = false;
    append(out, frame());
    return out;
}

std::vector<Message> Headless::wheel(float dy, float dx) {
    ImGui::SetCurrentContext(context_);
    ImGui::GetIO().MouseWheel = dy;
    ImGui::GetIO().MouseWheelH = dx;
    return frame();
}

Size measure(const Element& view, Size size) { return layout(view.node(), size, &shared().fonts); }

Result<std::unique_ptr<Screenshots>> Screenshots::open(Size size) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return fail("没有显示器（DISPLAY 未设置）");
    WindowOptions o;
    o.title = "screenshot";
    o.width = static_cast<int>(size.width);
    o.height = static_cast<int>(size.height);
    o.hidden = true;
    o.offscreen = true;
    auto opened = Window::open(o);
    if (!opened) return fail(opened.error());
    std::unique_ptr<Screenshots> s(new Screenshots());
    s->window_ = std::move(*opened);
    return s;
}

Screenshots::~Screenshots() = default;

Ui& Screenshots::ui() { return window_->ui(); }

Result<std::vector<std::uint8_t>> Screenshots::take(const View& view, const std::string& png_path, Color clear) {
    Window& w = *window_;
    // A few frames: the first ones may add glyphs to the atlas, which are
    // drawn on the window's glyph thread meanwhile.
    for (int i = 0; i < 3 || (w.glyphs_wanted() && i < 1000); ++i) {
        if (w.glyphs_growing()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        w.begin_frame();
        ImGui::GetIO().MousePos = {-FLT_MAX, -FLT_MAX};
        w.ui().frame(view());
        w.end_frame(clear);
    }
    int width = 0, height = 0;
    auto pixels = w.capture(width, height);
    VORN_TRY(picture::write_png(png_path, uint32_t(width), uint32_t(height), pixels));
    return pixels;
}

}  // namespace gui::testing
