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
#include <string_view>
#include <utility>
#include <vector>

#include "automation/macro.hpp"
#include "automation/shortcuts.hpp"
#include "base/result.hpp"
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
    bool lost = false;                    // its display went with the phone-side service: waiting for a new one
};

// Where a point falls on a desktop window.
enum class WindowZone : uint8_t { TitleBar, Controls, PhoneBody, FilesBody, ViewerBody };

// One row of the command palette: what it runs, its title, the text matched.
struct PaletteItem {
    std::string action;
    std::string title;
    std::string text;
};

// The right-click app menu. Its shortcuts are loading (none), the list the
// phone gave, or the failure text.
struct AppMenu {
    std::optional<Result<std::vector<shortcuts::Shortcut>>> shortcuts;
    std::string component;
    std::optional<std::string> note;
    bool note_is_error = false;
    size_t app = 0;  // launcher index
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

// What one batch job does; the APK and macro jobs carry a local path.
struct Kind {
    enum class Type : uint8_t { Screenshot, LongScreenshot, InstallApk, RunMacro, ReadClipboard };
    Type type = Type::Screenshot;
    std::string path;

    // "截图", "长截图", "装 APK {}", "跑宏 {}" (the path's last part), "读剪贴板".
    std::string label() const;
    // The kind a panel word names: shot, long, clip, apk, macro (with the path).
    static std::optional<Kind> from_word(std::string_view word, std::string path);
};

// Where a job stands; done and failed carry the result text.
struct State {
    enum class Type : uint8_t { Queued, Running, Done, Failed };
    Type type = Type::Queued;
    std::string text;

    // "排队", "执行中", "完成：{}", "失败：{}".
    std::string label() const;
    bool finished() const { return type == Type::Done || type == Type::Failed; }
};

struct Job {
    uint64_t id = 0;  // results find their job by it, whatever was cleared meanwhile
    State state;
    Kind kind;
    std::string serial;
    std::string label;  // "{name} · {kind label}"
};

// The batch job queue over several phones, in queue order.
struct Fleet {
    std::vector<Job> jobs;
    uint64_t next_id = 1;

    // One queued job per serial, named by the name at the same index (the
    // serial itself when the names run out).
    void enqueue_for(const std::vector<std::string>& serials, const std::vector<std::string>& names, const Kind& kind);
    // The first queued job, now running; none when nothing is queued.
    std::optional<uint64_t> next_pending();
    // Records a job's result; an id no longer in the queue changes nothing.
    void finish(uint64_t id, const Result<std::string>& result);
    void clear_finished();
    // "还没有任务", or "{} 件" with the done, failed and waiting counts that are not 0.
    std::string summary() const;
    const Job* find(uint64_t id) const;
};

}  // namespace fleet
