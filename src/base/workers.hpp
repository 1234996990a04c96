#pragma once
// Threads kept for the next job instead of made and ended per job. A job
// handed over runs on an idle thread, or on one a thread of the set's own
// starts, up to a bound; beyond it, jobs wait for a thread to come free.
// Handing over takes no lock and makes no thread, so the window's thread
// can do it without waiting on any worker. A thread stays bound to one
// malloc arena for the life of the process, so jobs that come and go (a
// window's pictures) leave no arenas behind them.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>

// A body that runs until it is asked to stop, on a thread of a `Workers`.
// Letting the handle go asks the body to stop and waits for it to end, as
// a joined thread would; `request_stop` alone never waits.
class Running {
public:
    Running() = default;
    Running(Running&& other) noexcept = default;
    Running& operator=(Running&& other) noexcept;
    ~Running() { end(); }

    void request_stop() { stop_.request_stop(); }
    bool ended() const { return !ended_ || ended_->load(); }
    // Asks the body to stop and waits until it has ended.
    void end();

private:
    friend class Workers;
    std::stop_source stop_{std::nostopstate};
    std::shared_ptr<std::atomic<bool>> ended_;
};

class Workers {
public:
    // `ahead` threads are started at once; `most` (at least 1) at most.
    explicit Workers(size_t most, size_t ahead = 0);
    // Never waits: the threads end as they come free (jobs not started yet
    // are dropped), keeping what they share alive themselves.
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    void run(std::function<void()> job);
    Running start(std::function<void(std::stop_token)> body);
    // Jobs handed over and not started yet, and jobs running.
    size_t queued() const;
    size_t running() const;
    // Threads there now.
    size_t threads() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};
