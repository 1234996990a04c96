#pragma once
// Drives `App::update` the way the desktop runtime does, without a window:
// a handler's messages go back through update, its jobs run on threads of
// their own and their results are delivered on the test's thread, and its
// window requests meet a stand-in window whose computer clipboard the test
// owns (a plain text, or any read/write pair such as a real X clipboard).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/app.hpp"
#include "app/task.hpp"

namespace apptest {

class Driver {
public:
    explicit Driver(App& app) : app_(app) {}
    ~Driver() {
        for (auto& t : threads_) t.join();
    }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // The computer clipboard of the stand-in window.
    std::optional<std::string> pc_clipboard;
    std::function<std::optional<std::string>()> read_pc = [this] { return pc_clipboard; };
    std::function<void(const std::string&)> write_pc = [this](const std::string& text) { pc_clipboard = text; };
    // Every window request, in order; the texts written to the computer clipboard.
    std::vector<WindowRequest::Kind> window_requests;
    std::vector<std::string> pc_writes;
    // Every message handled, in order (the first one included).
    std::vector<Message> handled;
    size_t jobs_started = 0;

    // Handles the message and runs its task; job results arrive through settle().
    void send(Message message) {
        handled.push_back(message);
        run(app_.update(message));
    }
    template <class M>
    void send(M m) {
        send(Message(std::move(m)));
    }

    // Delivers job results until no job is left, at most `limit` long; false
    // when jobs were still out at the end.
    bool settle(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            std::optional<Message> next;
            {
                std::unique_lock lock(mutex_);
                arrived_.wait_until(lock, deadline, [&] { return !results_.empty() || running_ == 0; });
                if (results_.empty()) return running_ == 0;
                next = std::move(results_.front());
                results_.pop_front();
            }
            send(std::move(*next));
        }
    }

    // Messages handled of one type.
    template <class M>
    std::vector<M> handled_of() const {
        std::vector<M> out;
        for (const auto& m : handled)
            if (const auto* one = msg::get_if<M>(&m)) out.push_back(*one);
        return out;
    }

private:
    void run(Task task) {
        for (auto& item : task.items()) {
            if (auto* message = std::get_if<Message>(&item)) {
                send(std::move(*message));
            } else if (auto* job = std::get_if<Task::Job>(&item)) {
                ++jobs_started;
                {
                    std::lock_guard lock(mutex_);
                    ++running_;
                }
                threads_.emplace_back([this, job = std::move(*job)]() mutable {
                    Message out = job();
                    std::lock_guard lock(mutex_);
                    results_.push_back(std::move(out));
                    --running_;
                    arrived_.notify_all();
                });
            } else {
                window(std::get<WindowRequest>(item));
            }
        }
    }

    void window(WindowRequest& request) {
        window_requests.push_back(request.kind);
        switch (request.kind) {
        case WindowRequest::Kind::ReadClipboard:
            if (request.answer) send(request.answer(read_pc(), false));
            break;
        case WindowRequest::Kind::WriteClipboard:
            pc_writes.push_back(request.text);
            write_pc(request.text);
            break;
        default:
            break;
        }
    }

    App& app_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Message> results_;
    size_t running_ = 0;
    std::vector<std::thread> threads_;
};

}  // namespace apptest
