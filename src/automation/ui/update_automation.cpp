// Handlers for the tasks tab, macros and focus mode.
// Not built yet: each arm changes nothing until its feature arrives.

#include "app/handlers.hpp"

Task on(App&, msg::ListTasks&) { return {}; }
Task on(App&, msg::TasksLoaded&) { return {}; }
Task on(App&, msg::HandoffTask&) { return {}; }
Task on(App&, msg::TaskHandedOff&) { return {}; }
Task on(App&, msg::HandbackTask&) { return {}; }
Task on(App&, msg::HandbackDone&) { return {}; }
Task on(App&, msg::StartRecording&) { return {}; }
Task on(App&, msg::RecordName&) { return {}; }
Task on(App&, msg::SaveRecording&) { return {}; }
Task on(App&, msg::ReplayMacro&) { return {}; }
Task on(App&, msg::ClearRecording&) { return {}; }
Task on(App&, msg::MacroSaved&) { return {}; }
Task on(App&, msg::ToggleFocus&) { return {}; }
Task on(App&, msg::FocusChanged&) { return {}; }
