// Reading the clipboard away from the window's thread. Asking the owner of
// the X selection for its text is an exchange with another program through
// the X server; on a busy machine it takes up to half a second, so it runs
// on a worker over a connection of its own. Kept apart from the other GUI
// files for Xlib's macros.

#include "gui/window.hpp"

#include <malloc.h>
#include <poll.h>

#include <SDL_syswm.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <mutex>

namespace gui {

std::optional<ClipboardAsk> Window::x11_clipboard_ask() const {
    if (!window_ || fbo_) return std::nullopt;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window_, &info) || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
    const char* name = XDisplayString(info.info.x11.display);
    if (!name || !*name) return std::nullopt;
    ClipboardAsk ask;
    ask.display = name;
    const auto* p = reinterpret_cast<_XPrivDisplay>(info.info.x11.display);
    ask.own_base = p->private3;
    ask.own_mask = p->private4;
    return ask;
}

namespace {

using Clock = std::chrono::steady_clock;

// Waits for an event on the connection that `wanted` accepts, until the
// deadline; an owner that keeps sending events does not hold it longer.
bool wait_for_event(Display* d, Clock::time_point deadline, const std::function<bool(const XEvent&)>& wanted) {
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        if (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (wanted(e)) return true;
            continue;
        }
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        if (::poll(&p, 1, int(left)) < 0 && errno != EINTR) return false;
    }
}

// A text larger than this is kept in memory of its own: glibc maps every
// request above its largest threshold (32 MiB) apart and gives it back to
// the system when it is freed, where a smaller one would stay with the heap
// of the worker thread that read it.
constexpr std::size_t APART = (std::size_t(32) << 20) + 1;
constexpr std::size_t LARGE = std::size_t(1) << 20;
// One request fetches at most this many 32-bit units (256 KB).
constexpr long SLICE = 64 * 1024;

// Appends the property's bytes to `into` and deletes it (which lets an owner
// that sends in pieces send the next one); false when it cannot be read or
// holds more than `room` bytes. Its size is asked first: a larger value is
// never fetched (it goes with the asking window); a smaller one comes in
// slices, so no buffer as large as the text is made besides `into`.
bool take_property(Display* d, ::Window w, Atom property, Atom& type, int& format, std::size_t room,
                   std::string& into) {
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, property, 0, 0, False, AnyPropertyType, &type, &format, &items, &after, &data) !=
        Success)
        return false;
    if (data) XFree(data);
    if (after > room) return false;
    const std::size_t whole = after, start = into.size();
    if (whole > LARGE && into.capacity() < start + whole) into.reserve(std::max(start + whole, APART));
    for (long offset = 0;; offset += SLICE) {
        data = nullptr;
        if (XGetWindowProperty(d, w, property, offset, SLICE, False, AnyPropertyType, &type, &format, &items, &after,
                               &data) != Success)
            return false;
        struct Free {
            unsigned char* data;
            ~Free() {
                if (data) XFree(data);
            }
        } free_data{data};
        // Xlib hands 32-bit items over as longs.
        const std::size_t unit = format == 32 ? sizeof(long) : std::size_t(format / 8);
        if (data && items > 0) into.append(reinterpret_cast<const char*>(data), items * unit);
        // An owner that made the value larger meanwhile gets no more room.
        if (into.size() - start > room) return false;
        if (after == 0) break;
    }
    XDeleteProperty(d, w, property);
    return true;
}

std::optional<std::string> read_clipboard(const ClipboardAsk& ask, Clock::time_point deadline);

// One read at a time: an owner that answers slowly or with huge texts
// never has several reads, each with its own buffers, under way at once.
std::timed_mutex READING;

}  // namespace

std::optional<std::string> x11_clipboard_text(const ClipboardAsk& ask) {
    const auto deadline = Clock::now() + ask.limit;
    std::unique_lock one(READING, std::defer_lock);
    if (!one.try_lock_until(deadline)) return std::nullopt;
    auto text = read_clipboard(ask, deadline);
    // A large text leaves its pages with the allocator; they go back to
    // the system now rather than stay with the process.
    ::malloc_trim(0);
    return text;
}

namespace {

std::optional<std::string> read_clipboard(const ClipboardAsk& ask, Clock::time_point deadline) {
    Display* d = XOpenDisplay(ask.display.c_str());
    if (!d) return std::nullopt;
    struct Close {
        Display* d;
        ~Close() { XCloseDisplay(d); }
    } close{d};
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False), utf8 = XInternAtom(d, "UTF8_STRING", False),
               incr = XInternAtom(d, "INCR", False), into = XInternAtom(d, "VORN_CLIPBOARD", False);
    const ::Window owner = XGetSelectionOwner(d, clipboard);
    if (owner == None) return std::nullopt;
    if (ask.own_mask && (owner & ~ask.own_mask) == ask.own_base) return ask.held;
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
    int format = 0;
    std::string text;
    if (!take_property(d, w, into, type, format, ask.most, text)) return std::nullopt;
    if (type == incr) {
        // A large text comes in pieces, each announced by a new value of the
        // property; an empty piece ends it. The owner names a lower bound of
        // the whole first.
        unsigned long announced = 0;
        if (text.size() >= sizeof announced) std::memcpy(&announced, text.data(), sizeof announced);
        if (announced > ask.most) return std::nullopt;
        text = std::string();
        text.reserve(APART);
        while (true) {
            const bool piece = wait_for_event(d, deadline, [&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == w && e.xproperty.atom == into &&
                       e.xproperty.state == PropertyNewValue;
            });
            if (!piece) return std::nullopt;
            const std::size_t before = text.size();
            if (!take_property(d, w, into, type, format, ask.most - text.size(), text)) return std::nullopt;
            if (text.size() == before) break;
        }
    }
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

}  // namespace gui
