#pragma once
// The workspace snapshot: the open desktop windows written to
// ~/.android-vorn/workspace.json whenever the layout changes, read back once
// per run, and the plan that decides per window whether its app's running
// task is handed to a fresh display, the app launched, or the window skipped.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "automation/tasks.hpp"

namespace workspace {

struct Window {
    std::string component;
    std::string title;
    std::string orientation = "landscape";  // "portrait" or "landscape"
    float x = 0, y = 0, width = 0, height = 0;
    uint32_t source = 0;
    int32_t display = 0;  // -1: none
    friend bool operator==(const Window&, const Window&) = default;
};

struct Workspace {
    std::vector<Window> windows;  // bottom of the stacking order first
    uint64_t saved_ms = 0;

    // The document text, a line feed at its end.
    std::string text() const;
    // Reads a document leniently: elements without a string "component" are
    // skipped, missing or mistyped numbers read as 0; none for text that is
    // no JSON at all.
    static std::optional<Workspace> parse(std::string_view text);

    // Failures are silent; the file is replaced whole, never left half written.
    void save_to(const std::filesystem::path& path) const;
    void save() const;
    static std::optional<Workspace> load_from(const std::filesystem::path& path);
    static std::optional<Workspace> load();

    friend bool operator==(const Workspace&, const Workspace&) = default;
};

// HOME/.android-vorn/workspace.json (relative without HOME).
std::filesystem::path default_path();

struct Handoff {
    std::string component;
    uint32_t task = 0;
    friend bool operator==(const Handoff&, const Handoff&) = default;
};
struct Launch {
    std::string component;
    friend bool operator==(const Launch&, const Launch&) = default;
};
struct Skip {
    std::string component;
    std::string reason;
    friend bool operator==(const Skip&, const Skip&) = default;
};
using Step = std::variant<Handoff, Launch, Skip>;

// One step per snapshot window, in order.
std::vector<Step> plan(const Workspace& snapshot, const std::vector<tasks::Task>& running);

// Writes the whole text through a temporary sibling and a rename, creating
// the folder first; false on any failure.
bool replace_text(const std::filesystem::path& path, std::string_view text);

}  // namespace workspace
