// Handlers for the desktop windows.
// Not built yet: each arm changes nothing until its feature arrives.

#include "app/handlers.hpp"

Task on(App&, msg::LaunchApp&) { return {}; }
Task on(App&, msg::AppScreenReady&) { return {}; }
Task on(App&, msg::RotateWindow&) { return {}; }
Task on(App&, msg::RestoreWorkspace&) { return {}; }
Task on(App&, msg::Restored&) { return {}; }
Task on(App&, msg::WindowRotated&) { return {}; }
Task on(App&, msg::CloseAppWindow&) { return {}; }
Task on(App&, msg::MinimizeWindow&) { return {}; }
Task on(App&, msg::ToggleMaximize&) { return {}; }
Task on(App&, msg::RaiseWindow&) { return {}; }
Task on(App&, msg::ToggleFilesWindow&) { return {}; }
Task on(App&, msg::CloseWindow&) { return {}; }
Task on(App&, msg::MainWindowResized&) { return {}; }
Task on(App&, msg::MaximizeSeen&) { return {}; }
Task on(App&, msg::ToggleFullscreen&) { return {}; }
