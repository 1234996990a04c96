// Handlers for the settings sheet and the update flow.
// Not built yet: each arm changes nothing until its feature arrives.

#include "app/handlers.hpp"

Task on(App&, msg::SettingToggle&) { return {}; }
Task on(App&, msg::SettingNudge&) { return {}; }
Task on(App&, msg::SettingChange&) { return {}; }
Task on(App&, msg::SettingsReset&) { return {}; }
Task on(App&, msg::CheckUpdate&) { return {}; }
Task on(App&, msg::UpdateChecked&) { return {}; }
Task on(App&, msg::DownloadUpdate&) { return {}; }
Task on(App&, msg::UpdateDownloaded&) { return {}; }
Task on(App&, msg::InstallUpdate&) { return {}; }
Task on(App&, msg::RevealUpdate&) { return {}; }
Task on(App&, msg::DismissUpdate&) { return {}; }
