// Handlers for small state changes.
// Not built yet: each arm changes nothing until its feature arrives.

#include "app/handlers.hpp"

Task on(App&, msg::AppMenuOpen&) { return {}; }
Task on(App&, msg::ModifiersChanged&) { return {}; }
Task on(App&, msg::HidePlayer&) { return {}; }
Task on(App&, msg::PlayerHover&) { return {}; }
Task on(App&, msg::StatusText&) { return {}; }
Task on(App&, msg::ShowConfirm&) { return {}; }
Task on(App&, msg::PowerLeaveDevice&) { return {}; }
Task on(App&, msg::PowerQuit&) { return {}; }
Task on(App&, msg::CancelConfirm&) { return {}; }
Task on(App&, msg::OpenPhonePanel&) { return {}; }
Task on(App&, msg::OpenNoticeCentre&) { return {}; }
Task on(App&, msg::EscapePressed&) { return {}; }
Task on(App&, msg::ToggleOverview&) { return {}; }
Task on(App&, msg::CloseSearch&) { return {}; }
Task on(App&, msg::ClosePreview&) { return {}; }
Task on(App&, msg::ClipPagePrev&) { return {}; }
Task on(App&, msg::ClipPageNext&) { return {}; }
Task on(App&, msg::AdminSelect&) { return {}; }
Task on(App&, msg::OpenSettings&) { return {}; }
Task on(App&, msg::CloseSettings&) { return {}; }
Task on(App&, msg::SettingsTab&) { return {}; }
Task on(App&, msg::ShowChangelog&) { return {}; }
Task on(App&, msg::ShowGuide&) { return {}; }
Task on(App&, msg::ToggleWindowFullscreen&) { return {}; }
Task on(App&, msg::ExitFullscreen&) { return {}; }
Task on(App&, msg::ExitAppFullscreen&) { return {}; }
Task on(App&, msg::ViewerNext&) { return {}; }
Task on(App&, msg::ViewerPrev&) { return {}; }
