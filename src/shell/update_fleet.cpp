// Handlers for the batch jobs over several phones.
// Not built yet: each arm changes nothing until its feature arrives.

#include "app/handlers.hpp"

Task on(App&, msg::ToggleFleetPanel&) { return {}; }
Task on(App&, msg::FleetSelect&) { return {}; }
Task on(App&, msg::FleetApk&) { return {}; }
Task on(App&, msg::FleetEnqueue&) { return {}; }
Task on(App&, msg::FleetNext&) { return {}; }
Task on(App&, msg::FleetJobDone&) { return {}; }
Task on(App&, msg::FleetClearFinished&) { return {}; }
