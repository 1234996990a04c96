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
#include <utility>

#include "base/net.hpp"
#include "base/result.hpp"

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

// Why listening on the port failed: taken by another program, or the
// system's own reason.
bool address_in_use(const std::string& error);
std::string listen_failure(uint16_t port, const std::string& error);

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
// thread raises when it has ended, and whatever else the kind of link keeps.
struct Nothing {};
template <class Stats, class Extra = Nothing>
struct Link {
    std::shared_ptr<Shared<Stats>> shared;
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
    Extra extra{};
};

// The one link of a kind that may run at a time, behind its lock: the
// camera, microphone and speaker each keep one.
template <class Stats, class Extra = Nothing>
class Slot {
public:
    using Entry = Link<Stats, Extra>;

    // Registers what `make` gives (a Result of an Entry) when no link is
    // registered; `make` runs under the lock, so two starts never both make a
    // link. The busy text when one was registered already (make is then not
    // called), make's failure when it failed.
    template <class Make>
    Result<void> start(Make&& make) {
        std::lock_guard g(lock_);
        if (active_) return fail(busy_);
        auto made = make();
        if (!made) return fail(made.error());
        active_ = std::move(*made);
        return {};
    }
    // Unregisters the link; nothing when none was registered.
    std::optional<Entry> take() {
        std::optional<Entry> link;
        std::lock_guard g(lock_);
        link.swap(active_);
        return link;
    }
    // Unregisters the link only when it is the one whose statistics these are
    // (a link that ends by itself must not take a newer one with it).
    std::optional<Entry> take_if(const std::shared_ptr<Shared<Stats>>& shared) {
        std::optional<Entry> link;
        std::lock_guard g(lock_);
        if (active_ && active_->shared == shared) link.swap(active_);
        return link;
    }
    bool running() {
        std::lock_guard g(lock_);
        return active_.has_value();
    }
    // The registered link's statistics and extra part, copied under the lock.
    std::optional<std::pair<std::shared_ptr<Shared<Stats>>, Extra>> current() {
        std::lock_guard g(lock_);
        if (!active_) return std::nullopt;
        return std::pair{active_->shared, active_->extra};
    }
    // A copy of the statistics; `idle` without a link.
    Stats stats(Stats idle = Stats{}) {
        auto link = current();
        if (!link) return idle;
        std::lock_guard g(link->first->lock);
        return link->first->stats;
    }
    // Takes the link away and parks its thread until it ends; false when
    // none was registered.
    template <class Before>
    bool stop(Before&& before) {
        auto link = take();
        if (!link) return false;
        before(*link);
        retire(std::move(link->thread), link->done);
        return true;
    }
    bool stop() {
        return stop([](Entry&) {});
    }

    explicit Slot(std::string busy) : busy_(std::move(busy)) {}

private:
    std::mutex lock_;
    std::optional<Entry> active_;
    std::string busy_;
};

// The thread of the link stopped last, while it winds down: it still holds
// the listening port, so a start right after a stop waits for it.
class Winding {
public:
    void track(std::shared_ptr<std::atomic<bool>> done);
    // Waits until the tracked thread has ended, at most `limit`; whether it
    // has.
    bool wait(std::chrono::milliseconds limit);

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
