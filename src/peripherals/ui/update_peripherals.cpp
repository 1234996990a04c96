// Handlers for the camera, microphone and speaker.
// Not built yet: each arm changes nothing until its feature arrives.

#include "app/handlers.hpp"

Task on(App&, msg::ToggleSpeaker&) { return {}; }
Task on(App&, msg::CamReady&) { return {}; }
Task on(App&, msg::ProbeCam&) { return {}; }
Task on(App&, msg::CamProbed&) { return {}; }
Task on(App&, msg::CamNamed&) { return {}; }
Task on(App&, msg::InstallMicDevice&) { return {}; }
Task on(App&, msg::MicDeviceInstalled&) { return {}; }
Task on(App&, msg::MicDeviceState&) { return {}; }
Task on(App&, msg::ReadPhoneVolume&) { return {}; }
Task on(App&, msg::PhoneVolumeLoaded&) { return {}; }
Task on(App&, msg::SetPhoneVolume&) { return {}; }
Task on(App&, msg::SetPcVolume&) { return {}; }
Task on(App&, msg::ToggleCamera&) { return {}; }
Task on(App&, msg::CamStarted&) { return {}; }
Task on(App&, msg::ToggleMeeting&) { return {}; }
Task on(App&, msg::MeetStarted&) { return {}; }
Task on(App&, msg::DeployCam&) { return {}; }
Task on(App&, msg::CamDeployed&) { return {}; }
Task on(App&, msg::ToggleMic&) { return {}; }
Task on(App&, msg::MicStarted&) { return {}; }
Task on(App&, msg::WatchDir&) { return {}; }
Task on(App&, msg::ToggleWatch&) { return {}; }
Task on(App&, msg::WatchStarted&) { return {}; }
