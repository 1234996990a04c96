#pragma once
// The phone jobs that the tick and the phone-link handlers share.

#include <string>
#include <vector>

#include "app/task.hpp"
#include "link/pair.hpp"

// Pauses the screen stream and boots the phone-side service on a job; the
// result arrives as DeviceAdopted with the serial.
Task boot_task(const std::string& serial);

// One pairing run over the kept tickets on a job; the outcome arrives as
// PairingOutcome with the pairing epoch of now. An address is kept only when
// adb lists it online; otherwise the outcome says why it was not adopted.
Task pairing_task(std::vector<pair::PairingTicket> tickets);

// The microphone meter's step for one tick from the newest peak sample
// (0..32768): the level follows quickly up and slowly down, the peak hold
// falls by a fixed step.
void step_mic_meter(float& level, float& peak, uint32_t sample_peak);
