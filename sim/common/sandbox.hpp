#pragma once
// The phone's view of the file system: a private mount namespace whose root
// shows the host's folders plus the phone's own /sdcard, /storage/emulated/0,
// /data/local/tmp and /system/bin.

#include <string>

#include "sim.hpp"

namespace sim {

// Moves the calling process into a fresh phone view; the working directory is
// kept when it exists there. Returns an error text, empty on success.
std::string enter_sandbox(const Phone& phone);

// Environment of the phone shell: /system/bin first on PATH and the markers
// the stubs and the teardown use.
void set_phone_env(const Phone& phone);

}  // namespace sim
