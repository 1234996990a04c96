#pragma once
// The control-line channel: "AUTH {}\n", one command line, one reply; and the
// status-screen pictures pushed after a "mirror" mode line.

#include <atomic>

namespace control {

// Opens the control listener and serves it on a thread of its own; false with
// errno set when the port is taken.
bool start(const std::atomic<bool>& stop);

}  // namespace control
