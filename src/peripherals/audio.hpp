#pragma once
// The computer's sound played on the phone: the speaker link (PCM 48 kHz
// stereo s16 in 20 ms bridge records) and its bridge.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace audio {

// A speaker bridge exists.
bool running();
// The port and token of the bridge while it listens for the app.
std::optional<std::pair<uint16_t, std::string>> app_endpoint();

}  // namespace audio
