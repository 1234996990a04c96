// The size the X server gives the window, and where the pointer is in it:
// without a window manager a maximize request is never carried out, yet SDL
// counts the window as the screen's size at the screen's corner. Kept apart
// from the other GUI files for Xlib's macros.

#include <SDL.h>
#include <SDL_syswm.h>

#include <X11/Xlib.h>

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

bool x11_pointer(SDL_Window* window, int& x, int& y) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    ::Window root = 0, child = 0;
    int root_x = 0, root_y = 0;
    unsigned mask = 0;
    return XQueryPointer(info.info.x11.display, info.info.x11.window, &root, &child, &root_x, &root_y, &x, &y, &mask);
}

}  // namespace gui
