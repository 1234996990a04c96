// Handlers for the phone link.
// Not built yet: each arm changes nothing until its feature arrives.

#include "app/handlers.hpp"

Task on(App&, msg::NewPairingQr&) { return {}; }
Task on(App&, msg::PairingReady&) { return {}; }
Task on(App&, msg::PairingOutcome&) { return {}; }
Task on(App&, msg::DeviceAdopted&) { return {}; }
Task on(App&, msg::Scanned&) { return {}; }
Task on(App&, msg::AttachDevice&) { return {}; }
Task on(App&, msg::HintsReady&) { return {}; }
Task on(App&, msg::ForgetDevice&) { return {}; }
Task on(App&, msg::AdoptDevice&) { return {}; }
Task on(App&, msg::RestartPhoneService&) { return {}; }

void App::leave_device() { serial.clear(); }
