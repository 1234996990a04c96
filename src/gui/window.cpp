#include "gui/window.hpp"

#include "gui/renderer.hpp"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include <cfloat>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <optional>
#include <semaphore>
#include <string_view>
#include <thread>
#include <utility>

namespace gui {

namespace {

// Pictures become textures where the GL context is: the pixels are kept
// (shared, not copied) until the drawing thread has made the texture.
class GlImages : public ImageCache {
public:
    explicit GlImages(Renderer* renderer) : renderer_(renderer) {}
    ImTextureID upload(const ImageHandle& image) override {
        const std::uintptr_t handle = renderer_->new_handle();
        renderer_->run([handle, width = image.width, height = image.height, rgba = image.rgba](Renderer& r) {
            GLuint tex = 0;
            glGenTextures(1, &tex);
            glBindTexture(GL_TEXTURE_2D, tex);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba->data());
            r.set_texture(handle, tex);
        });
        return reinterpret_cast<ImTextureID>(handle);
    }
    void release(ImTextureID texture) override {
        renderer_->run([handle = reinterpret_cast<std::uintptr_t>(texture)](Renderer& r) {
            if (GLuint tex = r.take_texture(handle)) glDeleteTextures(1, &tex);
        });
    }

private:
    Renderer* renderer_;
};

bool SDL_STARTED = false;

bool named(const char* variable) {
    const char* value = std::getenv(variable);
    return value && *value;
}

// Why the video driver SDL picked cannot show the window; none when it can.
std::optional<std::string> unusable_driver(std::string_view driver) {
    // Drivers that run without showing anything, or draw on a text console
    // the desktop session cannot see.
    static constexpr std::string_view HIDDEN[] = {"offscreen", "dummy", "evdev", "KMSDRM", "kmsdrm", "RPI", "vivante"};
    for (auto hidden : HIDDEN)
        if (driver == hidden) return "无法打开窗口：显示驱动 " + std::string(driver) + " 不能显示窗口";
    return std::nullopt;
}

}  // namespace

// Draws the glyphs a frame lacked while the window's thread goes on, one
// round at a time; the round's result is taken by the next frame after it
// is ready, and an event of `wake` type says when.
struct Window::GlyphThread {
    std::counting_semaphore<> go{0};
    std::atomic<bool> ready{false}, stop{false};
    const FontSet* fonts = nullptr;
    std::vector<std::uint32_t> ask;
    FontSet::Drawn drawn;
    Uint32 wake = static_cast<Uint32>(-1);
    std::thread thread;

    void run() {
        while (true) {
            go.acquire();
            if (stop) return;
            drawn = fonts->draw_glyphs(ask);
            ready.store(true, std::memory_order_release);
            if (wake != static_cast<Uint32>(-1)) {
                SDL_Event e{};
                e.type = wake;
                SDL_PushEvent(&e);
            }
        }
    }
};

Result<std::unique_ptr<Window>> Window::open(const WindowOptions& o) {
    if (!SDL_STARTED) {
        // Without a display server SDL would fall back to a driver that shows
        // nothing, and the program would run unseen until killed.
        if (!named("DISPLAY") && !named("WAYLAND_DISPLAY"))
            return fail("无法打开窗口：没有可用的显示（DISPLAY 和 WAYLAND_DISPLAY 都没有设置）");
        SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");
        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER | SDL_INIT_EVENTS) != 0)
            return fail(std::string("无法打开窗口：") + SDL_GetError());
        const char* driver = SDL_GetCurrentVideoDriver();
        if (auto unusable = unusable_driver(driver ? driver : "")) {
            SDL_Quit();
            return fail(*unusable);
        }
        SDL_STARTED = true;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);

    std::unique_ptr<Window> w(new Window());
    // The glyphs first: building them reads the font files, and before the GL
    // driver is loaded those pages never add to the process's largest size.
    w->atlas_ = std::make_unique<ImFontAtlas>();
    w->fonts_ = FontSet::build(w->atlas_.get(), o.fonts);
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (o.hidden) flags |= SDL_WINDOW_HIDDEN;
    if (o.maximized) flags |= SDL_WINDOW_MAXIMIZED;
    w->window_ = SDL_CreateWindow(o.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, o.width, o.height, flags);
    if (!w->window_) return fail(std::string("无法打开窗口：") + SDL_GetError());
    w->gl_ = SDL_GL_CreateContext(w->window_);
    if (!w->gl_) return fail(std::string("无法创建 OpenGL 上下文：") + SDL_GetError());
    SDL_GL_MakeCurrent(w->window_, w->gl_);
    SDL_GL_SetSwapInterval(o.offscreen ? 0 : 1);

    IMGUI_CHECKVERSION();
    w->imgui_ = ImGui::CreateContext(w->atlas_.get());
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    ImGui_ImplSDL2_InitForOpenGL(w->window_, w->gl_);
    // The backend would read the clipboard with SDL on this thread, which
    // waits for the owner and on a time-out takes the clipboard from it.
    io.ClipboardUserData = w.get();
    io.GetClipboardTextFn = [](void* self) -> const char* { return static_cast<Window*>(self)->paste_text_.c_str(); };
    io.SetClipboardTextFn = [](void* self, const char* text) {
        static_cast<Window*>(self)->copied_ = text;
        SDL_SetClipboardText(text);
    };
    ImGui_ImplOpenGL3_Init("#version 330 core");
    // The renderer's objects now, so its first frame does not make its own
    // copy of the glyphs; ours replaces it.
    ImGui_ImplOpenGL3_CreateDeviceObjects();
    ImGui_ImplOpenGL3_DestroyFontsTexture();

    if (o.offscreen) {
        w->fbo_w_ = o.width;
        w->fbo_h_ = o.height;
        glGenFramebuffers(1, &w->fbo_);
        glGenRenderbuffers(1, &w->fbo_color_);
        glBindRenderbuffer(GL_RENDERBUFFER, w->fbo_color_);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, o.width, o.height);
        glBindFramebuffer(GL_FRAMEBUFFER, w->fbo_);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, w->fbo_color_);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
            return fail("无法创建离屏画面");
    }
    // From here on the GL work goes through the renderer; a shown window's
    // runs on a thread of its own.
    w->renderer_ = std::make_unique<Renderer>(w->window_, w->gl_, w->fbo_, !o.offscreen);
    w->upload_fonts();
    w->images_ = std::make_unique<GlImages>(w->renderer_.get());
    w->ui_ = std::make_unique<Ui>(&w->fonts_, w->images_.get());
    w->glyphs_ = std::make_shared<GlyphThread>();
    w->glyphs_->wake = SDL_RegisterEvents(1);
    w->glyphs_->thread = std::thread([g = w->glyphs_.get()] { g->run(); });
    return w;
}

void x11_unwatch_destroyed();

Window::~Window() {
    // Its own end is not another program's doing.
    if (window_ && !fbo_) x11_unwatch_destroyed();
    if (glyphs_) {
        glyphs_->stop = true;
        glyphs_->go.release();
        glyphs_->thread.join();
    }
    size_reader_.reset();
    ui_.reset();         // releases its textures while the context lives
    renderer_.reset();   // draws no more; the context is this thread's again
    if (imgui_) {
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext(imgui_);
    }
    if (fbo_) glDeleteFramebuffers(1, &fbo_);
    if (fbo_color_) glDeleteRenderbuffers(1, &fbo_color_);
    if (gl_) SDL_GL_DeleteContext(gl_);
    if (window_) SDL_DestroyWindow(window_);
}

void Window::process(const SDL_Event& event) {
    // The paste keys of a text field being edited never reach the toolkit.
    if (event.type == SDL_KEYDOWN && ImGui::GetIO().WantTextInput) {
        const SDL_Keysym& k = event.key.keysym;
        const bool ctrl = k.mod & KMOD_CTRL, shift = k.mod & KMOD_SHIFT, other = k.mod & (KMOD_ALT | KMOD_GUI);
        if (!other && ((ctrl && !shift && k.sym == SDLK_v) || (shift && !ctrl && k.sym == SDLK_INSERT))) {
            if (!event.key.repeat) paste_asked_ = true;
            return;
        }
    }
    ImGui_ImplSDL2_ProcessEvent(&event);
    // What the X server says in its events, kept so a frame need not ask it
    // again: each question is a round trip to the display server, which on
    // a busy machine may be slow to answer. Pointer events carry the place
    // in the window itself, right however SDL believes the window placed.
    switch (event.type) {
        case SDL_WINDOWEVENT: size_stale_ = true; break;
        case SDL_MOUSEMOTION: pointer_ = {event.motion.x, event.motion.y}; break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: pointer_ = {event.button.x, event.button.y}; break;
        default: break;
    }
}

bool Window::take_paste_request() { return std::exchange(paste_asked_, false); }

void Window::paste(std::string text) {
    // Only into a field still being edited, and one paste at a time.
    if (text.empty() || paste_step_ != 0 || !ImGui::GetIO().WantTextInput) return;
    paste_text_ = std::move(text);
    paste_step_ = 1;
}

std::optional<std::string> Window::take_copied() { return std::exchange(copied_, std::nullopt); }

void Window::rebuild_fonts_if_needed() {
    // Texts may hold characters outside the common range the atlas starts
    // with; they are drawn on the glyph thread once a frame used them, and
    // the first frame after that round takes them in. A character no font
    // has is asked for once only.
    if (growing_) {
        if (!glyphs_->ready.load(std::memory_order_acquire)) return;
        growing_ = false;
        FontSet::Drawn drawn = std::move(glyphs_->drawn);
        fonts_.take_glyphs(drawn);
        if (drawn.fits) {
            // Drawn into the atlas's free room: written into the texture in place.
            if (!drawn.patches.empty())
                renderer_->run([patches = std::move(drawn.patches)](Renderer& r) {
                    glBindTexture(GL_TEXTURE_2D, r.texture(Renderer::FONT_HANDLE));
                    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
                    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
                    for (const auto& p : patches)
                        glTexSubImage2D(GL_TEXTURE_2D, 0, p.x, p.y, p.width, p.height, GL_RED, GL_UNSIGNED_BYTE,
                                        p.coverage.data());
                });
        } else {
            // The room is full: the whole atlas is built again with them.
            FontOptions o = fonts_.options;
            o.extra_codepoints.assign(requested_.begin(), requested_.end());
            fonts_ = FontSet::build(ImGui::GetIO().Fonts, o);
            upload_fonts();
        }
    }
    std::vector<std::uint32_t> fresh;
    for (auto c : fonts_.missing())
        if (requested_.insert(c).second) fresh.push_back(c);
    if (fresh.empty()) return;
    glyphs_->ask = std::move(fresh);
    glyphs_->fonts = &fonts_;
    glyphs_->ready.store(false, std::memory_order_relaxed);
    growing_ = true;
    glyphs_->go.release();
}

bool Window::glyphs_wanted() const {
    if (growing_) return true;
    for (auto c : fonts_.missing())
        if (!requested_.count(c)) return true;
    return false;
}

void Window::upload_fonts() {
    // The glyphs go up as one byte of coverage a pixel, read back as white
    // with that alpha: a quarter of the RGBA copy the renderer would make.
    // The atlas then drops its own pixels; a rebuild makes them again.
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    atlas->GetTexDataAsAlpha8(&pixels, &width, &height);
    std::vector<unsigned char> coverage(pixels, pixels + static_cast<std::size_t>(width) * height);
    renderer_->run([width, height, coverage = std::move(coverage)](Renderer& r) {
        if (GLuint old = r.take_texture(Renderer::FONT_HANDLE)) glDeleteTextures(1, &old);
        GLuint tex = 0;
        glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        const GLint swizzle[] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
        glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, coverage.data());
        r.set_texture(Renderer::FONT_HANDLE, tex);
    });
    atlas->SetTexID(reinterpret_cast<ImTextureID>(Renderer::FONT_HANDLE));
    atlas->ClearTexData();
}

void Window::follow_theme() {
    // ImGui's own widgets (the text inputs) follow the theme: its light base
    // look for a bright wallpaper, the dark one otherwise.
    std::size_t now = CURRENT_PALETTE.load(std::memory_order_relaxed) % THEME_PALETTES.size();
    if (now == styled_palette_) return;
    styled_palette_ = now;
    const ThemePalette& p = THEME_PALETTES[now];
    if (p.light_base()) ImGui::StyleColorsLight();
    else ImGui::StyleColorsDark();
    ImGui::GetStyle().Colors[ImGuiCol_Text] = {p.text.r, p.text.g, p.text.b, p.text.a};
}

bool x11_window_size(SDL_Window* window, int& width, int& height);
bool x11_pointer(SDL_Window* window, int& x, int& y);
std::shared_ptr<X11SizeReader> x11_size_reader(SDL_Window* window);
void x11_size_ask(X11SizeReader& reader);
bool x11_size_take(X11SizeReader& reader, int& width, int& height);
std::optional<X11Placement> x11_placement(X11SizeReader& reader);
bool x11_place(SDL_Window* window, int x, int y, int width, int height);

void Window::read_size() {
    if (fbo_) {
        width_ = fbo_w_;
        height_ = fbo_h_;
        return;
    }
    // What the display server really gave the window; SDL's own count may be
    // a size it only asked for (a maximize no window manager carried out).
    if (!x11_window_size(window_, width_, height_)) SDL_GetWindowSize(window_, &width_, &height_);
}

void Window::begin_frame() {
    follow_theme();
    rebuild_fonts_if_needed();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    // The size is read again after a window event, and once a second in
    // case the server changed it to what SDL already believed (no event).
    const auto now = std::chrono::steady_clock::now();
    if (size_stale_ || now - size_read_at_ >= std::chrono::seconds(1)) {
        if (!fbo_ && !size_reader_) size_reader_ = x11_size_reader(window_);
        if (size_reader_) x11_size_ask(*size_reader_);
        else read_size();
        size_stale_ = false;
        size_read_at_ = now;
    }
    if (size_reader_) x11_size_take(*size_reader_, width_, height_);
    ImGuiIO& io = ImGui::GetIO();
    // The backend places the pointer at the screen position less where SDL
    // believes the window is, which is off by the window's real place when
    // no window manager carried out a maximize. The X server knows: from
    // its pointer events, or asked once before the first of them.
    if (!fbo_ && io.MousePos.x > -FLT_MAX / 2) {
        int x = 0, y = 0;
        if (!pointer_ && x11_pointer(window_, x, y)) pointer_ = {x, y};
        if (pointer_) io.MousePos = {static_cast<float>(pointer_->first), static_cast<float>(pointer_->second)};
    }
    if (fbo_) {
        io.DisplayFramebufferScale = {1, 1};
    } else {
        // The drawable follows the window (more pixels on a high-density
        // screen, where SDL's own count is right).
        int sdl_w = 0, sdl_h = 0, draw_w = 0, draw_h = 0;
        SDL_GetWindowSize(window_, &sdl_w, &sdl_h);
        SDL_GL_GetDrawableSize(window_, &draw_w, &draw_h);
        const float scale = sdl_w > 0 && draw_w > 0 ? float(draw_w) / float(sdl_w) : 1.0f;
        io.DisplayFramebufferScale = {scale, scale};
    }
    io.DisplaySize = {static_cast<float>(width_), static_cast<float>(height_)};
    // A paste: the toolkit's own paste key for one frame (it then takes
    // `paste_text_`), and the keys as they really are in the next.
    const int v = io.KeyMap[ImGuiKey_V];
    if (paste_step_ == 1) {
        io.KeyCtrl = true;
        io.KeyShift = io.KeyAlt = io.KeySuper = false;
        if (v >= 0) io.KeysDown[v] = true;
        paste_step_ = 2;
    } else if (paste_step_ == 2) {
        if (v >= 0) io.KeysDown[v] = false;
        const SDL_Keymod mods = SDL_GetModState();
        io.KeyCtrl = mods & KMOD_CTRL;
        io.KeyShift = mods & KMOD_SHIFT;
        io.KeyAlt = mods & KMOD_ALT;
        io.KeySuper = mods & KMOD_GUI;
        paste_text_.clear();
        paste_step_ = 0;
    }
    ImGui::NewFrame();
}

void Window::end_frame(Color clear) {
    finish_frame(clear);
    present(clear, true);
}

namespace {

// A fast 64-bit mix over whole words; only equality of digests matters.
struct Digest {
    std::uint64_t h = 0x9e3779b97f4a7c15ull;
    void add(std::uint64_t v) {
        h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
    }
    void add_bytes(const void* data, std::size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t v;
            std::memcpy(&v, p + i, 8);
            add(v);
        }
        std::uint64_t tail = n;
        for (; i < n; ++i) tail = (tail << 8) | p[i];
        add(tail);
    }
    void add_float(float f) {
        std::uint32_t v;
        std::memcpy(&v, &f, 4);
        add(v);
    }
};

}  // namespace

std::uint64_t Window::finish_frame(Color clear) {
    ImGui::Render();
    const ImDrawData* d = ImGui::GetDrawData();
    Digest g;
    for (float f : {clear.r, clear.g, clear.b, clear.a, d->DisplaySize.x, d->DisplaySize.y,
                    d->FramebufferScale.x, d->FramebufferScale.y})
        g.add_float(f);
    for (int i = 0; i < d->CmdListsCount; ++i) {
        const ImDrawList* list = d->CmdLists[i];
        g.add_bytes(list->VtxBuffer.Data, static_cast<std::size_t>(list->VtxBuffer.Size) * sizeof(ImDrawVert));
        g.add_bytes(list->IdxBuffer.Data, static_cast<std::size_t>(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
        for (const ImDrawCmd& c : list->CmdBuffer) {
            for (float f : {c.ClipRect.x, c.ClipRect.y, c.ClipRect.z, c.ClipRect.w}) g.add_float(f);
            g.add(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(c.TextureId)));
            g.add((static_cast<std::uint64_t>(c.VtxOffset) << 32) | c.IdxOffset);
            g.add(c.ElemCount);
            g.add(c.UserCallback != nullptr);
        }
    }
    return g.h;
}

void Window::present(Color clear, bool whole) { renderer_->show(clear, whole); }

double Window::longest_present_ms() const { return renderer_->longest_ms(); }

std::size_t Window::shown() const { return renderer_->shown(); }

std::vector<std::uint8_t> Window::capture(int& width, int& height) const {
    std::vector<std::uint8_t> rows;
    renderer_->run_and_wait([&](Renderer&) {
        if (fbo_) {
            width = fbo_w_;
            height = fbo_h_;
            glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
        } else {
            const ImGuiIO& io = ImGui::GetIO();
            width = static_cast<int>(io.DisplaySize.x * io.DisplayFramebufferScale.x);
            height = static_cast<int>(io.DisplaySize.y * io.DisplayFramebufferScale.y);
        }
        std::vector<std::uint8_t> flipped(static_cast<std::size_t>(width) * height * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, flipped.data());
        rows.resize(flipped.size());
        std::size_t stride = static_cast<std::size_t>(width) * 4;
        for (int y = 0; y < height; ++y)
            std::copy_n(flipped.data() + static_cast<std::size_t>(height - 1 - y) * stride, stride,
                        rows.data() + static_cast<std::size_t>(y) * stride);
    });
    return rows;
}

namespace {

// The bounds of the screen holding the middle of `place`.
std::optional<SDL_Rect> screen_of(const X11Placement& place) {
    const SDL_Point middle{place.x + place.width / 2, place.y + place.height / 2};
    std::optional<SDL_Rect> first;
    for (int i = 0, n = SDL_GetNumVideoDisplays(); i < n; ++i) {
        SDL_Rect r{};
        if (SDL_GetDisplayBounds(i, &r) != 0) continue;
        if (SDL_PointInRect(&middle, &r)) return r;
        if (!first) first = r;
    }
    return first;
}

}  // namespace

void Window::set_fullscreen(bool on) {
    size_stale_ = true;
    const auto place = size_reader_ ? x11_placement(*size_reader_) : std::nullopt;
    if (on && place && !place->managed) {
        // Nobody would carry the request out: the window takes the screen
        // itself (a window manager's absence leaves it undecorated anyway).
        const auto screen = screen_of(*place);
        if (!screen) return;
        if (!placed_before_) placed_before_ = SDL_Rect{place->x, place->y, place->width, place->height};
        x11_place(window_, screen->x, screen->y, screen->w, screen->h);
        return;
    }
    if (!on && placed_before_) {
        const SDL_Rect was = *std::exchange(placed_before_, std::nullopt);
        x11_place(window_, was.x, was.y, was.w, was.h);
        return;
    }
    SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

void Window::look_again() {
    if (size_reader_) x11_size_ask(*size_reader_);
}

std::optional<bool> Window::fills_screen() const {
    const auto place = size_reader_ ? x11_placement(*size_reader_) : std::nullopt;
    if (!place) return std::nullopt;
    const auto screen = screen_of(*place);
    if (!screen) return std::nullopt;
    return place->x == screen->x && place->y == screen->y && place->width == screen->w && place->height == screen->h;
}
void Window::maximize() { SDL_MaximizeWindow(window_); }
bool Window::maximized() const {
    if (!(SDL_GetWindowFlags(window_) & SDL_WINDOW_MAXIMIZED)) return false;
    // Without a window manager nothing maximizes the window, yet the flag
    // asked for at its making stays: it counts only when the window fills
    // most of its screen's usable area (a manager's frame takes a little).
    const int display = SDL_GetWindowDisplayIndex(window_);
    SDL_Rect usable{};
    if (display < 0 || SDL_GetDisplayUsableBounds(display, &usable) != 0 || usable.w <= 0 || usable.h <= 0) return true;
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    return w * 10 >= usable.w * 9 && h * 10 >= usable.h * 8;
}


}  // namespace gui
