// Reading the clipboard away from the window's thread. Asking the owner of
// the X selection for its text is an exchange with another program through
// the X server; on a busy machine it takes up to half a second, so it runs
// on a worker over a connection of its own. Kept apart from the other GUI
// files for Xlib's macros.

#include "gui/window.hpp"

#include <poll.h>

#include <SDL_syswm.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <climits>
#include <functional>

namespace gui {

std::string Window::x11_display() const {
    if (!window_ || fbo_) return {};
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window_, &info) || info.subsystem != SDL_SYSWM_X11) return {};
    const char* name = XDisplayString(info.info.x11.display);
    return name ? name : "";
}

namespace {

using Clock = std::chrono::steady_clock;

// Waits for an event on the connection that `wanted` accepts, until the
// deadline.
bool wait_for_event(Display* d, Clock::time_point deadline, const std::function<bool(const XEvent&)>& wanted) {
    while (true) {
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (wanted(e)) return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        if (::poll(&p, 1, int(left)) < 0 && errno != EINTR) return false;
    }
}

// The property's bytes, deleted as they are read (which lets an owner that
// sends in pieces send the next one); none when it cannot be read.
std::optional<std::string> take_property(Display* d, ::Window w, Atom property, Atom& type) {
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &items, &after,
                           &data) != Success)
        return std::nullopt;
    std::string bytes;
    if (data && items > 0) bytes.assign(reinterpret_cast<const char*>(data), items * size_t(format / 8));
    if (data) XFree(data);
    return bytes;
}

}  // namespace

std::optional<std::string> x11_clipboard_text(const std::string& display, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return std::nullopt;
    struct Close {
        Display* d;
        ~Close() { XCloseDisplay(d); }
    } close{d};
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False), utf8 = XInternAtom(d, "UTF8_STRING", False),
               incr = XInternAtom(d, "INCR", False), into = XInternAtom(d, "VORN_CLIPBOARD", False);
    if (XGetSelectionOwner(d, clipboard) == None) return std::nullopt;
    const ::Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, w, PropertyChangeMask);
    XConvertSelection(d, clipboard, utf8, into, w, CurrentTime);
    XFlush(d);

    Atom answered = None;
    const bool came = wait_for_event(d, deadline, [&](const XEvent& e) {
        if (e.type != SelectionNotify || e.xselection.requestor != w) return false;
        answered = e.xselection.property;
        return true;
    });
    if (!came || answered == None) return std::nullopt;
    Atom type = None;
    auto text = take_property(d, w, into, type);
    if (!text) return std::nullopt;
    if (type == incr) {
        // A large text comes in pieces, each announced by a new value of the
        // property; an empty piece ends it.
        text->clear();
        while (true) {
            const bool piece = wait_for_event(d, deadline, [&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == w && e.xproperty.atom == into &&
                       e.xproperty.state == PropertyNewValue;
            });
            if (!piece) return std::nullopt;
            auto more = take_property(d, w, into, type);
            if (!more) return std::nullopt;
            if (more->empty()) break;
            *text += *more;
        }
    }
    if (text->empty()) return std::nullopt;
    return text;
}

}  // namespace gui
