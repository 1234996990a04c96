// Handlers for quitting: the window's close button and the confirmed quit.

#include <thread>

#include "app/handlers.hpp"
#include "app/lifecycle.hpp"

Task on(App& app, msg::CloseRequested&) {
    std::thread(close_shutdown, app.serial).detach();
    std::thread(close_deadline).detach();
    return Task::exit();
}

namespace {

// The phone session and the bridges end here, on the GUI thread; the process
// ends right after, so nothing else waits. A phone that stopped answering
// holds it 2 s.
[[noreturn]] void quit(const App& app) {
    wind_down_within(app.serial, SHUTDOWN_BOUND);
    end_process(0);
}

}  // namespace

Task on(App& app, msg::QuitConfirmed&) { quit(app); }
Task on(App& app, msg::QuitConfirmedAlt&) { quit(app); }
