// The size the X server gives the window: without a window manager a
// maximize request is never carried out, yet SDL counts the window as the
// screen's size. Kept apart from the other GUI files for Xlib's macros.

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

}  // namespace gui
