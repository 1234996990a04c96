#pragma once
// Runs what `App::update` asked for, on the test's own thread: messages are
// handled at once, jobs run to their end and their messages are handled,
// until nothing is left. Window requests are collected for the test to read.

#include <functional>
#include <vector>

#include "app/app.hpp"
#include "app/task.hpp"

namespace apptest {

struct Drained {
    std::vector<WindowRequest> requests;
    std::vector<Message> delivered;  // every message handled, in order
};

// `keep` decides which messages are handled (default: all).
inline void drain_into(App& app, Task task, Drained& out, const std::function<bool(const Message&)>& keep, int depth) {
    if (depth > 32) return;
    for (auto& item : task.items()) {
        if (auto* request = std::get_if<WindowRequest>(&item)) {
            out.requests.push_back(*request);
            continue;
        }
        Message m = std::holds_alternative<Message>(item) ? std::get<Message>(item) : std::get<Task::Job>(item)();
        if (keep && !keep(m)) continue;
        out.delivered.push_back(m);
        drain_into(app, app.update(m), out, keep, depth + 1);
    }
}

inline Drained drain(App& app, Task task, std::function<bool(const Message&)> keep = {}) {
    Drained out;
    drain_into(app, std::move(task), out, keep, 0);
    return out;
}

// Handles one message and everything it leads to.
template <class M>
Drained send(App& app, M m, std::function<bool(const Message&)> keep = {}) {
    Message message = std::move(m);
    Drained out;
    out.delivered.push_back(message);
    drain_into(app, app.update(message), out, keep, 0);
    return out;
}

template <class M>
bool delivered(const Drained& d) {
    for (const auto& m : d.delivered)
        if (msg::holds<M>(m)) return true;
    return false;
}

}  // namespace apptest
