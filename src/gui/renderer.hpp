#pragma once
// Where a window's OpenGL work runs. With a shown window that is a thread of
// its own: drawing and showing a picture waits for the GL driver (a software
// rasterizer whose threads are starved of CPU on a busy machine, a shader
// compiled on its first use) and for the display server, and none of that
// may hold up the window's thread. Offscreen (screenshots, tests) the same
// work runs at once on the caller's thread, so a capture reads what was
// just drawn. Internal to the window.

#include <SDL.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include <imgui.h>

#include "gui/element.hpp"

namespace gui {

class Renderer {
public:
    // GL work, run in order with the context current.
    using Command = std::function<void(Renderer&)>;

    // Textures are named by handles of our own (ImTextureID in the draw
    // lists); the GL names behind them exist only where the context is.
    static constexpr std::uintptr_t FONT_HANDLE = 1;

    // `threaded`: the context, current on the caller, moves to a thread of
    // its own; otherwise everything runs at once on the caller.
    Renderer(SDL_Window* window, SDL_GLContext gl, unsigned framebuffer, bool threaded);
    // Runs what is queued, then gives the context back to the caller.
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    std::uintptr_t new_handle() { return next_handle_++; }
    // Queued until the next picture is handed over (or run at once).
    void run(Command command);
    // Hands over ImGui's current draw data to be drawn over `clear` and
    // shown; a picture not drawn yet when a newer one comes is skipped.
    // `whole`: the window's contents were lost (uncovered, resized), so all
    // of it is drawn and shown again, not only what changed.
    void show(Color clear, bool whole = false);
    // Runs `command` and waits for it (reading pixels back).
    void run_and_wait(Command command);

    // The GL name behind a handle; 0 for none. Only while a command runs.
    unsigned texture(std::uintptr_t handle) const;
    void set_texture(std::uintptr_t handle, unsigned name);
    unsigned take_texture(std::uintptr_t handle);

    // The longest draw-and-show of a picture so far, the first (which
    // compiles the shaders) left out.
    double longest_ms() const { return longest_ms_.load(std::memory_order_relaxed); }
    // How many pictures the drawing thread has shown so far.
    std::size_t shown() const { return shown_.load(std::memory_order_relaxed); }

private:
    // One picture's draw lists, copied out of ImGui's; written by the
    // window's thread, read by the drawing one. Allocated and freed only by
    // the window's thread (ImGui counts its allocations without a lock).
    struct Picture {
        std::vector<ImDrawList*> lists;
        ImVec2 pos, size, scale;
        Color clear;
        bool whole = false;
    };
    // Where the picture differs from the one drawn before it, in window
    // units: min x, min y, max x, max y; empty when nothing changed.
    struct Area {
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        bool empty() const { return x1 <= x0 || y1 <= y0; }
        void add(const Area& a);
    };
    Area changed_area(const Picture& p);
    void copy_into(Picture& p, Color clear, bool whole);
    void draw(Picture& p);
    // The picture's pixels in `area` drawn into the back buffer over what
    // the previous picture left there, and that part shown.
    void draw_part(Picture& p, ImDrawData& d, const Area& area, int width, int height);
    void loop(std::stop_token stop);

    SDL_Window* window_;
    SDL_GLContext gl_;
    unsigned framebuffer_;
    std::uintptr_t next_handle_ = FONT_HANDLE + 1;
    std::unordered_map<std::uintptr_t, unsigned> textures_;
    // Three pictures: one being written, one handed over, one being drawn.
    Picture pictures_[3];
    int back_ = 0, ready_ = 1, front_ = 2;
    std::vector<Command> pending_;  // window's thread only

    std::mutex mutex_;
    std::condition_variable_any wake_;
    bool fresh_ = false;             // the handed-over picture was not drawn yet
    std::vector<Command> queue_;     // handed over, not run yet
    std::atomic<double> longest_ms_{0};
    bool drawn_once_ = false;
    // Drawing thread only. With a driver that can show part of the back
    // buffer and keeps the rest (a software one: the whole picture costs it
    // tens of milliseconds), a picture is drawn only where it changed:
    // every triangle as it lands (its corners, colours, texture and clip) is
    // compared with the previous picture's, from the front and from the
    // back; what lies between the first and the last difference is drawn.
    struct PartShow;
    std::shared_ptr<PartShow> part_show_;
    std::vector<std::uint64_t> triangles_, last_triangles_;
    std::vector<Area> boxes_, last_boxes_;
    ImVec2 last_size_, last_scale_;
    Color last_clear_;
    bool have_last_ = false;
    bool textures_changed_ = true;
    std::atomic<std::size_t> shown_{0};  // counted where the drawing runs
    std::jthread thread_;
};

}  // namespace gui
