#pragma once
// The desktop runtime: the main window and its event loop. Each turn waits
// for window events up to the next 33 ms tick, feeds them to ImGui, runs the
// view, renders, and hands the messages the view emitted to the update
// function. The window's close button and SIGTERM / SIGINT end the loop.

#include <SDL.h>

#include <cstddef>
#include <functional>

#include "gui/element.hpp"
#include "gui/ui.hpp"

inline constexpr const char* WINDOW_TITLE = "Orvane · Android Vorn";

struct DesktopOptions {
    float width = 1280;
    float height = 800;
    bool start_maximized = false;
    std::size_t theme = 0;  // stored into CURRENT_PALETTE before the window opens
};

class DesktopControl;

// What the application plugs into the loop; every hook may be left empty.
struct DesktopProgram {
    std::function<gui::Element()> view;
    std::function<void(gui::Message, DesktopControl&)> update;
    std::function<void(DesktopControl&)> tick;                       // every 33 ms
    std::function<void(const SDL_Event&, DesktopControl&)> event;    // after ImGui has seen it
    // The window's close button; the default ends the loop.
    std::function<void(DesktopControl&)> close_requested;
    // SIGTERM and SIGINT end the loop; off when the application installs a
    // handler of its own and ends the loop from its tick.
    bool stop_on_signals = true;
};

// What update and the hooks may ask of the running window.
class DesktopControl {
public:
    virtual ~DesktopControl() = default;
    virtual gui::Ui& ui() = 0;  // focus and scroll operations
    virtual void exit() = 0;    // end the loop after this turn
    virtual void set_fullscreen(bool on) = 0;
    virtual void maximize() = 0;
    virtual bool maximized() const = 0;
};

// Opens the window and runs `program` until the loop ends; 0 on a clean
// end, 1 when the window could not be opened.
int run_program(const DesktopOptions& options, DesktopProgram program);

// The desktop as it stands: the themed wallpaper.
int run_desktop(const DesktopOptions& options);
