// Handlers for clipboard sync, its history and SMS codes.
// Not built yet: each arm changes nothing until its feature arrives.

#include "app/handlers.hpp"

Task on(App& app, msg::ToggleNoticeCentre&) {
    app.power_menu_open = false;
    if (app.panel_tab) {
        app.panel_tab.reset();
        return {};
    }
    app.panel_tab = 0;
    app.panel_flag = false;
    app.notice_at = Clock::now() - Seconds(30);
    return app.refresh_panel();
}

Task on(App&, msg::ReadSmsCode&) { return {}; }
Task on(App&, msg::CodeReady&) { return {}; }
Task on(App&, msg::FillCode&) { return {}; }
Task on(App&, msg::CopyToPc&) { return {}; }
Task on(App&, msg::PollClipboards&) { return {}; }
Task on(App&, msg::ClipTick&) { return {}; }
Task on(App&, msg::ClipChanged&) { return {}; }
Task on(App&, msg::ToggleClipSync&) { return {}; }
Task on(App&, msg::ReadPcClipboard&) { return {}; }
Task on(App&, msg::ClipPcRead&) { return {}; }
Task on(App&, msg::SendPcClipboard&) { return {}; }
Task on(App&, msg::WritePhoneClip&) { return {}; }
Task on(App&, msg::PhoneClipWritten&) { return {}; }
Task on(App&, msg::CopyPhoneClip&) { return {}; }
Task on(App&, msg::ClipLogCopy&) { return {}; }
Task on(App&, msg::ClipLogToPhone&) { return {}; }
Task on(App&, msg::ClipPin&) { return {}; }
Task on(App&, msg::ClipLogAction&) { return {}; }
