#include "peripherals/meet.hpp"

#include <filesystem>

#include "base/config.hpp"
#include "link/adb.hpp"
#include "link/auth.hpp"
#include "link/netlab.hpp"
#include "peripherals/audio.hpp"
#include "peripherals/cam.hpp"
#include "peripherals/mic.hpp"

namespace meet {

Result<std::string> meet_start(const std::string& serial) {
    const auto c = config::get();
    VORN_TRY(cam::ensure_deployed(serial));
    const uint16_t cam_port = cam::port();
    const std::string host = phone_dial_host(serial, cam_port).value_or("");
    if (host.empty()) return fail("拿不到本机地址（手机在局域网里吗？）");
    if (host == "127.0.0.1") (void)netlab::reverse(serial, mic::port(), mic::port());
    const mic::LinkToken link = mic::link_token(serial);
    const std::string& token = link.token;
    VORN_TRY(mic::start(mic::SINK, mic::SOURCE, token));

    const std::string device = "/dev/video" + std::to_string(c.cam_device);
    cam::Writer writer{cam::Writer::File{}};
    if (auto lb = cam::loopback()) writer.kind = cam::Writer::Device{lb->number};
    else if (std::filesystem::exists(device)) writer.kind = cam::Writer::Device{c.cam_device};
    const bool is_device = std::holds_alternative<cam::Writer::Device>(writer.kind);
    if (auto started = cam::start(cam_port, writer, std::nullopt, phone_peers(serial)); !started) {
        mic::stop();
        return fail(cam::running() ? "摄像头链路已经在跑了" : started.error());
    }
    if (auto err = cam::launch(serial, host, cam_port, c.cam_facing, cam::picture_settings(), mic::port(), token)) {
        cam::stop();
        mic::stop();
        return fail(*err);
    }
    // A speaker bridge already running keeps its own settings.
    audio::start(serial, adb::service_host(serial), audio::port(), c.audio_sink, c.audio_target_ms, c.audio_volume);
    const std::string note = link.fresh ? mic::NEW_TOKEN_NOTE : "";
    if (is_device) return "会议模式：" + device + " + VornMic + 手机扬声器" + note;
    return "会议模式：画面落文件（没有 " + device + "）+ VornMic + 手机扬声器" + note;
}

Stopped stop_begin() {
    Stopped s;
    s.speaker = audio::stop_begin();
    s.microphone = mic::stop_begin();
    s.camera = cam::stop();
    return s;
}

void finish_stop(const std::string& serial, Stopped stopped) {
    if (stopped.speaker) audio::finish_stop();
    if (stopped.microphone) mic::finish_stop();
    cam::shutdown(serial);
}

void meet_stop(const std::string& serial) {
    audio::stop();
    mic::stop();
    cam::stop();
    cam::shutdown(serial);
}

}  // namespace meet
