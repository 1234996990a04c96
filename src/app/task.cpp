#include "app/task.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

struct Pool::State {
    std::function<void(Message)> deliver;
    size_t max_workers = 16;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task::Job> queue;
    std::vector<std::thread> workers;
    size_t idle = 0;
    size_t running = 0;
    bool stopping = false;

    void work() {
        std::unique_lock lock(mutex);
        while (true) {
            ++idle;
            wake.wait(lock, [&] { return stopping || !queue.empty(); });
            --idle;
            if (queue.empty()) return;  // stopping with nothing left
            Task::Job job = std::move(queue.front());
            queue.pop_front();
            ++running;
            lock.unlock();
            std::optional<Message> out;
            try {
                out = job();
            } catch (...) {
                // perform() already turns a failed body into its empty value;
                // a throwing mapper loses only its own message.
            }
            if (out) deliver(std::move(*out));
            lock.lock();
            --running;
        }
    }
};

Pool::Pool(std::function<void(Message)> deliver, size_t max_workers) : state_(std::make_shared<State>()) {
    state_->deliver = std::move(deliver);
    state_->max_workers = max_workers == 0 ? 1 : max_workers;
}

Pool::~Pool() {
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        state_->queue.clear();
        workers.swap(state_->workers);
    }
    state_->wake.notify_all();
    // A job stuck on the phone must not hold the process at its end: the
    // workers keep the state alive through their own reference.
    for (auto& w : workers) w.detach();
}

void Pool::run(Task::Job job) {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->queue.push_back(std::move(job));
    if (state_->idle < state_->queue.size() && state_->workers.size() < state_->max_workers) {
        auto state = state_;
        state_->workers.emplace_back([state] { state->work(); });
    }
    state_->wake.notify_one();
}

size_t Pool::pending() const {
    std::lock_guard lock(state_->mutex);
    return state_->queue.size() + state_->running;
}
