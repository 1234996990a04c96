#pragma once
// Reading an element tree in tests: its texts in document order, the
// buttons with their labels and messages, and searches by text.

#include <any>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/message.hpp"
#include "gui/node.hpp"

namespace elemtest {

inline void walk(const gui::Element& e, const std::function<void(const gui::Node&)>& visit) {
    visit(e.node());
    for (const auto& child : e.node().children) walk(child, visit);
}

// Every text in document order (icon glyphs included).
inline std::vector<std::string> texts(const gui::Element& root) {
    std::vector<std::string> out;
    walk(root, [&](const gui::Node& n) {
        if (n.kind == gui::Element::Kind::Text) out.push_back(n.content);
    });
    return out;
}

inline size_t count_text(const gui::Element& root, const std::string& text) {
    size_t n = 0;
    for (const auto& t : texts(root)) n += t == text;
    return n;
}

// A button: the texts inside it, its message when it has one and whether it is enabled.
struct Button {
    std::vector<std::string> texts;
    std::optional<Message> message;
    bool enabled = true;
    const gui::Node* node = nullptr;

    std::string label() const {
        std::string out;
        for (const auto& t : texts) out += t;
        return out;
    }
};

inline std::vector<Button> buttons(const gui::Element& root) {
    std::vector<Button> out;
    walk(root, [&](const gui::Node& n) {
        if (n.kind != gui::Element::Kind::Button) return;
        Button b;
        b.node = &n;
        b.enabled = n.enabled;
        for (const auto& child : n.children) {
            auto inner = texts(child);
            b.texts.insert(b.texts.end(), inner.begin(), inner.end());
        }
        if (n.on_press)
            if (const auto* m = std::any_cast<Message>(&*n.on_press)) b.message = *m;
        out.push_back(std::move(b));
    });
    return out;
}

// The first button whose label is `label`.
inline std::optional<Button> button(const gui::Element& root, const std::string& label) {
    for (auto& b : buttons(root))
        if (b.label() == label) return b;
    return std::nullopt;
}

// The node of the first text equal to `text`.
inline const gui::Node* find_text(const gui::Element& root, const std::string& text) {
    const gui::Node* found = nullptr;
    walk(root, [&](const gui::Node& n) {
        if (!found && n.kind == gui::Element::Kind::Text && n.content == text) found = &n;
    });
    return found;
}

}  // namespace elemtest
