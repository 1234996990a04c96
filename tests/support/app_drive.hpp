#pragma once
// Looking into what `App::update` returned without running it (how many
// jobs, which messages at once), and the texts of a view's element tree, for
// reading back what a page shows.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/app.hpp"
#include "app/task.hpp"
#include "gui/node.hpp"

namespace app_drive {

// What a task holds, read without running it (apptest::drain runs it).
inline size_t jobs_in(const Task& task) {
    size_t n = 0;
    for (const auto& item : task.items()) n += std::holds_alternative<Task::Job>(item);
    return n;
}

// The messages the task delivers at once (not those its jobs make).
inline std::vector<Message> messages_in(const Task& task) {
    std::vector<Message> out;
    for (const auto& item : task.items())
        if (auto* m = std::get_if<Message>(&item)) out.push_back(*m);
    return out;
}

// Runs the task's jobs and gives their messages without dispatching them.
inline std::vector<Message> job_results(Task task) {
    std::vector<Message> out;
    for (auto& item : task.items())
        if (auto* job = std::get_if<Task::Job>(&item)) out.push_back((*job)());
    return out;
}

// Every text element of the tree, in tree order.
inline void collect_texts(const gui::Element& e, std::vector<std::string>& out) {
    const gui::Node& n = e.node();
    if (n.kind == gui::Element::Kind::Text) out.push_back(n.content);
    for (const auto& child : n.children) collect_texts(child, out);
}
inline std::vector<std::string> texts(const gui::Element& e) {
    std::vector<std::string> out;
    collect_texts(e, out);
    return out;
}
inline bool shows(const gui::Element& e, std::string_view text) {
    for (const auto& t : texts(e))
        if (t == text) return true;
    return false;
}
// The first element with the key.
inline const gui::Node* find_key(const gui::Element& e, std::string_view key) {
    const gui::Node& n = e.node();
    if (n.key == key) return &n;
    for (const auto& child : n.children)
        if (auto* found = find_key(child, key)) return found;
    return nullptr;
}

}  // namespace app_drive
