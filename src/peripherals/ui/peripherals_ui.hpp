#pragma once
// What the peripherals tab shows, as pure functions of the bridges'
// statistics and the application state: the texts, numbers and flags of
// each card. The view only lays them out.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "peripherals/audio.hpp"
#include "peripherals/cam.hpp"
#include "peripherals/mic.hpp"

namespace peripherals_ui {

// A slider's float as the unsigned 8-bit payload: rounded half away from
// zero, then kept within 0..255.
uint8_t slider_byte(float value);
// (percent, steps) from the phone's (current, maximum); none when absent or
// the current step is negative.
std::optional<std::pair<uint8_t, uint8_t>> phone_volume_of(std::optional<std::pair<int32_t, int32_t>> reading);
// "{}:{:02}" of whole seconds.
std::string clock_text(uint64_t seconds);
// "{:.0} dB" of 20·log10(x / 32768); -90 for 0.
std::string db_text(uint32_t x);

struct Readout {
    std::string label, value;
    bool warning = false;
};

struct SpeakerCard {
    std::string subtitle;
    bool on = false;
    std::string button;
    uint32_t target = 0;
    float fill = 0;  // 0..100
    Readout buffer, underruns, played;
    std::string capture;
    bool capture_amber = false;
    std::string fill_text;
    std::string steps_text;  // "{} / {} 档"
    float phone_step = 100;   // the phone slider's step
};
SpeakerCard speaker_card(const audio::Stats& stats, bool running, bool live, uint32_t setting_target,
                         uint8_t phone_percent, uint8_t phone_steps);

struct MicCard {
    std::string subtitle;
    bool on = false;
    std::string button;
    bool present = false;
    std::string link_line;
    Readout level, peak, recorded;
};
MicCard mic_card(const mic::Stats& stats, bool running, bool present);

struct CameraCard {
    std::string subtitle;
    bool live = false;
    bool busy = false;  // a start is under way: the busy header
    std::string button;
    std::string device_path;
    std::optional<std::string> writer_line;
    Readout fps, frames, stream;
    std::optional<std::string> dummy_hint;
    std::optional<std::string> modprobe;  // the command offered for copying
};
CameraCard camera_card(const cam::Stats& stats, bool camera_on, bool watching, bool starting,
                       const std::optional<cam::Loopback>& loopback, bool device_exists, uint32_t setting_device,
                       const std::optional<std::string>& writer_note);

struct Header {
    std::string title, subtitle, button;
    bool on = false;
};
Header vorncam_card(uint8_t app_state);
Header meeting_card(bool active);
Header watch_card(bool watching, const std::string& folder);

}  // namespace peripherals_ui
