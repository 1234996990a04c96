#pragma once
// Records the application keeps that belong to no library module: the
// desktop windows, the app menu, the monitor window, the screenshot preview,
// the update sheet and the batch job queue.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "automation/macro.hpp"
#include "automation/shortcuts.hpp"
#include "automation/tasks.hpp"
#include "gui/element.hpp"
#include "media/player.hpp"
#include "media/video.hpp"
#include "media/viewer.hpp"
#include "session/apps.hpp"
#include "session/proto.hpp"
#include "settings/version.hpp"

using Instant = std::chrono::steady_clock::time_point;

struct RectF {
    float x = 0, y = 0, width = 0, height = 0;
    bool contains(float px, float py) const { return px >= x && py >= y && px < x + width && py < y + height; }
    friend bool operator==(const RectF&, const RectF&) = default;
};

enum class WindowKind : uint8_t { PhoneApp, FileManager, Viewer };

// One desktop window. Phone-app windows show the display `source` streams.
struct WindowEntry {
    std::string component;
    std::string title;
    uint32_t source = 0;                  // the service's display number; 0 = main display
    std::optional<int32_t> display;       // the phone's display id input goes to; none = main display
    std::optional<std::pair<uint32_t, uint32_t>> size;  // the display's size in phone pixels
    bool landscape = false;
    WindowKind kind = WindowKind::PhoneApp;
    RectF rect;
    bool minimized = false;
    bool maximized = false;
    std::optional<RectF> restore;         // the rectangle before maximizing
};

// Where a point falls on a desktop window.
enum class WindowZone : uint8_t { TitleBar, Controls, PhoneBody, FilesBody, ViewerBody };

// One row of the command palette: what it runs, its title, the text matched.
struct PaletteItem {
    std::string action;
    std::string title;
    std::string text;
};

struct AppMenuShortcut {
    std::string id;
    std::string label;
    std::string disabled_reason;
};

// The right-click app menu.
struct AppMenu {
    std::vector<AppMenuShortcut> shortcuts;
    std::string component;
    std::string note;
    bool note_is_error = false;
    size_t app = 0;                 // launcher index
    std::pair<float, float> at{0, 0};
};

// The hardware-monitor window: the last 60 samples and the last request.
struct Monitor {
    std::deque<proto::Sys> samples;
    Instant last_sample{};

    void push(proto::Sys sample) {
        samples.push_back(std::move(sample));
        while (samples.size() > 60) samples.pop_front();
    }
};

// A screenshot shown on the preview page.
struct Preview {
    gui::ImageHandle image;
    std::string path;
    std::string note;
};

// The update offer sheet.
struct UpdateSheet {
    version::Release release;
    bool mandatory = false;
    bool downloading = false;
    std::optional<std::string> downloaded;
    std::string status;
};

namespace fleet {
enum class Status : uint8_t { Waiting, Running, Done, Failed };
struct Job {
    uint64_t id = 0;
    std::string serial;
    std::string kind;
    std::string argument;
    Status status = Status::Waiting;
    std::string result;
};
// The batch job queue over several phones.
struct Fleet {
    std::vector<Job> jobs;
    uint64_t next_id = 1;
};
}  // namespace fleet
