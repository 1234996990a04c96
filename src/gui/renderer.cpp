#include "gui/renderer.hpp"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <backends/imgui_impl_opengl3.h>

#include <chrono>
#include <future>

namespace gui {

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

void Renderer::copy_into(Picture& p, Color clear) {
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
}

void Renderer::show(Color clear) {
    copy_into(pictures_[back_], clear);
    if (!thread_.joinable()) {
        std::swap(back_, front_);
        draw(pictures_[front_]);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        std::swap(back_, ready_);
        fresh_ = true;
        for (auto& c : pending_) queue_.push_back(std::move(c));
    }
    pending_.clear();
    wake_.notify_all();
}

void Renderer::draw(Picture& p) {
    const auto start = std::chrono::steady_clock::now();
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

    if (framebuffer_) glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glViewport(0, 0, int(p.size.x * p.scale.x), int(p.size.y * p.scale.y));
    glClearColor(p.clear.r, p.clear.g, p.clear.b, p.clear.a);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(&d);
    if (framebuffer_) glFinish();
    else SDL_GL_SwapWindow(window_);

    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (drawn_once_ && ms > longest_ms_.load(std::memory_order_relaxed)) longest_ms_.store(ms, std::memory_order_relaxed);
    drawn_once_ = true;
    shown_.fetch_add(1, std::memory_order_relaxed);
}

void Renderer::loop(std::stop_token stop) {
    SDL_GL_MakeCurrent(window_, gl_);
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
        if (picture) draw(pictures_[front_]);
        if (stop.stop_requested() && !picture && commands.empty()) break;
    }
    SDL_GL_MakeCurrent(window_, nullptr);
}

}  // namespace gui
