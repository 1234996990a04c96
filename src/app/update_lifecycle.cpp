// Handlers for quitting: the window's close button and the confirmed quit.

#include "app/handlers.hpp"
#include "app/lifecycle.hpp"

namespace {

// Every way out from the window ends alike: the window goes at once, and the
// phone session and the bridges wind down on threads of their own within
// their bound, which the process waits for after the window is gone (a phone
// that stopped answering must not leave a frozen window on screen).
Task close_and_wind_down(const App& app) {
    start_way_out(app.serial);
    return Task::exit();
}

}  // namespace

Task on(App& app, msg::CloseRequested&) { return close_and_wind_down(app); }
Task on(App& app, msg::QuitConfirmed&) { return close_and_wind_down(app); }
Task on(App& app, msg::QuitConfirmedAlt&) { return close_and_wind_down(app); }
