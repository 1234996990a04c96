#pragma once
// The phone jobs that the tick and the phone-link handlers share.

#include <string>

#include "app/task.hpp"

// Pauses the screen stream and boots the phone-side service on a job; the
// result arrives as DeviceAdopted with the serial.
Task boot_task(const std::string& serial);

// The microphone meter's step for one tick from the newest peak sample
// (0..32768): the level follows quickly up and slowly down, the peak hold
// falls by a fixed step.
void step_mic_meter(float& level, float& peak, uint32_t sample_peak);
