// Handlers for now playing and the player.
// Not built yet: each arm changes nothing until its feature arrives.

#include "app/handlers.hpp"

Task on(App&, msg::MediaKey&) { return {}; }
Task on(App&, msg::RefreshMedia&) { return {}; }
Task on(App&, msg::MediaLoaded&) { return {}; }
Task on(App&, msg::TogglePlayerCollapsed&) { return {}; }
Task on(App&, msg::PlayerRefreshed&) { return {}; }
Task on(App&, msg::CoverArtLoaded&) { return {}; }
Task on(App&, msg::SetPlayerSkin&) { return {}; }
Task on(App&, msg::MediaKeyAlt&) { return {}; }
Task on(App&, msg::OpenMediaLink&) { return {}; }
