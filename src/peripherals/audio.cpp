#include "peripherals/audio.hpp"

#include <mutex>

namespace audio {

namespace {
std::mutex ENDPOINT_LOCK;
std::optional<std::pair<uint16_t, std::string>> APP_ENDPOINT;
}  // namespace

bool running() { return false; }

std::optional<std::pair<uint16_t, std::string>> app_endpoint() {
    std::lock_guard g(ENDPOINT_LOCK);
    return APP_ENDPOINT;
}

}  // namespace audio
