#include "peripherals/ui/peripherals_ui.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace peripherals_ui {

uint8_t slider_byte(float value) {
    const float r = std::round(value);  // halves away from zero
    if (!(r >= 0)) return 0;
    return uint8_t(std::min(r, 255.0f));
}

std::optional<std::pair<uint8_t, uint8_t>> phone_volume_of(std::optional<std::pair<int32_t, int32_t>> reading) {
    if (!reading || reading->first < 0) return std::nullopt;
    const int32_t steps = reading->second >= 1 ? reading->second : 1;
    const float percent = std::round(float(reading->first) / float(steps) * 100.0f);
    return std::pair{uint8_t(std::clamp(percent, 0.0f, 255.0f)), uint8_t(std::clamp(steps, 0, 255))};
}

std::string clock_text(uint64_t seconds) { return fmt::format("{}:{:02}", seconds / 60, seconds % 60); }

std::string db_text(uint32_t x) {
    const double db = x == 0 ? -90.0 : 20.0 * std::log10(double(x) / 32768.0);
    return fmt::format("{:.0f} dB", db);
}

SpeakerCard speaker_card(const audio::Stats& s, bool running, bool live, uint32_t setting_target,
                         uint8_t phone_percent, uint8_t phone_steps) {
    SpeakerCard c;
    // What the bridge is doing, never "播放中" unless sound is going out.
    const std::string doing = s.status == "播放中" ? s.status : s.status == "未启动" ? "连接中" : s.status;
    const std::string way = !running ? "待机" : (s.via == "USB" ? "USB · " : "WiFi · ") + doing;
    if (running && s.status != "播放中") c.subtitle = way;
    else if (running) c.subtitle = live ? way + " · 系统输出设备「手机扬声器」" : way + " · 电脑的声音正送去手机";
    else c.subtitle = live ? "系统里已经出现「手机扬声器」，选它就能放" : "手机就是这只音箱";
    c.on = running;
    c.button = running ? "关" : "开";
    c.target = s.target_ms != 0 ? s.target_ms : setting_target;
    c.fill = c.target == 0 ? 0.0f : std::min(float(s.phone_buffer_ms) / float(c.target) * 100.0f, 100.0f);
    c.fill_text = fmt::format("{:.0f}%", c.fill);
    c.buffer = {"缓冲 ms", fmt::format("{}/{}", s.phone_buffer_ms, c.target), false};
    c.underruns = {"欠载", std::to_string(s.phone_underruns), s.phone_underruns != 0};
    c.played = {"已放", clock_text(s.played_ms / 1000), false};
    c.capture = s.source.empty() ? "采集：—" : "采集：" + s.source;
    c.capture_amber = s.source.starts_with("默认输出");
    const uint32_t steps = phone_steps == 0 ? 1 : phone_steps;
    c.phone_step = 100.0f / float(steps);
    const float step_now = std::round(float(phone_percent) / 100.0f * float(phone_steps));
    c.steps_text = fmt::format("{} / {} 档", step_now > 0 ? uint32_t(step_now) : 0u, phone_steps);
    return c;
}

MicCard mic_card(const mic::Stats& s, bool running, bool present) {
    MicCard c;
    c.present = present;
    c.subtitle = present   ? "LIVE · 系统输入设备里是「手机麦克风」"
                 : running ? "LIVE · 还差一步：装成系统输入设备"
                           : "手机会变成电脑的输入设备";
    c.on = running;
    c.button = running ? "关" : "开";
    c.link_line = s.status.empty() ? "" : "链路：" + s.status;
    if (!running) {
        c.level = {"电平", "—"};
        c.peak = {"峰值", "—"};
        c.recorded = {"已录", "—"};
        return c;
    }
    const float secs = std::isnan(s.seconds) || s.seconds < 0 ? 0.0f : s.seconds;
    c.level = {"电平", db_text(s.rms)};
    c.peak = {"峰值", db_text(s.peak)};
    c.recorded = {"已录", clock_text(uint64_t(secs))};
    return c;
}

CameraCard camera_card(const cam::Stats& s, bool camera_on, bool watching, bool starting,
                       const std::optional<cam::Loopback>& loopback, bool device_exists, uint32_t setting_device,
                       const std::optional<std::string>& writer_note) {
    CameraCard c;
    c.device_path = "/dev/video" + std::to_string(loopback ? loopback->number : setting_device);
    c.live = camera_on && !watching;
    c.busy = starting;
    if (c.live) c.subtitle = fmt::format("{}×{} · 选 VornCam", s.info.width, s.info.height);
    else if (starting) c.subtitle = "正在准备：装 APK、开链路、配好设备";
    else if (loopback) c.subtitle = "会议软件里选「" + loopback->name + "」（" + c.device_path + "）";
    else if (device_exists) c.subtitle = "会议软件里选 VornCam（" + c.device_path + "）";
    else c.subtitle = "还差一个 v4l2loopback 设备";
    c.button = c.live ? "关" : "开";
    if (c.live) {
        if (writer_note) c.writer_line = "写设备的进程说：" + *writer_note;
        c.fps = {"帧率", fmt::format("{:.0f} fps", s.fps)};
        c.frames = {"已收", fmt::format("{} 帧", s.frames)};
        c.stream = {"码流", fmt::format("{} MB", s.bytes / 1048576)};
    }
    if (loopback && loopback->name.starts_with("Dummy video device"))
        c.dummy_hint = "相机程序里的「Dummy video device」就是它；下次打开会自动改名成 VornCam（会弹一次系统授权）";
    if (!device_exists)
        c.modprobe = "sudo modprobe v4l2loopback video_nr=" + std::to_string(setting_device) + " exclusive_caps=1";
    return c;
}

Header vorncam_card(uint8_t app_state) {
    const bool yes = app_state == 1;
    return {"VornCam", yes ? "已安装：相机与麦克风都靠它" : "缺失 · 会话启动时自动安装；失败可点右边重试",
            yes ? "重装" : "重试", yes};
}

Header meeting_card(bool active) {
    return {"会议模式", active ? "摄像头 + 麦克风 + 喇叭，一次就位" : "一次把三件外设接上", active ? "退出" : "进入",
            active};
}

Header watch_card(bool watching, const std::string& folder) {
    return {"监控", watching ? "分段录像到 " + folder : "手机当安防摄像头：分段录像 + 运动日志",
            watching ? "停止" : "开始", watching};
}

}  // namespace peripherals_ui
