#pragma once
// The phone panel's jobs that more than one handler starts.

#include <cstdint>
#include <string>

#include "app/task.hpp"

// Rewrites the monitor corner's line of the UI-state file, off the GUI thread.
Task save_dock(uint32_t corner);

// Loads the launcher's app list for the serial; one `AppsLoaded` with a copy
// of the serial.
Task apps_task(const std::string& serial);

// The guard sample job with what the tab reads after it; one `GuardSampled`.
Task guard_sample_task(const std::string& serial);
