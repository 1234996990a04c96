#pragma once
// The displays of the service and their H.264 streams: the session display on
// the video port, virtual display N on video port + 10 + N. Each display
// encodes only while a client is connected, with one encoder for all of its
// clients; every client starts at an IDR picture with SPS and PPS before it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace video {

struct Display {
    uint32_t id = 0;          // the service's number; 0 is the session display
    int32_t display_id = 0;   // the phone's display id
    std::string name;
    uint32_t width = 0, height = 0, dpi = 0;
    std::string package;      // empty for a blank display
};

// Opens the session display's listener; false with errno set when the port is taken.
bool open_main();

// A new virtual display with its own stream port; none when no number is free
// or the port cannot be opened (the reason in `error`).
std::optional<Display> create(const std::string& package, uint32_t width, uint32_t height, uint32_t dpi,
                              std::string& error);
bool close(uint32_t id);
std::optional<Display> by_display_id(int32_t display_id);
std::vector<Display> all();

struct Counters {
    uint64_t frames = 0, bytes = 0;
    uint32_t clients = 0;
    uint64_t last_frame_ms = 0, kbps = 0;
};
Counters counters();

// Forgets every virtual display (rewrites state/displays.tsv empty).
void shutdown();

}  // namespace video
