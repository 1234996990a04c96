#pragma once
// Drives `App::update` the way the desktop does, without a window: messages
// are handled one at a time on the test's thread, jobs run on a real
// blocking pool and their results wait in a queue until the test takes
// them, window requests (scroll, focus...) are kept for inspection. A test
// may hold back messages of its choice and let them go later.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "app/task.hpp"

namespace filestest {

template <class M>
bool is(const Message& m) {
    return msg::holds<M>(m);
}

class Driver {
public:
    explicit Driver(App& app)
        : app_(app), inbox_(std::make_shared<Inbox>()), pool_([inbox = inbox_](Message m) { inbox->push(std::move(m)); }) {}
    ~Driver() {
        // Jobs still running must not outlive what they work on.
        for (int i = 0; i < 3000 && pool_.pending() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // Handles the message and everything its task leads to at once; jobs go
    // to the pool.
    void send(Message m) {
        local_.push_back(std::move(m));
        drain_local();
    }
    void run(Task task) {
        take(std::move(task));
        drain_local();
    }

    // Handles job results as they come until `done()` holds; false when that
    // does not happen within the limit.
    template <class F>
    bool until(F done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        // Short waits: a job's pending count drops only after its message
        // arrived, so an empty inbox may already mean "done".
        while (!done()) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= end) return done();
            auto m = inbox_->pop_until(std::min(end, now + std::chrono::milliseconds(10)));
            if (!m) continue;
            local_.push_back(std::move(*m));
            drain_local();
        }
        return true;
    }
    // Until no job is pending and every result was handled.
    bool settle(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        return until([&] { return pool_.pending() == 0 && inbox_->empty(); }, limit);
    }

    // Messages for which this says true are kept aside, not handled.
    std::function<bool(const Message&)> hold;
    std::vector<Message> held;
    void release() {
        auto go = std::move(held);
        held.clear();
        for (auto& m : go) local_.push_back(std::move(m));
        hold = nullptr;
        drain_local();
    }

    std::vector<WindowRequest> requests;
    // The variant index of every message handled, in order.
    std::vector<size_t> handled;
    template <class M>
    size_t count() const {
        size_t n = 0;
        for (size_t i : handled) n += i == Message(M{}).index();
        return n;
    }

    size_t pending_jobs() const { return pool_.pending(); }

private:
    struct Inbox {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Message> queue;
        void push(Message m) {
            {
                std::lock_guard lock(mutex);
                queue.push_back(std::move(m));
            }
            wake.notify_all();
        }
        std::optional<Message> pop_until(std::chrono::steady_clock::time_point end) {
            std::unique_lock lock(mutex);
            if (!wake.wait_until(lock, end, [&] { return !queue.empty(); })) return std::nullopt;
            Message m = std::move(queue.front());
            queue.pop_front();
            return m;
        }
        bool empty() {
            std::lock_guard lock(mutex);
            return queue.empty();
        }
    };

    void take(Task task) {
        for (auto& item : task.items()) {
            if (auto* m = std::get_if<0>(&item)) local_.push_back(std::move(*m));
            else if (auto* job = std::get_if<1>(&item)) pool_.run(std::move(*job));
            else requests.push_back(std::move(std::get<2>(item)));
        }
    }
    void drain_local() {
        while (!local_.empty()) {
            Message m = std::move(local_.front());
            local_.pop_front();
            if (hold && hold(m)) {
                held.push_back(std::move(m));
                continue;
            }
            handled.push_back(m.index());
            take(app_.update(m));
        }
    }

    App& app_;
    std::shared_ptr<Inbox> inbox_;
    std::deque<Message> local_;
    Pool pool_;
};

}  // namespace filestest
