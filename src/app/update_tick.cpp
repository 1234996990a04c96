// Handlers for the periodic work.
// Not built yet: each arm changes nothing until its feature arrives.

#include "app/handlers.hpp"

Task on(App&, msg::Tick&) { return {}; }
