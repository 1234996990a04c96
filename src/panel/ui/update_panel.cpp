// Handlers for the phone panel and the monitor.
// Not built yet: each arm changes nothing until its feature arrives.

#include "app/handlers.hpp"

Task on(App&, msg::GuardSample&) { return {}; }
Task on(App&, msg::GuardSampled&) { return {}; }
Task on(App&, msg::GuardApply&) { return {}; }
Task on(App&, msg::GuardApplied&) { return {}; }
Task on(App&, msg::GuardRestore&) { return {}; }
Task on(App&, msg::GuardExport&) { return {}; }
Task on(App&, msg::AppsSignature&) { return {}; }
Task on(App&, msg::PerfSample&) { return {}; }
Task on(App&, msg::PerfPackageChanged&) { return {}; }
Task on(App&, msg::PerfGot&) { return {}; }
Task on(App&, msg::ToggleMonitor&) { return {}; }
Task on(App&, msg::MonitorSample&) { return {}; }
Task on(App&, msg::MonitorGot&) { return {}; }
// Until the panel's tab handler lands, choosing the peripherals tab (5) at
// least starts that tab's own jobs.
Task on(App& app, msg::RefreshPanel& m) { return m.tab == 5 ? app.peripherals_tab_opened() : Task{}; }
Task on(App&, msg::PanelLoaded&) { return {}; }
Task on(App&, msg::OpenNoticeApp&) { return {}; }
Task on(App&, msg::LoadInstalled&) { return {}; }
Task on(App&, msg::AdminLoaded&) { return {}; }
Task on(App&, msg::AdminAction&) { return {}; }
Task on(App&, msg::AdminResult&) { return {}; }
Task on(App&, msg::ReloadApps&) { return {}; }
Task on(App&, msg::ResetMonitorDock&) { return {}; }
