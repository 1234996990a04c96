// Handlers for the viewer and the media player.
// Not built yet: each arm changes nothing until its feature arrives.

#include "app/handlers.hpp"

Task on(App&, msg::OpenViewer&) { return {}; }
Task on(App&, msg::OpenSelected&) { return {}; }
Task on(App&, msg::ViewerLoaded&) { return {}; }
Task on(App&, msg::PlayVideo&) { return {}; }
Task on(App&, msg::VideoPrepared&) { return {}; }
Task on(App&, msg::VideoToggle&) { return {}; }
Task on(App&, msg::CloseViewer&) { return {}; }
Task on(App&, msg::ViewerPageReady&) { return {}; }
Task on(App&, msg::ViewerCommand&) { return {}; }
