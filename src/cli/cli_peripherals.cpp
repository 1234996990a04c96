// The peripheral words: the phone camera, microphone and speaker as devices
// of this computer, meeting mode and the motion watch. The bridge words keep
// the process alive with one status line a second; an interrupt ends them
// with the bridges taken down, so no device of theirs is left behind.

#include <csignal>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/config.hpp"
#include "base/helpers.hpp"
#include "base/json.hpp"
#include "base/proc.hpp"
#include "base/text.hpp"
#include "cli/cli_internal.hpp"
#include "files/transfers.hpp"
#include "link/adb.hpp"
#include "link/auth.hpp"
#include "peripherals/audio.hpp"
#include "peripherals/cam.hpp"
#include "peripherals/meet.hpp"
#include "peripherals/mic.hpp"
#include "peripherals/pulse.hpp"
#include "peripherals/sound.hpp"

namespace cli {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::atomic<int> INTERRUPT{0};

void note_interrupt(int sig) { INTERRUPT = sig; }

// SIGINT and SIGTERM end the loops below; the bridges are then stopped and
// their devices removed before the process ends as the signal would end it.
void watch_interrupts() {
    struct sigaction action {};
    action.sa_handler = note_interrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

// One second, or less when an interrupt comes; false after an interrupt.
bool second() {
    for (int i = 0; i < 20 && !INTERRUPT; ++i) std::this_thread::sleep_for(50ms);
    return !INTERRUPT;
}

[[noreturn]] void end_interrupted() {
    audio::stop();
    mic::stop();
    cam::stop();
    end(128 + INTERRUPT.load());
}

// A float in its shortest form that reads back the same; whole values bare.
std::string shortest(float v) { return fmt::format("{}", v); }

std::string level_db(double x) { return x <= 0 ? "-∞" : fmt::format("{:.1f}", 20 * std::log10(x / 32768.0)); }

// ---- camera ---------------------------------------------------------------------

void cam_loop(const std::string& serial) {
    watch_interrupts();
    auto started = cam::start_camera(serial);
    if (!started) {
        err("摄像头没起来：{}", started.error());
        end(1);
    }
    out("{}", *started);
    while (second()) {
        auto s = cam::stats();
        out("[cam] {} · {}x{} · {} fps · 收 {} 帧 / {} KB · {}", s.mode, s.info.width, s.info.height, shortest(s.fps),
            s.frames, s.bytes / 1024, s.status);
        std::fflush(stdout);
    }
    end_interrupted();
}

void cam_shot(const std::string& serial, const Operands& ops) {
    std::string file = ops.at(1) && !ops.at(1)->empty()
                           ? *ops.at(1)
                           : fmt::format("{}/vorn-cam-{}.png", transfers::downloads_dir().string(), stamp());
    auto shot = cam::camera_shot(serial, file);
    if (!shot) {
        err("拍不到：{}", shot.error());
        end(1);
    }
    out("{}", *shot);
}

void cam_check() {
    auto device = cam::loopback();
    if (device) out("v4l2loopback：/dev/video{} · 「{}」", device->number, device->name);
    else out("没有 v4l2loopback 设备（sudo modprobe v4l2loopback video_nr=10 exclusive_caps=1）");
    auto s = cam::stats();
    out("链路：{} · {}x{} · {} fps · {} 帧 · {} 字节", s.mode, s.info.width, s.info.height, shortest(s.fps), s.frames,
        s.bytes);
    device = cam::loopback();
    if (!device) return;
    auto probe = proc::run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "v4l2", "-i",
                            "/dev/video" + std::to_string(device->number), "-frames:v", "1", "-f", "null", "-"},
                           {.timeout = 15s});
    if (!probe.started) {
        out("消费者探测失败：{}", probe.start_error);
        return;
    }
    if (probe.success()) {
        out("消费者可以打开：是（第三方应用能拿到画面）");
        return;
    }
    const std::string said = text::lossy_utf8(probe.err);
    if (said.find("busy") != std::string::npos || said.find("Device or resource busy") != std::string::npos)
        out("消费者可以打开：否 —— 设备正被别的程序占用（v4l2loopback 同一时间只允许一个消费者）");
    else
        out("消费者可以打开：否 —— {}", text::trim(said));
}

void cam_devices() {
    auto run = proc::run({"gst-device-monitor-1.0", "Video/Source"}, {.timeout = 30s});
    if (!run.success()) {
        err("没有 gst-device-monitor-1.0（装 gstreamer1.0-tools 才能查）");
        end(1);
    }
    std::vector<std::string> names;
    for (auto line : text::lines(text::lossy_utf8(run.out))) {
        auto t = text::trim_unicode(line);
        if (!t.starts_with("name  : ")) continue;
        std::string name(t.substr(8));
        if (names.empty() || names.back() != name) names.push_back(std::move(name));
    }
    if (names.empty()) {
        out("GStreamer 没看到任何视频设备（设备可能还没被创建，或应用需要重启）");
        return;
    }
    for (const auto& n : names) out("GStreamer 看得到：{}", n);
}

void gadget_check(const std::string& serial) {
    auto caps = cam::gadget_capabilities(serial);
    const std::string kernel(text::trim(adb::adb(serial, {"shell", "uname -r"})));
    const std::string patch(text::trim(adb::adb(serial, {"shell", "getprop ro.build.version.security_patch"})));
    auto built = [](bool on) { return on ? "✅ 编进内核" : "❌ 没有"; };
    out("内核 {} · 安全补丁 {} · SELinux {}", kernel, patch, caps.selinux);
    out("UAC2 声卡 gadget   {}", built(caps.uac2));
    out("UVC 摄像头 gadget  {}", built(caps.uvc));
    out("HID gadget         {}", built(caps.hid));
    out("adb gadget (f_fs)  {}", built(caps.ffs));
    out("AF_RXRPC           {}", caps.rxrpc ? "✅ 有" : "❌ 没有");
    out("强制模块签名       {}", caps.sig_force ? "⚠️ 是（自定义 .ko 装不进）" : "否");
    out("/config/usb_gadget {}", caps.gadget_dir);
    out("结论：{}", caps.uac2 || caps.uvc
                        ? "这台机器一旦拿到 root，就能把自己做成真 USB 声卡/摄像头（PC 端零驱动）；差的是 root 本身"
                        : "内核没有 UAC2/UVC，root 也变不出真外设；声音/画面只能走软件通道");
}

// ---- microphone -----------------------------------------------------------------------

void mic_loop(const std::string& serial) {
    watch_interrupts();
    auto started = mic::mic_start(serial);
    if (!started) {
        err("麦克风没起来：{}", started.error());
        end(1);
    }
    out("{}", *started);
    while (second()) {
        auto s = mic::stats();
        out("[mic] {}s · rms {} · peak {} · {}", shortest(s.seconds), s.rms, s.peak, s.status);
        std::fflush(stdout);
    }
    end_interrupted();
}

// The diagnostic notation of a JSON value: its kind around its content.
std::string notation(const json::Value& v) {
    switch (v.kind()) {
        case json::Kind::Null: return "Null";
        case json::Kind::Bool: return fmt::format("Bool({})", *v.as_bool());
        case json::Kind::Number: return fmt::format("Number({})", *v.as_number());
        case json::Kind::String: {
            std::string quoted;
            json::write_string(*v.as_string(), quoted);
            return "String(" + quoted + ")";
        }
        case json::Kind::Array: {
            std::string s = "Array([";
            for (size_t i = 0; i < v.as_array()->size(); ++i) s += (i ? ", " : "") + notation((*v.as_array())[i]);
            return s + "])";
        }
        case json::Kind::Object: {
            std::string s = "Object({";
            bool first = true;
            for (const auto& [key, member] : *v.as_object()) {
                std::string quoted;
                json::write_string(key, quoted);
                s += (first ? "" : ", ") + quoted + ": " + notation(member);
                first = false;
            }
            return s + "})";
        }
    }
    return "Null";
}

void mic_check() {
    auto dump = proc::run({"pw-dump"}, {.input = std::string(), .timeout = 10s});
    const json::Value graph = sound::parse_graph(dump.started ? text::lossy_utf8(dump.out) : std::string());
    bool any = false;
    for (const auto& o : *graph.as_array()) {
        const json::Value* info = o.get("info");
        const json::Value* props = info ? info->get("props") : nullptr;
        const json::Value* name = props ? props->get("node.name") : nullptr;
        if (!name || !name->as_string() || *name->as_string() != mic::SOURCE) continue;
        any = true;
        for (const char* key : {"media.class", "node.virtual", "device.class", "device.api", "audio.position",
                                "node.description"}) {
            const json::Value* v = props->get(key);
            out("{} = {}", key, v ? "Some(" + notation(*v) + ")" : std::string("None"));
        }
    }
    if (!any) out("没有 VornMic 节点：麦克风链路没在跑（先开麦克风）");
    auto open = proc::run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "pulse", "-i", mic::SOURCE, "-t", "0.2",
                           "-f", "null", "-"},
                          {.input = std::string(), .timeout = 15s});
    if (!open.started) out("pulse 层能否按名字打开 VornMic: 跑不了 ffmpeg（{}）", open.start_error);
    else if (open.timed_out) out("pulse 层能否按名字打开 VornMic: false（ffmpeg 15 秒没有结束，声音服务器的输入卡住了）");
    else out("pulse 层能否按名字打开 VornMic: {}", open.success() ? "true" : "false");
}

// How much longer than the recording itself ffmpeg may take to open the
// source and end.
constexpr uint32_t RECORD_GRACE = 10;

void mic_record(const Operands& ops) {
    uint32_t seconds = ops.number<uint32_t>(1, 4, parse_u32);
    seconds = std::clamp<uint32_t>(seconds, 1, 30);
    // Without VornMic the PulseAudio service of PipeWire records its default
    // input instead: this computer's own sound, not the phone's.
    if (mic::pulse_source_listed(mic::SOURCE) == false) {
        err("没录到样本（VornMic 没在跑？）");
        end(1);
    }
    auto run = proc::run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "pulse", "-i", mic::SOURCE, "-t",
                          std::to_string(seconds), "-f", "s16le", "-ar", "48000", "-ac", "1", "-"},
                         {.input = std::string(), .timeout = std::chrono::seconds(seconds + RECORD_GRACE)});
    if (!run.started) {
        err("跑不了 ffmpeg：{}", run.start_error);
        end(1);
    }
    if (run.timed_out) {
        err("录制失败：ffmpeg {} 秒内没有录完（声音服务器的输入卡住了？）", seconds + RECORD_GRACE);
        end(1);
    }
    if (!run.success()) {
        err("录制失败：{}", text::trim(text::lossy_utf8(run.err)));
        end(1);
    }
    if (run.out.size() < 2) {
        err("没录到样本（VornMic 没在跑？）");
        end(1);
    }
    const size_t n = run.out.size() / 2;
    double squares = 0;
    int32_t peak = 0;
    for (size_t i = 0; i < n; ++i) {
        const int32_t s = int16_t(uint16_t(uint8_t(run.out[2 * i]) | uint16_t(uint8_t(run.out[2 * i + 1])) << 8));
        squares += double(s) * double(s);
        peak = std::max(peak, s < 0 ? -s : s);
    }
    out("录了 {}s：RMS {} dB，峰值 {} dB", seconds, level_db(std::sqrt(squares / double(n))), level_db(peak));
}

void mic_install(const Operands& ops) {
    if (ops.at(1) && *ops.at(1) == "off") {
        mic::device_remove();
        out("系统输入设备已移除");
        return;
    }
    auto made = mic::device_ensure();
    if (!made) {
        err("{}", made.error());
        end(1);
    }
    out("系统输入设备已就绪：手机麦克风");
}

void pulse_load(const Operands& ops) {
    const std::string module = ops.at(1) ? *ops.at(1) : "module-remap-source";
    std::string arguments;
    for (size_t i = 2; ops.at(i); ++i) arguments += (i > 2 ? " " : "") + *ops.at(i);
    auto index = pulse::load_module(module, arguments);
    if (!index) {
        err("加载失败：{}", index.error());
        end(1);
    }
    out("模块已加载：{} → 索引 {}", module, *index);
}

// ---- speaker and volumes -------------------------------------------------------------------

void audio_loop(const std::string& serial, const Operands& ops) {
    watch_interrupts();
    const auto c = config::get();
    const std::string host = ops.at(1) && !ops.at(1)->empty() ? *ops.at(1) : adb::service_host(serial);
    const uint16_t port = ops.number<uint16_t>(2, audio::port(), parse_u16);
    if (!audio::start(serial, host, port, c.audio_sink, c.audio_target_ms, c.audio_volume))
        err("手机放音已经在跑了");
    const std::string capture = c.audio_virtual_sink ? "系统输出设备「手机扬声器」（不见了就再建，不退回默认输出）"
                                : !text::trim(c.audio_sink).empty() ? c.audio_sink
                                                                     : "默认输出";
    out("手机放音：{}:{}，采集 {}（目标缓冲 {} ms，Ctrl-C 结束）", host, port, capture, c.audio_target_ms);
    while (second()) {
        auto s = audio::stats();
        out("[audio] {} · 采集 {} · 已发 {} ms · 缓冲 {}/{} ms · 欠载 {} · 修正 {} · 音量 {}% · {}", s.via,
            s.source.empty() ? "—" : s.source, s.played_ms, s.phone_buffer_ms, s.target_ms, s.phone_underruns,
            s.corrections, s.volume, s.status);
        std::fflush(stdout);
    }
    end_interrupted();
}

void audio_volume(const std::string& serial, const Operands& ops) {
    const uint32_t percent = std::min<uint32_t>(ops.number<uint32_t>(1, 100, parse_u32), 100);
    const uint16_t port = audio::port();
    const std::string host = ops.at(2) && !ops.at(2)->empty() ? *ops.at(2) : adb::service_host(serial);
    const std::string token = auth::resolve(serial).value_or("");
    auto applied = audio::apply_volume(host, port, token, percent);
    if (!applied) {
        err("设不了音量：{}", applied.error());
        end(1);
    }
    out("手机音量 → {}%", percent);
}

std::optional<uint8_t> parse_u8(std::string_view text) {
    auto v = parse_u32(text);
    if (!v || *v > 255) return std::nullopt;
    return uint8_t(*v);
}

void phone_volume(const std::string& serial, const Operands& ops) {
    if (auto v = ops.at(1) ? parse_u8(*ops.at(1)) : std::nullopt) {
        auto step = adb::set_phone_volume(serial, *v);
        if (!step) {
            err("手机没有接受这次音量调整");
            end(1);
        }
        out("手机媒体音量 → {}%（档位 {}）", *v, *step);
        return;
    }
    auto reading = adb::phone_volume(serial);
    if (!reading) {
        err("读不到手机音量");
        end(1);
    }
    const auto [current, maximum] = *reading;
    const float percent = std::round(float(current) / float(std::max(maximum, 1)) * 100.0f);
    out("手机媒体音量：{}/{} 档（{}%）", current, maximum, int64_t(percent));
}

// ---- meeting mode and the watch ---------------------------------------------------------------

std::string meet_board() {
    auto a = audio::stats();
    auto m = mic::stats();
    auto c = cam::stats();
    return fmt::format("喇叭 {}ms/欠载{} · 麦克风 {} rms {} · 画面 {}fps", a.phone_buffer_ms, a.phone_underruns, m.status,
                       m.rms, shortest(c.fps));
}

void meet_loop(const std::string& serial) {
    watch_interrupts();
    auto started = meet::meet_start(serial);
    if (!started) {
        err("会议模式没起来：{}", started.error());
        end(1);
    }
    out("{}", *started);
    while (second()) {
        out("[meet] {}", meet_board());
        std::fflush(stdout);
    }
    end_interrupted();
}

void watch_cam(const std::string& serial, const Operands& ops) {
    watch_interrupts();
    const char* home = std::getenv("HOME");
    const std::string folder = ops.at(1) && !ops.at(1)->empty() ? *ops.at(1) : fmt::format("{}/Videos/vorn-cam", home ? home : "");
    const uint64_t limit = ops.number<uint64_t>(2, 0, parse_u64);
    auto started = cam::watch_start(serial, folder);
    if (!started) {
        err("监控没起来：{}", started.error());
        end(1);
    }
    out("{}", *started);
    const auto began = std::chrono::steady_clock::now();
    size_t shown = 0;
    while (second()) {
        const auto elapsed = uint64_t(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count());
        if (limit != 0 && elapsed >= limit) {
            cam::shutdown(serial);
            cam::stop();
            return;
        }
        std::ifstream in(fs::path(folder) / "motion.log", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        const std::string log = text::lossy_utf8(s.str());
        const auto lines = text::lines(log);
        std::string time_line;
        for (size_t i = shown; i < lines.size(); ++i) {
            if (lines[i].find("pts_time:") != std::string_view::npos) time_line = text::trim(lines[i]);
            else if (lines[i].find("scene_score") != std::string_view::npos)
                out("[motion] {} · {}", time_line, text::trim(lines[i]));
        }
        shown = lines.size();
        auto c = cam::stats();
        out("[watch] {}fps · 已收 {} 帧 · {}", shortest(c.fps), c.frames, c.status);
        std::fflush(stdout);
    }
    end_interrupted();
}

}  // namespace

bool run_peripherals_command(std::string_view word, const std::string& serial, const Operands& ops) {
    if (word == "--cam") cam_loop(serial);
    else if (word == "--cam-stop") {
        cam::stop();
        cam::shutdown(serial);
        out("已关闭手机摄像头");
    } else if (word == "--cam-deploy") {
        auto r = cam::deploy(serial);
        if (!r) {
            err("装不上：{}", r.error());
            end(1);
        }
        out("{}", *r);
    } else if (word == "--cam-shot") cam_shot(serial, ops);
    else if (word == "--cam-check") cam_check();
    else if (word == "--cam-rename") out("{}", cam::name_system_camera().value_or("系统摄像头已经就绪（可见且叫 VornCam）"));
    else if (word == "--cam-devices") cam_devices();
    else if (word == "--gadget-check") gadget_check(serial);
    else if (word == "--mic") mic_loop(serial);
    else if (word == "--mic-stop") {
        mic::stop();
        adb::adb(serial, {"shell", "am force-stop vorn.cam"});
        out("已停止手机麦克风");
    } else if (word == "--mic-check") mic_check();
    else if (word == "--mic-record") mic_record(ops);
    else if (word == "--mic-install") mic_install(ops);
    else if (word == "--pulse-load") pulse_load(ops);
    else if (word == "--audio") audio_loop(serial, ops);
    else if (word == "--audio-volume") audio_volume(serial, ops);
    else if (word == "--phone-volume") phone_volume(serial, ops);
    else if (word == "--meet") meet_loop(serial);
    else if (word == "--meet-stop") {
        meet::meet_stop(serial);
        out("会议模式已关闭");
    } else if (word == "--watch-cam") watch_cam(serial, ops);
    else return false;
    return true;
}

}  // namespace cli
