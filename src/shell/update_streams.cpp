// Handlers for the screen streams and the standby page.
// Not built yet: each arm changes nothing until its feature arrives.

#include "app/handlers.hpp"

Task on(App&, msg::FrameReady&) { return {}; }
Task on(App&, msg::DisplayId&) { return {}; }
Task on(App&, msg::KeepScreenOn&) { return {}; }
Task on(App&, msg::ToggleStandby&) { return {}; }
Task on(App&, msg::StandbyOff&) { return {}; }
Task on(App&, msg::StandbyShown&) { return {}; }
Task on(App&, msg::StartMirrorTest&) { return {}; }
Task on(App&, msg::MirrorDone&) { return {}; }
