// Handlers for pointer, keys and text.
// Not built yet: each arm changes nothing until its feature arrives.

#include "app/handlers.hpp"

Task on(App&, msg::PointerMoved&) { return {}; }
Task on(App&, msg::PointerPressed&) { return {}; }
Task on(App&, msg::PointerReleased&) { return {}; }
Task on(App&, msg::RightButton&) { return {}; }
Task on(App&, msg::MiddleButton&) { return {}; }
Task on(App&, msg::SideButton&) { return {}; }
Task on(App&, msg::Wheel&) { return {}; }
Task on(App&, msg::TypedText&) { return {}; }
Task on(App&, msg::ImeCommit&) { return {}; }
Task on(App&, msg::ImePreedit&) { return {}; }
Task on(App&, msg::ImeFlush&) { return {}; }
Task on(App&, msg::KeyPressed&) { return {}; }
Task on(App&, msg::KeyChord&) { return {}; }
