// The peripheral words run as a user runs them: the real binary against the
// simulated phone and a real sound server, what it prints and how it ends.
// The bridge words run until they are interrupted.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "base/proc.hpp"
#include "base/text.hpp"
#include "link/auth.hpp"
#include "peripherals/cam.hpp"
#include "peripherals/mic.hpp"
#include "support/peripherals_env.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using peripherals_test::eventually;

namespace {

struct Ran {
    std::string out, err;
    int status = -1;
};

Ran run(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), VORN_CLIENT_BIN);
    auto r = proc::run(args, {.input = std::string(), .timeout = 90s, .env = std::move(env)});
    EXPECT_TRUE(r.started && !r.timed_out) << args[1];
    return {r.out, r.err, r.status};
}

// A bridge word kept running: its output collected as it comes.
class Running {
public:
    explicit Running(std::vector<std::string> args) {
        args.insert(args.begin(), VORN_CLIENT_BIN);
        child_ = proc::spawn(args, {.in = proc::Stream::discard, .out = proc::Stream::pipe, .err = proc::Stream::pipe});
        EXPECT_TRUE(child_);
        for (int which = 0; which < 2; ++which)
            readers_.emplace_back([this, which] {
                char buf[4096];
                for (;;) {
                    long n = which == 0 ? child_->read(buf, sizeof buf) : ::read(child_->err(), buf, sizeof buf);
                    if (n <= 0) return;
                    std::lock_guard g(lock_);
                    (which == 0 ? out_ : err_).append(buf, size_t(n));
                }
            });
    }
    ~Running() {
        if (child_ && !status_) interrupt();
    }
    std::string out() {
        std::lock_guard g(lock_);
        return out_;
    }
    std::string err() {
        std::lock_guard g(lock_);
        return err_;
    }
    bool says(const std::string& text, std::chrono::seconds limit = 60s) {
        return eventually([&] { return out().find(text) != std::string::npos; }, limit);
    }
    // SIGINT, then the exit status.
    int interrupt() {
        ::kill(child_->pid(), SIGINT);
        return wait();
    }
    int wait() {
        status_ = child_->wait();
        for (auto& r : readers_) r.join();
        readers_.clear();
        return *status_;
    }

private:
    std::optional<proc::Child> child_;
    std::mutex lock_;
    std::string out_, err_;
    std::vector<std::thread> readers_;
    std::optional<int> status_;
};

bool listed(const sound_test::SoundServer& sound, const std::string& kind, const std::string& name) {
    for (auto line : text::lines(sound.list(kind))) {
        auto f = text::fields(line);
        if (f.size() >= 2 && f[1] == name) return true;
    }
    return false;
}

}  // namespace

TEST(PeripheralWords, CameraWords) {
    peripherals_test::World w(simtest::Kind::Usb, true);
    update_test::EnvScope data{{"XDG_DATA_HOME", (w.settings.home() / "data").string()}};

    auto deployed = run({"--cam-deploy"});
    EXPECT_EQ(deployed.out, "已安装 VornCam\n");
    EXPECT_EQ(deployed.status, 0);
    auto missing = run({"--cam-deploy"}, {"ANDROID_VORN_CAM_APK=" + (w.settings.home() / "none.apk").string()});
    EXPECT_EQ(missing.err.rfind("装不上：找不到 " + (w.settings.home() / "none.apk").string(), 0), 0u) << missing.err;
    EXPECT_EQ(missing.status, 1);

    if (!cam::loopback()) {
        auto check = run({"--cam-check"});
        EXPECT_EQ(check.out,
                  "没有 v4l2loopback 设备（sudo modprobe v4l2loopback video_nr=10 exclusive_caps=1）\n"
                  "链路：— · 0x0 · 0 fps · 0 帧 · 0 字节\n");
        EXPECT_EQ(run({"--cam-rename"}).out, "系统摄像头已经就绪（可见且叫 VornCam）\n");
    }

    // The raw file stands in for the missing loopback device.
    Running cam({"--cam"});
    ASSERT_TRUE(cam.says("[cam] 文件 · 1280x720 · ")) << cam.out() << cam.err();
    EXPECT_TRUE(cam.out().starts_with("没有 /dev/video10，先写文件 " + (w.settings.home() / "data/android-vorn/vorn-cam.h264").string()))
        << cam.out();
    ASSERT_TRUE(cam.says("手机已连上"));
    EXPECT_EQ(cam.interrupt(), 128 + SIGINT);
    EXPECT_GT(fs::file_size(w.settings.home() / "data/android-vorn/vorn-cam.h264"), 0u);

    auto stopped = run({"--cam-stop"});
    EXPECT_EQ(stopped.out, "已关闭手机摄像头\n");
    EXPECT_EQ(w.sim.log_lines(w.phone.serial, "am").back(), "force-stop vorn.cam");

    const fs::path shot = w.settings.home() / "shot.png";
    auto taken = run({"--cam-shot", shot.string()});
    EXPECT_EQ(taken.status, 0);
    EXPECT_TRUE(taken.out.starts_with(shot.string() + "（1280x720，")) << taken.out << taken.err;
    std::ifstream png(shot, std::ios::binary);
    char magic[4] = {};
    png.read(magic, 4);
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
}

TEST(PeripheralWords, DeviceListingsAndTheGadgetReport) {
    peripherals_test::World w;
    const fs::path tools = w.settings.home() / "tools";
    fs::create_directories(tools);
    const std::string path = simtest::SimWorld::bin().string() + ":" + tools.string() + ":/usr/bin:/bin";
    std::ofstream(tools / "gst-device-monitor-1.0")
        << "#!/bin/sh\necho \"$@\" > " << (tools / "argv").string()
        << "\nprintf 'Device found:\\n\\n  name  : VornCam\\n  class : Video/Source\\n\\n  name  : VornCam\\n"
           "Device found:\\n  name  : Laptop Camera\\n  name  : VornCam\\n'\n";
    fs::permissions(tools / "gst-device-monitor-1.0", fs::perms::owner_all);
    auto listed_devices = run({"--cam-devices"}, {"PATH=" + path});
    EXPECT_EQ(listed_devices.out, "GStreamer 看得到：VornCam\nGStreamer 看得到：Laptop Camera\nGStreamer 看得到：VornCam\n");
    std::ifstream argv(tools / "argv");
    std::string seen;
    std::getline(argv, seen);
    EXPECT_EQ(seen, "Video/Source");
    fs::remove(tools / "gst-device-monitor-1.0");
    auto none = run({"--cam-devices"}, {"PATH=" + path});
    EXPECT_EQ(none.err, "没有 gst-device-monitor-1.0（装 gstreamer1.0-tools 才能查）\n");
    EXPECT_EQ(none.status, 1);

    auto report = run({"--gadget-check"});
    EXPECT_EQ(report.status, 0);
    auto lines = text::lines(report.out);
    ASSERT_EQ(lines.size(), 9u) << report.out;
    EXPECT_TRUE(lines[0].starts_with("内核 ")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" · SELinux Enforcing")) << lines[0];
    EXPECT_EQ(lines[1], "UAC2 声卡 gadget   ❌ 没有");
    EXPECT_EQ(lines[6], "强制模块签名       否");
    EXPECT_EQ(lines[8], "结论：内核没有 UAC2/UVC，root 也变不出真外设；声音/画面只能走软件通道");
}

TEST(PeripheralWords, MicrophoneWords) {
    peripherals_test::World w;
    ASSERT_TRUE(w.sound.ready());
    auto nothing = run({"--mic-check"});
    // Whether the sound server opens a missing source by name is its own
    // affair (this one falls back to its default source).
    EXPECT_TRUE(nothing.out.starts_with("没有 VornMic 节点：麦克风链路没在跑（先开麦克风）\npulse 层能否按名字打开 VornMic: "))
        << nothing.out;
    // That default source is not the phone's microphone.
    auto unrecorded = run({"--mic-record", "1"});
    EXPECT_EQ(unrecorded.err, "没录到样本（VornMic 没在跑？）\n") << unrecorded.out;
    EXPECT_EQ(unrecorded.status, 1);

    Running mic({"--mic"});
    // The phone was never booted: no session token, so the link has a fresh one.
    ASSERT_TRUE(mic.says(std::string("麦克风已接入：系统输入设备「手机麦克风」") + mic::NEW_TOKEN_NOTE + "\n"))
        << mic.out() << mic.err();
    ASSERT_TRUE(mic.says("· 麦克风在采集\n")) << mic.out();
    EXPECT_NE(mic.out().find("[mic] "), std::string::npos);

    auto check = run({"--mic-check"});
    EXPECT_NE(check.out.find("media.class = Some(String(\"Audio/Source\"))\n"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("node.description = Some(String(\"手机麦克风（VornMic）\"))\n"), std::string::npos);
    EXPECT_NE(check.out.find("pulse 层能否按名字打开 VornMic: true\n"), std::string::npos);

    // A 440 Hz tone at amplitude 8000: RMS -15.3 dB, peak about -12.3 dB.
    auto recorded = run({"--mic-record", "0"});
    EXPECT_TRUE(recorded.out.starts_with("录了 1s：RMS -15.")) << recorded.out << recorded.err;
    EXPECT_NE(recorded.out.find("峰值 -12."), std::string::npos) << recorded.out;

    EXPECT_EQ(mic.interrupt(), 128 + SIGINT);
    ASSERT_TRUE(eventually([&] { return !listed(w.sound, "sources", "VornMic"); }));
    EXPECT_EQ(peripherals_test::processes_with({"pw-loopback", "node.target=VornMicSink"}), 0);

    auto stop = run({"--mic-stop"});
    EXPECT_EQ(stop.out, "已停止手机麦克风\n");

    auto installed = run({"--mic-install"});
    EXPECT_EQ(installed.out, "系统输入设备已就绪：手机麦克风\n");
    EXPECT_TRUE(listed(w.sound, "sources", "VornMic"));
    EXPECT_EQ(run({"--mic-install", "OFF"}).out, "系统输入设备已就绪：手机麦克风\n") << "only exactly \"off\" removes";
    EXPECT_EQ(run({"--mic-install", "off"}).out, "系统输入设备已移除\n");
    EXPECT_FALSE(listed(w.sound, "sources", "VornMic"));
    EXPECT_EQ(w.sound.list("modules").find("module-pipe-source"), std::string::npos);
}

// The diagnostic loads a module on the real server of the test (PipeWire's
// PulseAudio service); the server's refusal is shown with its reason and
// ends the word with status 1.
TEST(PeripheralWords, PulseLoadOnTheRealServer) {
    peripherals_test::World w;
    const auto& sound = w.sound;
    ASSERT_TRUE(sound.ready());
    auto loaded = run({"--pulse-load", "module-null-sink", "sink_name=vornprobe", "sink_properties=device.description=probe"});
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    const std::string head = "模块已加载：module-null-sink → 索引 ";
    ASSERT_TRUE(loaded.out.starts_with(head) && loaded.out.ends_with("\n")) << loaded.out;
    const std::string index = loaded.out.substr(head.size(), loaded.out.size() - head.size() - 1);
    const std::string modules = sound.list("modules");
    EXPECT_NE(modules.find(index + "\tmodule-null-sink\tsink_name=vornprobe sink_properties=device.description=probe"),
              std::string::npos)
        << index << "\n" << modules;
    EXPECT_NE(sound.list("sinks").find("\tvornprobe\t"), std::string::npos) << sound.list("sinks");

    auto refused = run({"--pulse-load", "module-that-is-not-there"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_TRUE(refused.err.starts_with("加载失败：模块加载失败：") && refused.err.find(" (") != std::string::npos)
        << refused.err;

    // No server at the named socket: the connection's failure, status 1.
    auto nowhere = run({"--pulse-load", "module-null-sink"}, {"PULSE_SERVER=unix:" + (sound.dir() / "none").string()});
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_TRUE(nowhere.err.starts_with("加载失败：连不上 " + (sound.dir() / "none").string() + "：")) << nowhere.err;
}

TEST(PeripheralWords, SpeakerAndVolumeWords) {
    peripherals_test::World w(simtest::Kind::Usb, true);
    ASSERT_TRUE(w.sound.ready());
    const uint16_t port = uint16_t(config::get().net_video_port + 20);
    Running speaker({"--audio"});
    ASSERT_TRUE(speaker.says("手机放音：127.0.0.1:" + std::to_string(port) +
                             "，采集 系统输出设备「手机扬声器」（不见了就再建，不退回默认输出）（目标缓冲 60 ms，Ctrl-C 结束）\n"))
        << speaker.out() << speaker.err();
    ASSERT_TRUE(speaker.says("[audio] USB · 采集 手机扬声器 · 已发 ")) << speaker.out();
    ASSERT_TRUE(speaker.says("音量 100% · 播放中\n")) << speaker.out();
    ASSERT_TRUE(listed(w.sound, "sinks", "vorn-speaker"));
    EXPECT_EQ(speaker.interrupt(), 128 + SIGINT);
    ASSERT_TRUE(eventually([&] { return !listed(w.sound, "sinks", "vorn-speaker"); }));

    auto volume = run({"--audio-volume", "150"});
    EXPECT_EQ(volume.out, "手机音量 → 100%\n");
    // The phone logs the record once it has read it, a moment after the word ended.
    EXPECT_TRUE(eventually([&] {
        auto log = w.sim.log_lines(w.phone.serial, "speaker");
        return std::find(log.begin(), log.end(), "volume 100") != log.end();
    })) << testing::PrintToString(w.sim.log_lines(w.phone.serial, "speaker"));
    auto unreachable = run({"--audio-volume", "40", "127.0.0.9"});
    EXPECT_EQ(unreachable.err, "设不了音量：连不上音频端口\n");
    EXPECT_EQ(unreachable.status, 1);

    EXPECT_EQ(run({"--phone-volume"}).out, "手机媒体音量：7/15 档（47%）\n");
    EXPECT_EQ(run({"--phone-volume", "300"}).out, "手机媒体音量：7/15 档（47%）\n") << "300 is no 8-bit number";
    auto set = run({"--phone-volume", "10"});
    EXPECT_TRUE(set.out.starts_with("手机媒体音量 → 10%（档位 ")) << set.out << set.err;
}

TEST(PeripheralWords, MeetingAndWatchWords) {
    peripherals_test::World w(simtest::Kind::Usb, true);
    ASSERT_TRUE(w.sound.ready());
    Running meeting({"--meet"});
    ASSERT_TRUE(meeting.says("+ VornMic + 手机扬声器\n")) << meeting.out() << meeting.err();
    ASSERT_TRUE(meeting.says("[meet] 喇叭 ")) << meeting.out();
    ASSERT_TRUE(meeting.says(" · 麦克风 麦克风在采集 rms ")) << meeting.out();
    // Before the first sample the board never says the microphone captures.
    EXPECT_EQ(meeting.out().find("麦克风在采集 rms 0 "), std::string::npos) << meeting.out();
    EXPECT_EQ(meeting.interrupt(), 128 + SIGINT);
    ASSERT_TRUE(eventually([&] { return !listed(w.sound, "sources", "VornMic"); }));

    EXPECT_EQ(run({"--meet-stop"}).out, "会议模式已关闭\n");
    EXPECT_EQ(w.sim.log_lines(w.phone.serial, "am").back(), "force-stop vorn.cam");

    const fs::path folder = w.settings.home() / "watch";
    const auto t0 = std::chrono::steady_clock::now();
    auto watched = run({"--watch-cam", folder.string(), "3"});
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 3s);
    EXPECT_EQ(watched.status, 0);
    EXPECT_TRUE(watched.out.starts_with("监控中：每 5 分钟一段，写到 " + folder.string() + "\n")) << watched.out;
    EXPECT_NE(watched.out.find("[watch] "), std::string::npos);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(w.sim.log_lines(w.phone.serial, "am").back(), "force-stop vorn.cam");

    // Another program on the camera port: the watch says so, instead of
    // claiming that a camera link of its own runs.
    auto other = net::listen("0.0.0.0", cam::port());
    ASSERT_TRUE(other);
    auto taken = run({"--watch-cam", folder.string(), "3"});
    EXPECT_EQ(taken.err, "监控没起来：端口 " + std::to_string(cam::port()) + " 被别的程序占用了（不是这里的链路）\n");
    EXPECT_EQ(taken.status, 1);
}
