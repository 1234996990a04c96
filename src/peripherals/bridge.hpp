#pragma once
// The record framing shared by the camera, microphone and speaker links:
// a 4-byte big-endian length L counting the type byte and the payload, the
// type byte, then L - 1 payload bytes. Each link sets its own limit on L.
// Also the parking place for bridge threads that were told to stop.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "base/net.hpp"

namespace bridge {

struct Record {
    uint8_t type = 0;
    std::string payload;
};

// The bytes of one record.
std::string frame(uint8_t type, std::string_view payload);

// One record of at most `limit` bytes of L. Nothing on a read error, a
// time-out, the end of the stream, L = 0 or L above the limit.
std::optional<Record> read(net::Socket& socket, uint32_t limit);

// Sleeps up to `pause`, waking early when a stop is requested; false when
// a stop was requested.
bool pause(std::stop_token stop, std::chrono::milliseconds pause);

// Takes a thread whose stop was requested and keeps it until it ends, so
// that a stop never waits for a link to wind down. Threads still running
// at exit are joined then.
void retire(std::jthread thread, std::shared_ptr<std::atomic<bool>> done);

}  // namespace bridge
