// The size the X server gives the window, and where the pointer is in it:
// without a window manager a maximize request is never carried out, yet SDL
// counts the window as the screen's size at the screen's corner. Kept apart
// from the other GUI files for Xlib's macros.

#include "gui/window.hpp"

#include <SDL.h>
#include <SDL_syswm.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

namespace gui {

bool x11_window_size(SDL_Window* window, int& width, int& height) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    XWindowAttributes at{};
    if (!XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &at)) return false;
    width = at.width;
    height = at.height;
    return width > 0 && height > 0;
}

// Moves and sizes the window on the server at once (the window's own
// connection only sends; nothing is waited for).
bool x11_place(SDL_Window* window, int x, int y, int width, int height) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11 || width <= 0 || height <= 0) return false;
    XMoveResizeWindow(info.info.x11.display, info.info.x11.window, x, y, unsigned(width), unsigned(height));
    XFlush(info.info.x11.display);
    return true;
}

bool x11_pointer(SDL_Window* window, int& x, int& y) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    ::Window root = 0, child = 0;
    int root_x = 0, root_y = 0;
    unsigned mask = 0;
    return XQueryPointer(info.info.x11.display, info.info.x11.window, &root, &child, &root_x, &root_y, &x, &y, &mask);
}

// Asks the X server for the window's size on a thread and a connection of
// its own. On the window's connection the question waits behind whatever
// another thread sends there (the drawing thread pushing a picture to the
// server), which on a busy machine takes the window's thread seconds.
class X11SizeReader {
public:
    X11SizeReader(std::string display, ::Window window) : display_(std::move(display)), window_(window) {
        wake_type_ = SDL_RegisterEvents(1);
        thread_ = std::thread([this] { run(); });
    }
    ~X11SizeReader() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        asked_cv_.notify_all();
        thread_.join();
    }
    void ask() {
        {
            std::lock_guard lock(mutex_);
            asked_ = true;
        }
        asked_cv_.notify_all();
    }
    std::optional<std::pair<int, int>> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(answer_, std::nullopt);
    }
    std::optional<X11Placement> placement() {
        std::lock_guard lock(mutex_);
        return placement_;
    }

private:
    void run() {
        Display* d = XOpenDisplay(display_.c_str());
        if (!d) return;
        std::optional<std::pair<int, int>> last;
        std::unique_lock lock(mutex_);
        while (true) {
            asked_cv_.wait(lock, [&] { return asked_ || stop_; });
            if (stop_) break;
            asked_ = false;
            lock.unlock();
            XWindowAttributes at{};
            const bool got = XGetWindowAttributes(d, window_, &at) && at.width > 0 && at.height > 0;
            X11Placement place;
            if (got) {
                ::Window child = 0;
                XTranslateCoordinates(d, window_, at.root, 0, 0, &place.x, &place.y, &child);
                place.width = at.width;
                place.height = at.height;
                place.managed = managed(d, at.root);
            }
            lock.lock();
            if (!got) continue;
            placement_ = place;
            answer_ = std::pair{at.width, at.height};
            // A new size wakes the window's thread, which lays out for it.
            if (answer_ != last && wake_type_ != Uint32(-1)) {
                SDL_Event e{};
                e.type = wake_type_;
                SDL_PushEvent(&e);
            }
            last = answer_;
        }
        lock.unlock();
        XCloseDisplay(d);
    }

    // A window manager that follows the common hints names its own window
    // on the root, and that window names itself.
    static bool managed(Display* d, ::Window root) {
        const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
        auto named = [&](::Window w) -> std::optional<::Window> {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d, w, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) != Success)
                return std::nullopt;
            std::optional<::Window> out;
            if (data && type == XA_WINDOW && format == 32 && count == 1) out = *reinterpret_cast<::Window*>(data);
            if (data) XFree(data);
            return out;
        };
        const auto wm = named(root);
        return wm && named(*wm) == wm;
    }

    std::string display_;
    ::Window window_;
    Uint32 wake_type_ = 0;
    std::mutex mutex_;
    std::condition_variable asked_cv_;
    bool asked_ = false, stop_ = false;
    std::optional<std::pair<int, int>> answer_;
    std::optional<X11Placement> placement_;
    std::thread thread_;
};

std::shared_ptr<X11SizeReader> x11_size_reader(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
    const char* name = XDisplayString(info.info.x11.display);
    if (!name || !*name) return nullptr;
    return std::make_shared<X11SizeReader>(name, info.info.x11.window);
}

void x11_size_ask(X11SizeReader& reader) { reader.ask(); }

std::optional<X11Placement> x11_placement(X11SizeReader& reader) { return reader.placement(); }

bool x11_size_take(X11SizeReader& reader, int& width, int& height) {
    auto answer = reader.take();
    if (!answer) return false;
    std::tie(width, height) = *answer;
    return true;
}

}  // namespace gui
