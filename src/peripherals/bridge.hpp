#pragma once
// The record framing shared by the camera, microphone and speaker links:
// a 4-byte big-endian length L counting the type byte and the payload, the
// type byte, then L - 1 payload bytes. Each link sets its own limit on L.
// Also the parking place for bridge threads that were told to stop.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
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

// A link's statistics behind their lock, shared by its thread and readers.
template <class Stats>
struct Shared {
    std::mutex lock;
    Stats stats;
    template <class F>
    void update(F&& f) {
        std::lock_guard g(lock);
        f(stats);
    }
    void status(std::string text) {
        update([&](Stats& s) { s.status = std::move(text); });
    }
};

// The registered link: its statistics and its thread, with the flag the
// thread raises when it has ended.
template <class Stats>
struct Link {
    std::shared_ptr<Shared<Stats>> shared;
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
};

// The thread of the link stopped last, while it winds down: it still holds
// the listening port, so a start right after a stop waits for it.
class Winding {
public:
    void track(std::shared_ptr<std::atomic<bool>> done);
    // Waits until the tracked thread has ended, at most `limit`.
    void wait(std::chrono::milliseconds limit);

private:
    std::mutex lock_;
    std::shared_ptr<std::atomic<bool>> done_;
};

// Device removals still under way after a stop: a new start waits for them,
// so a late removal never takes away the device the new link has just made.
class Removals {
public:
    void begin();
    void end();
    // Waits until none is under way, at most `limit`.
    void wait(std::chrono::milliseconds limit);

private:
    std::mutex lock_;
    std::condition_variable done_;
    int count_ = 0;
};

}  // namespace bridge
