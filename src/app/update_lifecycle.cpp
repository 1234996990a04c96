// Handlers for quitting.
// Not built yet: each arm changes nothing until its feature arrives.

#include "app/handlers.hpp"

Task on(App&, msg::CloseRequested&) { return {}; }
Task on(App&, msg::QuitConfirmed&) { return {}; }
Task on(App&, msg::QuitConfirmedAlt&) { return {}; }
