#include "gui/renderer.hpp"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <backends/imgui_impl_opengl3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>

// Last: Xlib's macros (Status, None, Bool) would rewrite the headers above.
#include <GL/glx.h>

namespace gui {

// Showing part of the back buffer, which keeps the rest: GLX with the copy
// of a part, for a software renderer, which draws every pixel on the
// processor. None elsewhere (a graphics card, EGL, a driver without the
// copy): every picture is drawn whole and swapped, in step with the screen.
struct Renderer::PartShow {
    Display* display = nullptr;
    GLXDrawable drawable = 0;
    PFNGLXCOPYSUBBUFFERMESAPROC copy = nullptr;

    // For the context current on this thread; none without the copy.
    static std::shared_ptr<PartShow> find() {
        const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        if (!renderer || (!std::strstr(renderer, "llvmpipe") && !std::strstr(renderer, "softpipe") &&
                          !std::strstr(renderer, "Software Rasterizer")))
            return nullptr;
        Display* display = glXGetCurrentDisplay();
        const GLXDrawable drawable = glXGetCurrentDrawable();
        if (!display || !drawable) return nullptr;
        const char* names = glXQueryExtensionsString(display, DefaultScreen(display));
        if (!names || !has_word(names, "GLX_MESA_copy_sub_buffer")) return nullptr;
        auto copy = reinterpret_cast<PFNGLXCOPYSUBBUFFERMESAPROC>(
            glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCopySubBufferMESA")));
        if (!copy) return nullptr;
        return std::make_shared<PartShow>(PartShow{display, drawable, copy});
    }
    // Shows the back buffer's pixels [x, x + width) x [y, y + height),
    // counted from the bottom left as GL does.
    void show(int x, int y, int width, int height) const {
        if (width > 0 && height > 0) copy(display, drawable, x, y, width, height);
    }

private:
    static bool has_word(const char* names, const char* word) {
        const std::size_t n = std::strlen(word);
        for (const char* at = std::strstr(names, word); at; at = std::strstr(at + 1, word))
            if ((at == names || at[-1] == ' ') && (at[n] == ' ' || at[n] == '\0')) return true;
        return false;
    }
};

Renderer::Renderer(SDL_Window* window, SDL_GLContext gl, unsigned framebuffer, bool threaded)
    : window_(window), gl_(gl), framebuffer_(framebuffer) {
    if (!threaded) return;
    // A context is current on one thread at a time.
    SDL_GL_MakeCurrent(window_, nullptr);
    thread_ = std::jthread([this](std::stop_token stop) { loop(stop); });
}

Renderer::~Renderer() {
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            for (auto& c : pending_) queue_.push_back(std::move(c));
            pending_.clear();
        }
        thread_.request_stop();
        wake_.notify_all();
        thread_.join();
        SDL_GL_MakeCurrent(window_, gl_);
    }
    for (auto& c : pending_) c(*this);
    for (auto& p : pictures_)
        for (ImDrawList* l : p.lists) IM_DELETE(l);
    for (auto& [handle, name] : textures_) glDeleteTextures(1, &name);
}

void Renderer::run(Command command) {
    if (!thread_.joinable()) command(*this);
    else pending_.push_back(std::move(command));
}

void Renderer::run_and_wait(Command command) {
    if (!thread_.joinable()) return command(*this);
    std::promise<void> done;
    run([&](Renderer& r) {
        command(r);
        done.set_value();
    });
    {
        std::lock_guard lock(mutex_);
        for (auto& c : pending_) queue_.push_back(std::move(c));
        pending_.clear();
    }
    wake_.notify_all();
    done.get_future().wait();
}

unsigned Renderer::texture(std::uintptr_t handle) const {
    auto it = textures_.find(handle);
    return it == textures_.end() ? 0 : it->second;
}

void Renderer::set_texture(std::uintptr_t handle, unsigned name) { textures_[handle] = name; }

unsigned Renderer::take_texture(std::uintptr_t handle) {
    auto it = textures_.find(handle);
    if (it == textures_.end()) return 0;
    const unsigned name = it->second;
    textures_.erase(it);
    return name;
}

void Renderer::copy_into(Picture& p, Color clear, bool whole) {
    const ImDrawData* d = ImGui::GetDrawData();
    while (int(p.lists.size()) < d->CmdListsCount) p.lists.push_back(IM_NEW(ImDrawList)(ImGui::GetDrawListSharedData()));
    while (int(p.lists.size()) > d->CmdListsCount) {
        IM_DELETE(p.lists.back());
        p.lists.pop_back();
    }
    for (int i = 0; i < d->CmdListsCount; ++i) {
        const ImDrawList* from = d->CmdLists[i];
        ImDrawList* to = p.lists[size_t(i)];
        to->CmdBuffer = from->CmdBuffer;
        to->IdxBuffer = from->IdxBuffer;
        to->VtxBuffer = from->VtxBuffer;
        to->Flags = from->Flags;
    }
    p.pos = d->DisplayPos;
    p.size = d->DisplaySize;
    p.scale = d->FramebufferScale;
    p.clear = clear;
    p.whole = whole;
}

void Renderer::show(Color clear, bool whole) {
    copy_into(pictures_[back_], clear, whole);
    if (!thread_.joinable()) {
        std::swap(back_, front_);
        draw(pictures_[front_]);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // A picture skipped for this one may have been the one to draw whole.
        if (fresh_) pictures_[back_].whole |= pictures_[ready_].whole;
        std::swap(back_, ready_);
        fresh_ = true;
        for (auto& c : pending_) queue_.push_back(std::move(c));
    }
    pending_.clear();
    wake_.notify_all();
}

void Renderer::Area::add(const Area& a) {
    if (a.empty()) return;
    if (empty()) {
        *this = a;
        return;
    }
    x0 = std::min(x0, a.x0);
    y0 = std::min(y0, a.y0);
    x1 = std::max(x1, a.x1);
    y1 = std::max(y1, a.y1);
}

namespace {

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h *= 0xff51afd7ed558ccdull;
    return h ^ (h >> 33);
}

std::uint64_t bits(float a, float b) {
    std::uint32_t x, y;
    std::memcpy(&x, &a, 4);
    std::memcpy(&y, &b, 4);
    return std::uint64_t(x) << 32 | y;
}

}  // namespace

Renderer::Area Renderer::changed_area(const Picture& p) {
    const Area all{p.pos.x, p.pos.y, p.pos.x + p.size.x, p.pos.y + p.size.y};
    triangles_.clear();
    boxes_.clear();
    bool callback = false;
    for (const ImDrawList* l : p.lists)
        for (const ImDrawCmd& c : l->CmdBuffer) {
            if (c.UserCallback) {
                callback = true;
                continue;
            }
            const Area clip{c.ClipRect.x, c.ClipRect.y, c.ClipRect.z, c.ClipRect.w};
            if (clip.empty()) continue;
            std::uint64_t command = mix(mix(reinterpret_cast<std::uintptr_t>(c.TextureId), bits(clip.x0, clip.y0)),
                                        bits(clip.x1, clip.y1));
            for (unsigned i = 0; i + 2 < c.ElemCount; i += 3) {
                std::uint64_t h = command;
                Area box{1e30f, 1e30f, -1e30f, -1e30f};
                for (unsigned k = 0; k < 3; ++k) {
                    const ImDrawVert& v = l->VtxBuffer[int(c.VtxOffset + l->IdxBuffer[int(c.IdxOffset + i + k)])];
                    h = mix(mix(mix(h, bits(v.pos.x, v.pos.y)), bits(v.uv.x, v.uv.y)), v.col);
                    box.x0 = std::min(box.x0, v.pos.x);
                    box.y0 = std::min(box.y0, v.pos.y);
                    box.x1 = std::max(box.x1, v.pos.x);
                    box.y1 = std::max(box.y1, v.pos.y);
                }
                // A pixel's worth around it for the rounding of its edges;
                // only what its clip lets through.
                box = {std::max(box.x0 - 1, clip.x0), std::max(box.y0 - 1, clip.y0), std::min(box.x1 + 1, clip.x1),
                       std::min(box.y1 + 1, clip.y1)};
                if (box.empty()) continue;
                triangles_.push_back(h);
                boxes_.push_back(box);
            }
        }
    // Every pixel lies under the same triangles in the same order in both
    // pictures unless one of the triangles between the common start and the
    // common end covers it.
    const std::size_t old_n = last_triangles_.size(), new_n = triangles_.size();
    std::size_t front = 0;
    while (front < old_n && front < new_n && last_triangles_[front] == triangles_[front]) ++front;
    std::size_t back = 0;
    while (back < old_n - front && back < new_n - front &&
           last_triangles_[old_n - 1 - back] == triangles_[new_n - 1 - back])
        ++back;
    Area changed;
    for (std::size_t i = front; i < old_n - back; ++i) changed.add(last_boxes_[i]);
    for (std::size_t i = front; i < new_n - back; ++i) changed.add(boxes_[i]);
    std::swap(triangles_, last_triangles_);
    std::swap(boxes_, last_boxes_);
    return callback ? all : changed;
}

void Renderer::draw(Picture& p) {
    const auto start = std::chrono::steady_clock::now();
    // Where this picture differs from the last one drawn, when only that
    // part need be drawn: the textures and the window's size as they were.
    std::optional<Area> part;
    if (part_show_) {
        const Area changed = changed_area(p);
        const bool same = have_last_ && p.size.x == last_size_.x && p.size.y == last_size_.y &&
                          p.scale.x == last_scale_.x && p.scale.y == last_scale_.y && p.clear.r == last_clear_.r &&
                          p.clear.g == last_clear_.g && p.clear.b == last_clear_.b && p.clear.a == last_clear_.a;
        if (same && !p.whole && !textures_changed_) part = changed;
        have_last_ = true;
        last_size_ = p.size;
        last_scale_ = p.scale;
        last_clear_ = p.clear;
        textures_changed_ = false;
    }
    // The lists name textures by our handles; the driver wants its own names.
    for (ImDrawList* l : p.lists)
        for (ImDrawCmd& c : l->CmdBuffer)
            c.TextureId = reinterpret_cast<ImTextureID>(
                static_cast<std::uintptr_t>(texture(reinterpret_cast<std::uintptr_t>(c.TextureId))));
    ImDrawData d;
    d.Valid = true;
    d.CmdLists = p.lists.data();
    d.CmdListsCount = int(p.lists.size());
    for (const ImDrawList* l : p.lists) {
        d.TotalVtxCount += l->VtxBuffer.Size;
        d.TotalIdxCount += l->IdxBuffer.Size;
    }
    d.DisplayPos = p.pos;
    d.DisplaySize = p.size;
    d.FramebufferScale = p.scale;

    const int width = int(p.size.x * p.scale.x), height = int(p.size.y * p.scale.y);
    if (framebuffer_) glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glViewport(0, 0, width, height);
    glClearColor(p.clear.r, p.clear.g, p.clear.b, p.clear.a);
    if (part) {
        draw_part(p, d, *part, width, height);
    } else {
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(&d);
        // The back buffer is kept as it is for the next picture's part.
        if (part_show_) part_show_->show(0, 0, width, height);
        else if (framebuffer_) glFinish();
        else SDL_GL_SwapWindow(window_);
    }

    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (drawn_once_ && ms > longest_ms_.load(std::memory_order_relaxed)) longest_ms_.store(ms, std::memory_order_relaxed);
    drawn_once_ = true;
    shown_.fetch_add(1, std::memory_order_relaxed);
}

void Renderer::draw_part(Picture& p, ImDrawData& d, const Area& area, int width, int height) {
    if (area.empty()) return;
    // The part in whole pixels of the buffer, counted from the bottom as GL
    // does: [x0, x1) x [y0, y1).
    const int x0 = std::clamp(int(std::floor((area.x0 - p.pos.x) * p.scale.x)), 0, width);
    const int x1 = std::clamp(int(std::ceil((area.x1 - p.pos.x) * p.scale.x)), 0, width);
    const int y0 = height - std::clamp(int(std::ceil((area.y1 - p.pos.y) * p.scale.y)), 0, height);
    const int y1 = height - std::clamp(int(std::floor((area.y0 - p.pos.y) * p.scale.y)), 0, height);
    if (x1 <= x0 || y1 <= y0) return;
    // Each command's clip is narrowed to the part so that the rectangle the
    // toolkit's GL binding cuts from it is exactly the one it cut before,
    // less what lies outside the part (it truncates; the quarters keep
    // rounding errors away from whole numbers).
    for (ImDrawList* l : p.lists)
        for (ImDrawCmd& c : l->CmdBuffer) {
            const float cx0 = (c.ClipRect.x - p.pos.x) * p.scale.x, cy0 = (c.ClipRect.y - p.pos.y) * p.scale.y;
            const float cx1 = (c.ClipRect.z - p.pos.x) * p.scale.x, cy1 = (c.ClipRect.w - p.pos.y) * p.scale.y;
            if (cx1 <= cx0 || cy1 <= cy0) continue;
            const int sx = int(cx0), sy = int(float(height) - cy1), sw = int(cx1 - cx0), sh = int(cy1 - cy0);
            const int ix0 = std::max(sx, x0), ix1 = std::min(sx + sw, x1);
            const int iy0 = std::max(sy, y0), iy1 = std::min(sy + sh, y1);
            if (ix1 <= ix0 || iy1 <= iy0) {
                c.ClipRect = {0, 0, 0, 0};
                continue;
            }
            const float bottom = float(height - iy0) - 0.25f;
            const float left = float(ix0) + 0.25f, right = float(ix1) + 0.5f, top = bottom - float(iy1 - iy0) - 0.25f;
            c.ClipRect = {left / p.scale.x + p.pos.x, top / p.scale.y + p.pos.y, right / p.scale.x + p.pos.x,
                          bottom / p.scale.y + p.pos.y};
        }
    glEnable(GL_SCISSOR_TEST);
    glScissor(x0, y0, x1 - x0, y1 - y0);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    ImGui_ImplOpenGL3_RenderDrawData(&d);
    part_show_->show(x0, y0, x1 - x0, y1 - y0);
}

void Renderer::loop(std::stop_token stop) {
    SDL_GL_MakeCurrent(window_, gl_);
    part_show_ = PartShow::find();
    while (true) {
        std::vector<Command> commands;
        bool picture = false;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, stop, [&] { return fresh_ || !queue_.empty(); });
            commands.swap(queue_);
            if (fresh_) {
                std::swap(front_, ready_);
                fresh_ = false;
                picture = true;
            }
        }
        for (auto& c : commands) c(*this);
        // A texture made, changed or dropped: the next picture is drawn whole.
        if (!commands.empty()) textures_changed_ = true;
        if (picture) draw(pictures_[front_]);
        if (stop.stop_requested() && !picture && commands.empty()) break;
    }
    SDL_GL_MakeCurrent(window_, nullptr);
}

}  // namespace gui
