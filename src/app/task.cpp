#include "app/task.hpp"

#include <algorithm>

#include "base/workers.hpp"

namespace {

// Workers there before the first job: a window's first jobs never wait for
// a thread to be made.
constexpr size_t STARTED_AHEAD = 4;

}  // namespace

struct Pool::State {
    // Shared with the jobs, which may still be running after the pool's end.
    std::shared_ptr<const std::function<void(Message)>> deliver;
    Workers workers;
    State(std::function<void(Message)> d, size_t most)
        : deliver(std::make_shared<const std::function<void(Message)>>(std::move(d))),
          workers(most, std::min(STARTED_AHEAD, most)) {}
};

Pool::Pool(std::function<void(Message)> deliver, size_t max_workers)
    : state_(std::make_shared<State>(std::move(deliver), max_workers == 0 ? 1 : max_workers)) {}

// A job stuck on the phone must not hold the process at its end: the
// workers end as they come free.
Pool::~Pool() = default;

void Pool::run(Task::Job job) {
    state_->workers.run([job = std::move(job), deliver = state_->deliver]() mutable {
        std::optional<Message> out;
        try {
            out = job();
        } catch (...) {
            // perform() already turns a failed body into its empty value;
            // a throwing mapper loses only its own message.
        }
        if (out) (*deliver)(std::move(*out));
    });
}

size_t Pool::pending() const { return state_->workers.queued() + state_->workers.running(); }
