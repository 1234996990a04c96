#pragma once
// What the media tests add to apptest::drain: messages held back by a
// filter, to be handed in later (a stale answer, say) or dropped, and the
// texts and pictures of an element tree.

#include <functional>
#include <vector>

#include "app/app.hpp"
#include "app/task.hpp"
#include "gui/element.hpp"
#include "gui/node.hpp"
#include "gui/testing.hpp"
#include "support/app_tasks.hpp"

namespace app_test {

struct Runner {
    App& app;
    // Messages the filter kept out, in arrival order.
    std::vector<Message> held;
    // True: hand the message in now; false: keep it in `held`.
    std::function<bool(const Message&)> pass = [](const Message&) { return true; };
    int window_requests = 0;

    void run(Task task) {
        auto out = apptest::drain(app, std::move(task), [this](const Message& m) {
            if (pass(m)) return true;
            held.push_back(m);
            return false;
        });
        window_requests += int(out.requests.size());
    }
    void deliver(Message m) {
        if (!pass(m)) {
            held.push_back(std::move(m));
            return;
        }
        run(app.update(m));
    }
    template <class M>
    void send(M m) {
        deliver(Message(std::move(m)));
    }
};

// Every text of an element tree, depth first.
inline void texts_of(const gui::Element& e, std::vector<std::string>& out) {
    const auto& n = e.node();
    if (e.kind() == gui::Element::Kind::Text) out.push_back(n.content);
    for (const auto& c : n.children) texts_of(c, out);
}
inline std::vector<std::string> texts_of(const gui::Element& e) {
    std::vector<std::string> out;
    texts_of(e, out);
    return out;
}

// Every image handle of an element tree, depth first.
inline void images_of(const gui::Element& e, std::vector<gui::ImageHandle>& out) {
    if (e.kind() == gui::Element::Kind::Image) out.push_back(e.node().image);
    for (const auto& c : e.node().children) images_of(c, out);
}
inline std::vector<gui::ImageHandle> images_of(const gui::Element& e) {
    std::vector<gui::ImageHandle> out;
    images_of(e, out);
    return out;
}

// Every button of a tree laid out in `size` as a frame lays it out (no
// scrolling), with its centre on the screen and its first child's text.
struct ButtonAt {
    gui::Point centre;
    std::string label;
};
inline void buttons_of(const gui::Element& e, gui::Point origin, std::vector<ButtonAt>& out) {
    const auto& n = e.node();
    const gui::Point at{origin.x + n.rect.x, origin.y + n.rect.y};
    if (e.kind() == gui::Element::Kind::Button)
        out.push_back({{at.x + n.rect.width / 2, at.y + n.rect.height / 2},
                       n.children.empty() ? std::string() : n.children[0].node().content});
    for (const auto& c : n.children) buttons_of(c, at, out);
}
inline std::vector<ButtonAt> buttons_of(const gui::Element& tree, gui::Size size) {
    gui::testing::measure(tree, size);
    std::vector<ButtonAt> out;
    buttons_of(tree, {0, 0}, out);
    return out;
}

}  // namespace app_test
