#include "app/runtime.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>

#include "gui/theme.hpp"
#include "gui/window.hpp"

namespace {

std::atomic<bool> STOP_SIGNALLED{false};

void on_stop_signal(int) { STOP_SIGNALLED.store(true, std::memory_order_relaxed); }

constexpr auto TICK = std::chrono::milliseconds(33);

class Control : public DesktopControl {
public:
    explicit Control(gui::Window& w) : window(w) {}
    gui::Ui& ui() override { return window.ui(); }
    void exit() override { done = true; }
    void set_fullscreen(bool on) override { window.set_fullscreen(on); }
    void maximize() override { window.maximize(); }
    bool maximized() const override { return window.maximized(); }

    gui::Window& window;
    bool done = false;
};

}  // namespace

int run_program(const DesktopOptions& options, DesktopProgram program) {
    CURRENT_PALETTE.store(options.theme, std::memory_order_relaxed);
    // Our own handler only sets a flag the loop reads; SDL's would turn the
    // signal into a quit event the application cannot tell from others.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (program.stop_on_signals) {
        struct sigaction sa {};
        sa.sa_handler = on_stop_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
    }

    gui::WindowOptions wo;
    wo.title = WINDOW_TITLE;
    wo.width = static_cast<int>(options.width);
    wo.height = static_cast<int>(options.height);
    wo.maximized = options.start_maximized;
    auto opened = gui::Window::open(wo);
    if (!opened) {
        std::fprintf(stderr, "Error: %s\n", opened.error().c_str());
        return 1;
    }
    gui::Window& window = **opened;
    Control control(window);
    Uint32 window_id = SDL_GetWindowID(window.sdl());

    auto handle = [&](const SDL_Event& e) {
        window.process(e);
        bool close = e.type == SDL_QUIT ||
                     (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE && e.window.windowID == window_id);
        if (close) {
            if (program.close_requested) program.close_requested(control);
            else control.done = true;
        }
        if (program.event) program.event(e, control);
    };

    auto next_tick = std::chrono::steady_clock::now() + TICK;
    while (!control.done && !STOP_SIGNALLED.load(std::memory_order_relaxed)) {
        auto now = std::chrono::steady_clock::now();
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - now).count();
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, static_cast<int>(std::max<long long>(wait, 1)))) {
            handle(e);
            while (SDL_PollEvent(&e)) handle(e);
        }
        now = std::chrono::steady_clock::now();
        if (now >= next_tick) {
            if (program.tick) program.tick(control);
            next_tick += TICK;
            if (next_tick < now) next_tick = now + TICK;  // fell behind: do not tick in a burst
        }
        if (control.done || STOP_SIGNALLED.load(std::memory_order_relaxed)) break;

        window.begin_frame();
        std::vector<gui::Message> messages;
        if (program.view) messages = window.ui().frame(program.view());
        window.end_frame(current_palette().backdrop_top);
        if (auto r = window.ui().active_input_rect()) {
            SDL_Rect area{static_cast<int>(r->x), static_cast<int>(r->y), static_cast<int>(r->width),
                          static_cast<int>(r->height)};
            SDL_SetTextInputRect(&area);
        }
        if (program.update)
            for (auto& m : messages) program.update(std::move(m), control);
    }
    return 0;
}

int run_desktop(const DesktopOptions& options) {
    DesktopProgram program;
    program.view = [] { return gui::wallpaper(); };
    return run_program(options, std::move(program));
}
