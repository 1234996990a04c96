#pragma once
// Meeting mode: the phone camera as the system camera, the phone microphone
// as VornMic and the phone loudspeaker, brought up together and taken down
// together. Starting undoes what it started when a later step fails.

#include <string>

#include "base/result.hpp"

namespace meet {

// Blocking (adb, the sound server): run it on a job or the command line.
Result<std::string> meet_start(const std::string& serial);
// Takes the three bridges down and stops the camera on the phone (blocking).
void meet_stop(const std::string& serial);
// The quick half of meet_stop for the GUI thread: every bridge unregistered
// and told to end. Which ones were running.
struct Stopped {
    bool speaker = false, microphone = false, camera = false;
};
Stopped stop_begin();
// The rest, on a job: the devices removed and the phone's camera stopped.
void finish_stop(const std::string& serial, Stopped stopped);

}  // namespace meet
