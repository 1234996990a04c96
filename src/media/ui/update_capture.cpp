// Handlers for screenshots, QR scans, document shots and the web capture:
// each runs as one job and its answer lands in its own status field.

#include <fmt/format.h>

#include <chrono>

#include "app/handlers.hpp"
#include "base/helpers.hpp"
#include "files/transfers.hpp"
#include "link/adb.hpp"
#include "media/capture.hpp"
#include "media/doc.hpp"
#include "media/scan.hpp"
#include "media/ui/jobs.hpp"

namespace {

// The desktop's capture listens here; the command line has its own port.
constexpr uint16_t CAPTURE_PORT = 18888;

// Runs `body` on the pool; a body that throws answers `thrown` instead.
template <class Body, class Map>
Task text_job(Body body, const char* thrown, Map to_message) {
    return Task::perform(
        [body = std::move(body), thrown]() -> Result<std::string> {
            try {
                return body();
            } catch (...) {
                return fail(thrown);
            }
        },
        std::move(to_message));
}

}  // namespace

Task on(App& app, msg::TakeShot& m) { return app.take_shot(m.kind); }

Task on(App& app, msg::ShotDone& m) {
    app.panel_busy = false;
    app.notice = m.text;
    if (m.preview) {
        app.preview = std::move(m.preview);
        app.view = View::Preview;
    }
    return {};
}

Task on(App& app, msg::ScanQr&) {
    app.scan_note = "正在拍…";
    app.scan_result.reset();
    return text_job([serial = app.serial] { return scan_once(serial, mediaui::phone_camera); }, "扫码线程挂了",
                    [](Result<std::string> r) -> Message { return msg::ScanFinished{std::move(r)}; });
}

Task on(App& app, msg::ScanFinished& m) {
    if (!m.result) {
        app.scan_note = m.result.error();
        app.scan_result.reset();
        return {};
    }
    app.scan_note = "扫到了（已记到 last-scan.txt）";
    app.scan_result = m.result.value();
    return {};
}

Task on(App& app, msg::DocShot&) {
    const auto path = fmt::format("{}/vorn-doc-{}.png", transfers::downloads_dir().string(), stamp());
    app.doc_note = "正在拍…";
    return text_job([serial = app.serial, path] { return doc_shot(serial, path, mediaui::phone_camera); },
                    "拍照线程挂了",
                    [](Result<std::string> r) -> Message { return msg::DocFinished{std::move(r)}; });
}

Task on(App& app, msg::DocFinished& m) {
    app.doc_note = m.result ? m.result.value() : fmt::format("没拍成：{}", m.result.error());
    return {};
}

Task on(App& app, msg::StartCapture& m) {
    if (app.serial.empty()) return {};
    app.notice = fmt::format("开始抓包 {} 秒…", m.seconds);
    // The clock cannot count arbitrary seconds ahead; a day is the longest wait.
    const auto duration = std::chrono::milliseconds(int64_t(std::min<uint64_t>(m.seconds, 86'400)) * 1000);
    return Task::perform(
        [serial = app.serial, duration]() -> std::string {
            try {
                return capture::run_capture(serial, phone_dial_host(serial, CAPTURE_PORT), CAPTURE_PORT, duration);
            } catch (...) {
                return "抓包线程没能跑完";
            }
        },
        [](std::string text) -> Message { return msg::CaptureDone{std::move(text)}; });
}

Task on(App& app, msg::CaptureDone& m) {
    app.notice = m.text;
    return {};
}
