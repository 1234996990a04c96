#pragma once
// The tools tab and the tasks tab of the phone panel: the labels and choices
// behind their widgets, as pure functions beside the views.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"

namespace autotabs {

// The installed-package list shows this many rows at most.
inline constexpr size_t MAX_INSTALLED_ROWS = 40;
// The recorder button's colour while recording.
inline constexpr Rgba RECORDING_RED{0.96f, 0.47f, 0.38f, 1};

struct Recorder {
    bool running = false;
    std::string button;   // "■ 停止录制" / "● 录制宏"
    std::string counter;  // "录制中：{} 步" / "已录：{} 步"

    friend bool operator==(const Recorder&, const Recorder&) = default;
};
Recorder recorder(const std::optional<std::vector<macro_tool::Step>>& recording,
                  const std::vector<macro_tool::Step>& recorded);

// "{package}{marker}  v{version}", the marker "  ←" on the selected row.
std::string installed_row(const apps_admin::Installed& row, bool selected);
// The selected row when the list holds it: the action buttons are shown for it.
std::optional<size_t> action_row(const std::vector<apps_admin::Installed>& installed, std::optional<size_t> selected);

std::string_view focus_label(bool focus_on);

// One task of the tasks tab.
struct TaskRow {
    std::optional<size_t> app;  // the launcher entry of the task's package
    std::string title;          // its label, else the package's last segment
    std::string detail;         // "{version} · #{id}" or "#{id}"

    friend bool operator==(const TaskRow&, const TaskRow&) = default;
};
TaskRow task_row(const std::vector<apps::AppEntry>& apps, const tasks::Task& task);
// The last "."-separated part of a package.
std::string short_package(std::string_view package);

}  // namespace autotabs
