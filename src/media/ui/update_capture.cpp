// Handlers for screenshots, scans and web capture.
// Not built yet: each arm changes nothing until its feature arrives.

#include "app/handlers.hpp"

Task on(App&, msg::ScanQr&) { return {}; }
Task on(App&, msg::ScanFinished&) { return {}; }
Task on(App&, msg::DocShot&) { return {}; }
Task on(App&, msg::DocFinished&) { return {}; }
Task on(App&, msg::TakeShot&) { return {}; }
Task on(App&, msg::ShotDone&) { return {}; }
Task on(App&, msg::StartCapture&) { return {}; }
Task on(App&, msg::CaptureDone&) { return {}; }
