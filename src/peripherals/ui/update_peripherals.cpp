// Handlers for the camera, microphone and speaker, meeting mode and the
// phone's media volume. Every adb run, sound-server question and device
// removal runs as a job; only registering and signalling the bridges
// happens here.

#include <algorithm>
#include <atomic>
#include <functional>
#include <cmath>
#include <mutex>

#include "app/handlers.hpp"
#include "base/config.hpp"
#include "link/adb.hpp"
#include "peripherals/audio.hpp"
#include "peripherals/cam.hpp"
#include "peripherals/meet.hpp"
#include "peripherals/mic.hpp"
#include "peripherals/ui/peripherals_ui.hpp"

namespace {

// A job whose body may fail unexpectedly gives the fixed sentence of its kind.
template <class F>
auto or_failure(F body, const char* failure) {
    return [body = std::move(body), failure]() -> Result<std::string> {
        try {
            return body();
        } catch (...) {
            return fail(failure);
        }
    };
}

Task tick_after(std::function<void()> job) {
    return Task::perform(
        [job = std::move(job)] {
            job();
            return true;
        },
        [](bool) { return Message(msg::Tick{}); });
}

Task start_speaker(App& app) {
    const auto c = config::get();
    // The bridge finds its own way to the phone (forward or Wi-Fi address),
    // so no adb lookup is needed here.
    app.speaker_on = audio::start(app.serial, "", audio::port(), c.audio_sink, c.audio_target_ms, app.pc_volume);
    return {};
}

Task device_job() {
    return Task::perform(or_failure(
                             [] {
                                 auto made = mic::device_ensure();
                                 if (!made) return Result<std::string>(fail(made.error()));
                                 return Result<std::string>(std::string("系统输入设备已就绪：手机麦克风"));
                             },
                             "安装线程挂了"),
                         [](Result<std::string> r) { return Message(msg::MicDeviceInstalled{std::move(r)}); });
}

Task presence_job() {
    return Task::perform([] { return mic::device_source_present(); },
                         [](bool present) { return Message(msg::MicDeviceState{present}); });
}

Task volume_read_job(const std::string& serial) {
    return Task::perform([serial] { return adb::phone_volume(serial); },
                         [](std::optional<std::pair<int32_t, int32_t>> v) { return Message(msg::PhoneVolumeLoaded{v}); });
}

// The newest computer volume reaches the settings file; writes run in turn
// on the pool, and each writes whatever is newest by then.
std::mutex VOLUME_WRITE;
std::atomic<uint32_t> VOLUME_WANTED{100};

}  // namespace

// ---- companion app -------------------------------------------------------------

Task on(App& app, msg::DeployCam&) {
    if (app.serial.empty()) return {};
    app.notice = "正在安装 VornCam…";
    return Task::perform(or_failure([serial = app.serial] { return cam::deploy(serial); }, "安装线程挂了"),
                         [](Result<std::string> r) { return Message(msg::CamDeployed{std::move(r)}); });
}

Task on(App& app, msg::CamDeployed& m) {
    if (m.result) {
        app.cam_app_state = 1;
        app.notice = *m.result;
    } else {
        app.cam_app_state = 0;
        app.notice = "装不上 VornCam：" + m.result.error();
    }
    return {};
}

Task on(App& app, msg::CamReady& m) {
    app.cam_app_state = m.ready ? 1 : 0;
    return {};
}

// ---- camera ----------------------------------------------------------------------

Task on(App& app, msg::ToggleCamera&) {
    if (app.cam_starting) return {};
    const Instant now = Clock::now();
    if (cam::running()) {
        app.cam_starting = false;
        app.cam_starting_since.reset();
        cam::stop();
        app.camera_on = false;
        app.notice = "已关闭手机摄像头";
        return tick_after([serial = app.serial] { cam::shutdown(serial); });
    }
    if (app.serial.empty()) return {};
    app.cam_starting = true;
    app.cam_starting_since = now;
    app.notice = "正在准备手机摄像头…";
    return Task::perform(or_failure([serial = app.serial] { return cam::start_camera(serial); }, "摄像头线程挂了"),
                         [](Result<std::string> r) { return Message(msg::CamStarted{std::move(r)}); });
}

Task on(App& app, msg::CamStarted& m) {
    app.cam_starting = false;
    app.cam_starting_since.reset();
    if (!m.result) {
        app.camera_on = false;
        app.notice = "摄像头没起来：" + m.result.error();
        return {};
    }
    app.camera_on = true;
    app.notice = *m.result;
    return Task::perform([] { return cam::name_system_camera(); },
                         [](std::optional<std::string> name) { return Message(msg::CamNamed{std::move(name)}); });
}

Task on(App& app, msg::CamNamed& m) {
    if (m.name) app.notice = *m.name;
    return {};
}

Task on(App& app, msg::ProbeCam&) {
    app.notice = "正在验证系统摄像头…";
    return Task::perform(or_failure(
                             []() -> Result<std::string> {
                                 auto device = cam::loopback();
                                 if (!device) return fail("没有 v4l2loopback 设备");
                                 return cam::probe_consumer(device->number);
                             },
                             "探测线程挂了"),
                         [](Result<std::string> r) { return Message(msg::CamProbed{std::move(r)}); });
}

Task on(App& app, msg::CamProbed& m) {
    app.notice = m.result ? "系统摄像头可用：" + *m.result : "系统摄像头不可用：" + m.result.error();
    return {};
}

// ---- motion watch ------------------------------------------------------------------

Task on(App& app, msg::WatchDir& m) {
    app.watch_dir = m.text;
    return {};
}

Task on(App& app, msg::ToggleWatch&) {
    if (app.watch_on) {
        cam::stop();
        app.watch_on = false;
        app.notice = "监控已停止";
        return tick_after([serial = app.serial] { cam::shutdown(serial); });
    }
    if (app.serial.empty()) return {};
    if (app.camera_on) {
        cam::stop();
        app.camera_on = false;
    }
    app.notice = "正在开启监控…";
    return Task::perform(
        or_failure([serial = app.serial, folder = app.watch_dir] { return cam::watch_start(serial, folder); },
                   "监控线程挂了"),
        [](Result<std::string> r) { return Message(msg::WatchStarted{std::move(r)}); });
}

Task on(App& app, msg::WatchStarted& m) {
    app.watch_on = m.result.ok();
    app.notice = m.result ? *m.result : "监控没起来：" + m.result.error();
    return {};
}

// ---- microphone ----------------------------------------------------------------------

Task on(App& app, msg::ToggleMic&) {
    if (mic::running()) {
        mic::stop_begin();
        app.mic_on = false;
        // The device goes with the link: the card is told, so that it does
        // not go on showing "系统输入设备里是「手机麦克风」".
        return Task::perform(
            [serial = app.serial] {
                mic::finish_stop();
                adb::adb(serial, {"shell", "am force-stop vorn.cam"});
                return mic::device_source_present();
            },
            [](bool present) { return Message(msg::MicDeviceState{present}); });
    }
    if (app.serial.empty()) return {};
    app.notice = "正在接上手机麦克风…";
    // The device is made before the link, in the same job: the link then
    // finds the pipe source and makes no way of its own beside it, and only
    // one of them ever loads the device. Without it the link's own way
    // through a sink carries the sound.
    return Task::perform(or_failure(
                             [serial = app.serial] {
                                 (void)mic::device_ensure();
                                 return mic::mic_start(serial);
                             },
                             "麦克风线程挂了"),
                         [](Result<std::string> r) { return Message(msg::MicStarted{std::move(r)}); });
}

Task on(App& app, msg::MicStarted& m) {
    app.mic_on = m.result.ok();
    app.notice = m.result ? *m.result : "麦克风没起来：" + m.result.error();
    return presence_job();
}

Task on(App& app, msg::InstallMicDevice&) {
    app.notice = "正在把它挂成系统输入设备…";
    return device_job();
}

Task on(App& app, msg::MicDeviceInstalled& m) {
    app.notice = m.result ? *m.result : "输入设备没就绪：" + m.result.error();
    return presence_job();
}

Task on(App& app, msg::MicDeviceState& m) {
    app.mic_device_present = m.present;
    return {};
}

// ---- speaker and volumes ---------------------------------------------------------------

Task on(App& app, msg::ToggleSpeaker&) {
    if (audio::running()) {
        audio::stop_begin();
        app.speaker_on = false;
        app.notice = "已停止手机放音";
        return Task::perform(
            [] {
                audio::finish_stop();
                return true;
            },
            [](bool) { return Message(msg::Noop{}); });
    }
    if (app.serial.empty()) return {};
    start_speaker(app);
    app.notice = app.speaker_on ? "手机放音中：目标缓冲 " + std::to_string(config::get().audio_target_ms) + " ms"
                                : "手机放音已经在跑了";
    return {};
}

Task on(App& app, msg::SetPcVolume& m) {
    app.pc_volume = std::min<uint8_t>(m.volume, 100);
    if (audio::running()) audio::set_volume(app.pc_volume);
    VOLUME_WANTED = app.pc_volume;
    return Task::perform(
        [] {
            std::lock_guard g(VOLUME_WRITE);
            const std::string value = std::to_string(VOLUME_WANTED.load());
            if (config::get().value_of("audio.volume") != value) config::change("audio.volume", value);
            return true;
        },
        [](bool) { return Message(msg::Noop{}); });
}

Task on(App& app, msg::SetPhoneVolume& m) {
    app.phone_volume = std::min<uint8_t>(m.volume, 100);
    if (app.serial.empty()) return {};
    return Task::perform(
        [serial = app.serial, v = m.volume] {
            adb::set_phone_volume(serial, v);
            return true;
        },
        [](bool) { return Message(msg::ReadPhoneVolume{}); });
}

Task on(App& app, msg::ReadPhoneVolume&) {
    if (app.serial.empty()) return {};
    return volume_read_job(app.serial);
}

Task on(App& app, msg::PhoneVolumeLoaded& m) {
    if (auto v = peripherals_ui::phone_volume_of(m.volume)) {
        app.phone_volume = v->first;
        app.phone_volume_max = v->second;
    }
    return {};
}

// ---- meeting mode ---------------------------------------------------------------------------

Task on(App& app, msg::ToggleMeeting&) {
    if (audio::running() || mic::running() || cam::running()) {
        app.notice = "已关闭会议模式";
        const auto stopped = meet::stop_begin();
        return Task::perform(
            [serial = app.serial, stopped] {
                meet::finish_stop(serial, stopped);
                return true;
            },
            [](bool) { return Message(msg::Noop{}); });
    }
    if (app.serial.empty()) return {};
    app.notice = "正在进入会议模式…";
    return Task::perform(or_failure([serial = app.serial] { return meet::meet_start(serial); }, "会议模式线程挂了"),
                         [](Result<std::string> r) { return Message(msg::MeetStarted{std::move(r)}); });
}

Task on(App& app, msg::MeetStarted& m) {
    app.notice = m.result ? *m.result : "会议模式没起来：" + m.result.error();
    return {};
}

// ---- duties of the tick, adoption and the tab ----------------------------------------------

void App::peripherals_tick(Instant now) {
    if (cam_starting_since && now - *cam_starting_since > std::chrono::seconds(20)) {
        cam_starting = false;
        cam_starting_since.reset();
        notice = "摄像头启动超时（可能在等系统授权，或被别的程序占用）";
    }
    if (speaker_on && !audio::running()) {
        speaker_on = false;
        notice = "手机已断开，扬声器已停";
    }
    mic::meter_step(mic_level, mic_peak, mic::stats().rms);
}

Task App::camera_app_check(Instant now) {
    if (cam_app_state != 2 || serial.empty() || now - cam_check_at < std::chrono::seconds(2)) return {};
    cam_check_at = now;
    return Task::perform([s = serial] { return cam::deployed(s); },
                         [](bool ready) { return Message(msg::CamReady{uint8_t(ready ? 1 : 0)}); });
}

Task App::adopt_peripherals() {
    std::vector<Task> tasks;
    const auto c = config::get();
    if (!audio::running()) {
        if (c.audio_enabled) {
            start_speaker(*this);
        } else {
            tasks.push_back(Task::perform(
                [] {
                    audio::remove_virtual_sink();
                    return true;
                },
                [](bool) { return Message(msg::Noop{}); }));
        }
    }
    // The companion-app check of an adoption is the core's (it also turns on
    // the input-method bridge of that app).
    return Task::batch(std::move(tasks));
}

Task App::peripherals_tab_shown() {
    if (panel_tab != uint8_t(5)) {
        peripherals_shown_for.reset();
        return {};
    }
    if (serial.empty() || peripherals_shown_for == serial) return {};
    peripherals_shown_for = serial;
    std::vector<Task> tasks;
    tasks.push_back(peripherals_tab_opened());
    tasks.push_back(Task::message(msg::RefreshMedia{}));
    return Task::batch(std::move(tasks));
}

Task App::peripherals_tab_opened() {
    std::vector<Task> tasks;
    tasks.push_back(presence_job());
    if (!serial.empty()) tasks.push_back(volume_read_job(serial));
    return Task::batch(std::move(tasks));
}
