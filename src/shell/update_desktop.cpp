// Handlers for the desktop, launcher, search and palette.
// Not built yet: each arm changes nothing until its feature arrives.

#include "app/handlers.hpp"

Task on(App&, msg::OpenAppMenu&) { return {}; }
Task on(App&, msg::CloseAppMenu&) { return {}; }
Task on(App&, msg::ShortcutsLoaded&) { return {}; }
Task on(App&, msg::LaunchShortcut&) { return {}; }
Task on(App&, msg::AppActionDone&) { return {}; }
Task on(App&, msg::OpenAppInfo&) { return {}; }
Task on(App&, msg::AppMenuAction&) { return {}; }
Task on(App&, msg::TogglePowerMenu&) { return {}; }
Task on(App&, msg::AppsLoaded&) { return {}; }
Task on(App&, msg::OpenPalette&) { return {}; }
Task on(App&, msg::PaletteQuery&) { return {}; }
Task on(App&, msg::PaletteMove&) { return {}; }
Task on(App&, msg::PaletteRun&) { return {}; }
Task on(App&, msg::PaletteRunAt&) { return {}; }
Task on(App&, msg::ToggleLauncher&) { return {}; }
Task on(App&, msg::OpenSearch&) { return {}; }
Task on(App&, msg::SearchChanged&) { return {}; }
Task on(App&, msg::SearchMove&) { return {}; }
Task on(App&, msg::SearchActivate&) { return {}; }
Task on(App&, msg::LauncherQuery&) { return {}; }
