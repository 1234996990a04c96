// What the desktop does with X errors and with the loss of the X server.
// Xlib's own handlers end the process: an error is printed and exit() runs
// while the drawing thread and the workers still use what it frees. Kept
// apart from the other GUI files for Xlib's macros.

#include "gui/window.hpp"

#include <unistd.h>

#include <SDL_syswm.h>

#include <X11/Xlib.h>

#include <atomic>
#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>

namespace gui {

namespace {

std::mutex TRACE_LOCK;
std::function<void(const std::string&)> TRACE;
void (*LOST)() = nullptr;
// The kinds (error code, request) of errors about other programs' windows
// already traced: a clipboard manager that keeps leaving early would
// otherwise fill the trace.
std::set<std::pair<int, int>> TRACED_FOREIGN;

// Whether the id was made by the connection the error came on: the server
// gives each client a range of ids of its own.
bool own_id(Display* d, XID id) {
    const auto* p = reinterpret_cast<_XPrivDisplay>(d);
    return id != 0 && (id & ~p->private4) == p->private3;
}

int on_error(Display* d, XErrorEvent* e) {
    // No request to the server may be made here; the error's text is read
    // from Xlib's own tables.
    char name[128] = "";
    XGetErrorText(d, e->error_code, name, sizeof name);
    const bool own = own_id(d, e->resourceid);
    std::lock_guard lock(TRACE_LOCK);
    if (!TRACE) return 0;
    // An error about another program's window (a requester that left before
    // its answer, a property on a window since destroyed) is theirs: the
    // desktop goes on.
    if (!own) {
        if (!TRACED_FOREIGN.insert({e->error_code, e->request_code}).second) return 0;
        TRACE(fmt::format("x error ignored: {} (request {}.{}) on 0x{:x}, not the desktop's", name,
                          e->request_code, e->minor_code, e->resourceid));
        return 0;
    }
    TRACE(fmt::format("x error: {} (request {}.{}) on the desktop's 0x{:x}", name, e->request_code, e->minor_code,
                      e->resourceid));
    return 0;
}

int on_io_error(Display*) {
    // Xlib ends the process when this returns: it never does.
    if (LOST) LOST();
    ::_exit(1);
}

// The X window of the desktop and what to do once another program destroyed
// it: the filter sees every X event as SDL pumps them.
std::atomic<::Window> OWN_WINDOW{0};
void (*DESTROYED)() = nullptr;

int on_event(void*, SDL_Event* e) {
    if (e->type != SDL_SYSWMEVENT) return 1;
    const SDL_SysWMmsg* m = e->syswm.msg;
    if (m && m->subsystem == SDL_SYSWM_X11 && m->msg.x11.event.type == DestroyNotify &&
        m->msg.x11.event.xdestroywindow.window == OWN_WINDOW.load() && DESTROYED)
        DESTROYED();
    // Only looked at here: the loop has no use for the raw events.
    return 0;
}

}  // namespace

void Window::watch_destroyed(void (*destroyed)()) const {
    if (!window_ || fbo_) return;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window_, &info) || info.subsystem != SDL_SYSWM_X11) return;
    OWN_WINDOW.store(info.info.x11.window);
    DESTROYED = destroyed;
    SDL_SetEventFilter(on_event, nullptr);
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

void x11_unwatch_destroyed() {
    SDL_SetEventFilter(nullptr, nullptr);
    OWN_WINDOW.store(0);
}

void watch_x11_errors(std::function<void(const std::string&)> trace, void (*lost)()) {
    {
        std::lock_guard lock(TRACE_LOCK);
        TRACE = std::move(trace);
        LOST = lost;
    }
    XSetErrorHandler(on_error);
    XSetIOErrorHandler(on_io_error);
}

}  // namespace gui
