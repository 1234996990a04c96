#pragma once
// What a handler asks to happen after it returns: nothing, a message to
// deliver next, a job on the blocking pool whose value comes back as one
// message, a request to the window (end the loop, window modes, clipboard,
// focus, scroll), or a batch of these. Jobs never see `App`: they get copies.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "app/message.hpp"
#include "base/result.hpp"

// The value a job gives when its body threw: the empty value of its type.
template <class R>
struct EmptyOf {
    static R make() { return R{}; }
};
template <class T>
struct EmptyOf<Result<T>> {
    static Result<T> make() { return fail(""); }
};

// A request only the window can carry out.
struct WindowRequest {
    enum class Kind { Exit, Fullscreen, Maximize, QueryMaximized, ReadClipboard, WriteClipboard, Focus, ScrollTo };
    Kind kind = Kind::Exit;
    bool on = false;                 // Fullscreen
    std::string text;                // WriteClipboard; the widget id of Focus and ScrollTo
    float y = 0;                     // ScrollTo
    // QueryMaximized and ReadClipboard answer through this; so does
    // Fullscreen (on), once the window fills its screen or the wait is over.
    std::function<Message(std::optional<std::string>, bool)> answer;
};

class Task {
public:
    using Job = std::function<Message()>;
    using Item = std::variant<Message, Job, WindowRequest>;

    Task() = default;

    static Task none() { return {}; }
    static Task message(Message m) {
        Task t;
        t.items_.emplace_back(std::in_place_index<0>, std::move(m));
        return t;
    }
    static Task batch(std::vector<Task> tasks) {
        Task t;
        for (auto& one : tasks)
            for (auto& item : one.items_) t.items_.push_back(std::move(item));
        return t;
    }
    // Runs `job` on the blocking pool and delivers `to_message(value)`. A job
    // that throws gives the empty value of its type; the message still comes.
    template <class F, class Map>
    static Task perform(F job, Map to_message) {
        using R = std::decay_t<std::invoke_result_t<F&>>;
        Task t;
        t.items_.emplace_back(std::in_place_index<1>,
                              Job([job = std::move(job), map = std::move(to_message)]() mutable -> Message {
                                  R value = EmptyOf<R>::make();
                                  try {
                                      value = job();
                                  } catch (...) {
                                  }
                                  return map(std::move(value));
                              }));
        return t;
    }
    static Task window(WindowRequest request) {
        Task t;
        t.items_.emplace_back(std::in_place_index<2>, std::move(request));
        return t;
    }
    static Task exit() { return window({WindowRequest::Kind::Exit}); }

    Task& and_then(Task other) {
        for (auto& item : other.items_) items_.push_back(std::move(item));
        return *this;
    }

    bool empty() const { return items_.empty(); }
    std::vector<Item>& items() { return items_; }
    const std::vector<Item>& items() const { return items_; }

private:
    std::vector<Item> items_;
};

// The blocking pool: a few workers start with it, more are started (on a
// thread of the pool's own) as jobs find none idle, up to a cap; they stay
// for the next job. `run` takes no lock and makes no thread. Results go to
// `deliver`, on the worker thread.
class Pool {
public:
    explicit Pool(std::function<void(Message)> deliver, size_t max_workers = 16);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    void run(Task::Job job);
    // Jobs queued or running.
    size_t pending() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};
