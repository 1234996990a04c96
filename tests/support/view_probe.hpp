#pragma once
// Looking into a view's element tree after a headless frame: the texts it
// shows and where the widget carrying a given message was placed, so tests
// (and the real-window tests' clicks) need no hand-kept coordinates.

#include <any>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/message.hpp"
#include "gui/node.hpp"
#include "gui/testing.hpp"

namespace view_probe {

inline void walk(const gui::Node& node, const std::function<void(const gui::Node&)>& f) {
    f(node);
    for (const auto& child : node.children) walk(child.node(), f);
}

// Every text of the tree, in drawing order.
inline std::vector<std::string> texts(const gui::Element& root) {
    std::vector<std::string> out;
    walk(root.node(), [&](const gui::Node& n) {
        if (n.kind == gui::Element::Kind::Text) out.push_back(n.content);
    });
    return out;
}

inline bool shows(const gui::Element& root, const std::string& text) {
    for (const auto& t : texts(root))
        if (t == text) return true;
    return false;
}

// The application message a widget sends when pressed (buttons) or released on
// (mouse areas).
inline const Message* message_of(const gui::Node& n) {
    const std::optional<gui::Message>& m = n.kind == gui::Element::Kind::Button ? n.on_press : n.on_release;
    return m ? std::any_cast<Message>(&*m) : nullptr;
}

// The window rectangle of the first widget whose message satisfies `pick`;
// the tree must have been through a frame.
inline std::optional<gui::Rect> rect_of(const gui::Element& root, const std::function<bool(const Message&)>& pick) {
    std::optional<gui::Rect> found;
    walk(root.node(), [&](const gui::Node& n) {
        if (found) return;
        if (const Message* m = message_of(n); m && pick(*m)) found = n.screen;
    });
    return found;
}

// The window rectangle of the first text node showing exactly this text.
inline std::optional<gui::Rect> text_rect(const gui::Element& root, const std::string& text) {
    std::optional<gui::Rect> found;
    walk(root.node(), [&](const gui::Node& n) {
        if (!found && n.kind == gui::Element::Kind::Text && n.content == text) found = n.screen;
    });
    return found;
}

// A picker of messages of one kind, optionally narrowed.
template <class M>
std::function<bool(const Message&)> sends(std::function<bool(const M&)> pick = [](const M&) { return true; }) {
    return [pick](const Message& m) {
        const M* one = msg::get_if<M>(&m);
        return one && pick(*one);
    };
}

inline gui::Point centre(const gui::Rect& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }

// A view rendered headless at a window size, keeping the last tree built.
class Probe {
public:
    Probe(std::function<gui::Element()> view, gui::Size size)
        : view_(std::move(view)), headless_([this] { return last_ = view_(); }, size) {
        headless_.frame();
    }
    const gui::Element& tree() const { return last_; }
    gui::testing::Headless& headless() { return headless_; }
    // The application messages a click at the point sent.
    std::vector<Message> click(gui::Point p) {
        std::vector<Message> out;
        for (auto& m : headless_.click(p))
            if (auto* one = std::any_cast<Message>(&m)) out.push_back(*one);
        return out;
    }
    std::vector<Message> click_on(const std::function<bool(const Message&)>& pick) {
        auto r = rect_of(last_, pick);
        if (!r) return {};
        return click(centre(*r));
    }

private:
    std::function<gui::Element()> view_;
    gui::Element last_;
    gui::testing::Headless headless_;
};

}  // namespace view_probe
