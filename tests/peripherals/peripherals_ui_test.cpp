// The peripherals tab: what each card shows for the bridges' states, the
// handlers of its messages, and the tab drawn headless with its controls.

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>

#include "app/handlers.hpp"
#include "app/view.hpp"
#include "base/config.hpp"
#include "gui/node.hpp"
#include "gui/testing.hpp"
#include "link/adb.hpp"
#include "peripherals/audio.hpp"
#include "session/apps.hpp"
#include "peripherals/cam.hpp"
#include "peripherals/mic.hpp"
#include "peripherals/ui/peripherals_ui.hpp"
#include "base/text.hpp"
#include "support/peripherals_env.hpp"
#include "support/session_env.hpp"

namespace ui = peripherals_ui;
using namespace std::chrono_literals;

namespace {

// Runs every job of a task on this thread and hands back the messages.
std::vector<Message> run(Task task) {
    std::vector<Message> out;
    for (auto& item : task.items()) {
        if (auto* m = std::get_if<Message>(&item)) out.push_back(*m);
        else if (auto* job = std::get_if<Task::Job>(&item)) out.push_back((*job)());
    }
    return out;
}

template <class M>
Task send(App& app, M m) {
    Message msg(std::move(m));
    return app.update(msg);
}

template <class M>
const M* as(const Message& m) {
    return msg::get_if<M>(&m);
}

}  // namespace

TEST(PeripheralsTab, NumbersAndTexts) {
    struct Byte {
        float in;
        uint8_t out;
    } bytes[] = {{0, 0}, {49.5f, 50}, {49.49f, 49}, {-3, 0}, {300, 255}, {NAN, 0}};
    for (auto b : bytes) EXPECT_EQ(ui::slider_byte(b.in), b.out) << b.in;

    using Reading = std::optional<std::pair<int32_t, int32_t>>;
    struct Volume {
        Reading in;
        std::optional<std::pair<uint8_t, uint8_t>> out;
    } volumes[] = {
        {std::pair{7, 15}, std::pair<uint8_t, uint8_t>{47, 15}},
        {std::pair{1, 0}, std::pair<uint8_t, uint8_t>{100, 1}},
        {std::pair{5, 1}, std::pair<uint8_t, uint8_t>{255, 1}},
        {std::pair{-1, 15}, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& v : volumes) EXPECT_EQ(ui::phone_volume_of(v.in), v.out);

    EXPECT_EQ(ui::clock_text(61), "1:01");
    EXPECT_EQ(ui::clock_text(0), "0:00");
    EXPECT_EQ(ui::db_text(0), "-90 dB");
    EXPECT_EQ(ui::db_text(32768), "0 dB");
    EXPECT_EQ(ui::db_text(5657), "-15 dB");
}

TEST(PeripheralsTab, SpeakerCard) {
    audio::Stats idle;
    auto c = ui::speaker_card(idle, false, false, 60, 0, 15);
    EXPECT_EQ(c.subtitle, "手机就是这只音箱");
    EXPECT_EQ(c.button, "开");
    EXPECT_EQ(c.buffer.value, "0/60");
    EXPECT_EQ(c.fill_text, "0%");
    EXPECT_EQ(c.played.value, "0:00");
    EXPECT_EQ(c.capture, "采集：—");
    EXPECT_EQ(ui::speaker_card(idle, false, true, 60, 0, 15).subtitle, "系统里已经出现「手机扬声器」，选它就能放");

    audio::Stats live;
    live.via = "—";
    live.target_ms = 60;
    live.phone_buffer_ms = 150;
    live.phone_underruns = 2;
    live.played_ms = 61999;
    live.source = "默认输出（46）";
    c = ui::speaker_card(live, true, false, 60, 47, 15);
    EXPECT_EQ(c.subtitle, "WiFi · 连接中") << "not playing before the first sound";
    live.status = "采集没有声音：会话管理器（WirePlumber）不在了，没人接通采集";
    EXPECT_EQ(ui::speaker_card(live, true, false, 60, 47, 15).subtitle,
              "WiFi · 采集没有声音：会话管理器（WirePlumber）不在了，没人接通采集");
    live.status = "播放中";
    c = ui::speaker_card(live, true, false, 60, 47, 15);
    EXPECT_EQ(c.subtitle, "WiFi · 播放中 · 电脑的声音正送去手机");
    EXPECT_EQ(c.fill, 100.0f);
    EXPECT_EQ(c.buffer.value, "150/60");
    EXPECT_TRUE(c.underruns.warning);
    EXPECT_EQ(c.played.value, "1:01");
    EXPECT_TRUE(c.capture_amber);
    EXPECT_EQ(c.steps_text, "7 / 15 档");
    live.via = "USB";
    live.source = "手机扬声器";
    c = ui::speaker_card(live, true, true, 60, 0, 0);
    EXPECT_EQ(c.subtitle, "USB · 播放中 · 系统输出设备「手机扬声器」");
    EXPECT_FALSE(c.capture_amber);
    EXPECT_EQ(c.phone_step, 100.0f);
    EXPECT_EQ(c.steps_text, "0 / 0 档");
}

TEST(PeripheralsTab, MicrophoneAndCameraCards) {
    mic::Stats s;
    s.status = "麦克风在采集";
    s.rms = 0;
    s.peak = 8000;
    s.seconds = -1;
    auto m = ui::mic_card(s, true, false);
    EXPECT_EQ(m.subtitle, "LIVE · 还差一步：装成系统输入设备");
    EXPECT_EQ(m.level.value, "-90 dB");
    EXPECT_EQ(m.peak.value, "-12 dB");
    EXPECT_EQ(m.recorded.value, "0:00");
    EXPECT_EQ(m.link_line, "链路：麦克风在采集");
    EXPECT_EQ(ui::mic_card(mic::Stats{}, false, true).subtitle, "LIVE · 系统输入设备里是「手机麦克风」");
    auto off = ui::mic_card(mic::Stats{}, false, false);
    EXPECT_EQ(off.subtitle, "手机会变成电脑的输入设备");
    EXPECT_EQ(off.level.value, "—");

    cam::Stats cs;
    cs.info = {1280, 720, 30, 0};
    cs.fps = 29.6f;
    cs.frames = 120;
    cs.bytes = 3 * 1048576 + 5;
    const cam::Loopback dummy{12, "Dummy video device (0x0000)"};
    struct Case {
        bool on, watching, starting;
        std::optional<cam::Loopback> loop;
        bool exists;
        std::string subtitle;
        bool live;
        bool modprobe;
    } cases[] = {
        {true, false, false, dummy, true, "1280×720 · 选 VornCam", true, false},
        {true, true, false, std::nullopt, false, "还差一个 v4l2loopback 设备", false, true},
        {false, false, true, dummy, true, "正在准备：装 APK、开链路、配好设备", false, false},
        {false, false, false, dummy, true, "会议软件里选「Dummy video device (0x0000)」（/dev/video12）", false, false},
        {false, false, false, std::nullopt, true, "会议软件里选 VornCam（/dev/video10）", false, false},
    };
    for (const auto& c : cases) {
        auto k = ui::camera_card(cs, c.on, c.watching, c.starting, c.loop, c.exists, 10, std::string("boom"));
        EXPECT_EQ(k.subtitle, c.subtitle);
        EXPECT_EQ(k.live, c.live);
        EXPECT_EQ(k.button, c.live ? "关" : "开");
        EXPECT_EQ(k.modprobe.has_value(), c.modprobe);
        EXPECT_EQ(k.dummy_hint.has_value(), c.loop.has_value());
        EXPECT_EQ(k.writer_line.has_value(), c.live);
    }
    auto live = ui::camera_card(cs, true, false, false, std::nullopt, true, 10, std::nullopt);
    EXPECT_EQ(live.fps.value, "30 fps");
    EXPECT_EQ(live.frames.value, "120 帧");
    EXPECT_EQ(live.stream.value, "3 MB");
    EXPECT_EQ(*ui::camera_card(cs, false, false, false, std::nullopt, false, 10, std::nullopt).modprobe,
              "sudo modprobe v4l2loopback video_nr=10 exclusive_caps=1");
}

TEST(PeripheralsHandlers, StateWithoutThePhone) {
    session_test::SettingsScope home(std::string(config::DEFAULT_TEXT));
    App app = App::make_default(StartSwitches{}, Clock::now());
    // No phone: the starts do nothing.
    EXPECT_TRUE(send(app, msg::ToggleCamera{}).empty());
    EXPECT_FALSE(app.cam_starting);
    EXPECT_TRUE(send(app, msg::ToggleMeeting{}).empty());
    EXPECT_TRUE(send(app, msg::ToggleSpeaker{}).empty());
    EXPECT_FALSE(audio::running());

    app.serial = "PHONE1";
    app.cam_starting = true;
    EXPECT_TRUE(send(app, msg::ToggleCamera{}).empty()) << "a start under way ignores the toggle";
    app.cam_starting = false;

    send(app, msg::PhoneVolumeLoaded{std::pair{7, 15}});
    EXPECT_EQ(std::pair(app.phone_volume, app.phone_volume_max), (std::pair<uint8_t, uint8_t>(47, 15)));
    send(app, msg::PhoneVolumeLoaded{std::pair{-1, 15}});
    EXPECT_EQ(app.phone_volume, 47);

    // The computer volume is capped and written to the settings on the pool.
    auto written = run(send(app, msg::SetPcVolume{150}));
    EXPECT_EQ(app.pc_volume, 100);
    EXPECT_EQ(config::get().audio_volume, 100u);
    ASSERT_EQ(written.size(), 1u);
    run(send(app, msg::SetPcVolume{35}));
    EXPECT_EQ(config::reload().audio_volume, 35u) << "the file holds the newest value";

    app.notice = "已启动";
    send(app, msg::CamNamed{std::nullopt});
    EXPECT_EQ(app.notice, "已启动");
    send(app, msg::CamNamed{"改名了"});
    EXPECT_EQ(app.notice, "改名了");
    send(app, msg::CamDeployed{fail("没网")});
    EXPECT_EQ(app.cam_app_state, 0);
    EXPECT_EQ(app.notice, "装不上 VornCam：没网");
    send(app, msg::CamStarted{fail("端口")});
    EXPECT_FALSE(app.camera_on);
    EXPECT_EQ(app.notice, "摄像头没起来：端口");
    send(app, msg::WatchStarted{std::string("监控中")});
    EXPECT_TRUE(app.watch_on);
    send(app, msg::WatchDir{"/tmp/w"});
    EXPECT_EQ(app.watch_dir, "/tmp/w");
    send(app, msg::MeetStarted{fail("摄像头链路已经在跑了")});
    EXPECT_EQ(app.notice, "会议模式没起来：摄像头链路已经在跑了");
    send(app, msg::MicStarted{fail("x")});
    EXPECT_EQ(app.notice, "麦克风没起来：x");
    send(app, msg::CamProbed{std::string("yuyv 1280x720")});
    EXPECT_EQ(app.notice, "系统摄像头可用：yuyv 1280x720");
    if (!cam::loopback()) {
        for (auto& m : run(send(app, msg::ProbeCam{}))) app.update(m);
        EXPECT_EQ(app.notice, "系统摄像头不可用：没有 v4l2loopback 设备");
    }
}

TEST(PeripheralsHandlers, TickDuties) {
    session_test::SettingsScope home(std::string(config::DEFAULT_TEXT));
    const Instant t0 = Clock::now();
    App app = App::make_default(StartSwitches{}, t0);
    app.cam_starting = true;
    app.cam_starting_since = t0;
    app.peripherals_tick(t0 + 20s);
    EXPECT_TRUE(app.cam_starting) << "20 s exactly is not yet a time-out";
    app.peripherals_tick(t0 + 20s + 1ms);
    EXPECT_FALSE(app.cam_starting);
    EXPECT_FALSE(app.cam_starting_since);
    EXPECT_EQ(app.notice, "摄像头启动超时（可能在等系统授权，或被别的程序占用）");

    app.speaker_on = true;
    app.peripherals_tick(t0 + 21s);
    EXPECT_FALSE(app.speaker_on);
    EXPECT_EQ(app.notice, "手机已断开，扬声器已停");

    app.mic_level = 0.5f;
    app.mic_peak = 0.5f;
    app.peripherals_tick(t0 + 22s);
    EXPECT_NEAR(app.mic_level, 0.5f * 0.82f, 1e-6);
    EXPECT_NEAR(app.mic_peak, 0.492f, 1e-6);

    EXPECT_TRUE(app.camera_app_check(t0 + 30s).empty()) << "no phone";
    app.serial = "PHONE1";
    EXPECT_TRUE(app.camera_app_check(t0 + 1s).empty()) << "less than 2 s since the last check";
    EXPECT_FALSE(app.camera_app_check(t0 + 30s).empty());
    EXPECT_TRUE(app.camera_app_check(t0 + 31s).empty());
    app.cam_app_state = 1;
    EXPECT_TRUE(app.camera_app_check(t0 + 60s).empty()) << "known: no more checks";
}

// The tab drawn headless: the header pills, the volume slider and the copy
// button send their messages.
TEST(PeripheralsTab, ControlsSendTheirMessages) {
    session_test::SettingsScope home(std::string(config::DEFAULT_TEXT));
    App app = App::make_default(StartSwitches{}, Clock::now());
    app.notice = "这是通知";
    gui::testing::Headless h([&] { return view_peripherals_tab(app); }, {520, 3000});
    h.frame();
    auto root = view_peripherals_tab(app);
    (void)gui::testing::measure(root, {520, 3000});

    // Find each pill by its label and click it.
    std::vector<std::pair<std::string, gui::Rect>> buttons;
    std::function<void(const gui::Node&, gui::Point)> walk = [&](const gui::Node& n, gui::Point at) {
        gui::Point here{at.x + n.rect.x, at.y + n.rect.y};
        if (n.kind == gui::Element::Kind::Button || n.kind == gui::Element::Kind::Slider) {
            std::string label;
            std::function<void(const gui::Node&)> text_of = [&](const gui::Node& c) {
                if (c.kind == gui::Element::Kind::Text && label.empty()) label = c.content;
                for (auto& ch : c.children) text_of(ch.node());
            };
            text_of(n);
            if (n.kind == gui::Element::Kind::Slider) label = "slider";
            buttons.push_back({label, {here.x, here.y, n.rect.width, n.rect.height}});
        }
        for (auto& c : n.children) walk(c.node(), here);
    };
    walk(root.node(), {0, 0});
    auto click = [&](const std::string& label, size_t nth = 0) -> std::vector<Message> {
        for (auto& [l, r] : buttons)
            if (l == label && nth-- == 0) {
                std::vector<Message> out;
                for (auto& m : h.click({r.x + r.width / 2, r.y + r.height / 2})) out.push_back(std::any_cast<Message>(m));
                return out;
            }
        ADD_FAILURE() << "no control " << label;
        return {};
    };
    auto first = [](const std::vector<Message>& ms) { return ms.empty() ? Message(msg::Noop{}) : ms.front(); };
    EXPECT_TRUE(as<msg::DeployCam>(first(click("重试"))));
    EXPECT_TRUE(as<msg::ToggleMeeting>(first(click("进入"))));
    EXPECT_TRUE(as<msg::ToggleSpeaker>(first(click("开", 0))));
    EXPECT_TRUE(as<msg::ToggleMic>(first(click("开", 1))));
    EXPECT_TRUE(as<msg::ToggleCamera>(first(click("开", 2))));
    EXPECT_TRUE(as<msg::InstallMicDevice>(first(click("装成输入设备"))));
    EXPECT_TRUE(as<msg::RefreshMedia>(first(click("刷新"))));
    EXPECT_TRUE(as<msg::ScanQr>(first(click("扫"))));
    EXPECT_TRUE(as<msg::DocShot>(first(click("拍"))));
    EXPECT_TRUE(as<msg::ToggleWatch>(first(click("开始"))));
    if (!std::filesystem::exists("/dev/video10")) {
        auto copied = first(click("复制命令"));
        ASSERT_TRUE(as<msg::CopyToPc>(copied));
        EXPECT_EQ(as<msg::CopyToPc>(copied)->text, "sudo modprobe v4l2loopback video_nr=10 exclusive_caps=1");
    }
    // The first slider is this computer's volume: its middle is 50.
    auto slid = first(click("slider", 0));
    ASSERT_TRUE(as<msg::SetPcVolume>(slid));
    EXPECT_NEAR(as<msg::SetPcVolume>(slid)->volume, 50, 1);
    EXPECT_TRUE(as<msg::SetPhoneVolume>(first(click("slider", 1))));
}

namespace {

// Runs a task's jobs on this thread and hands every message back to the
// application, until nothing is left; refreshes (Tick) and no-ops are
// dropped so the test drives only the peripheral handlers.
void drain(App& app, Task task) {
    std::vector<Message> pending = run(std::move(task));
    for (int turns = 0; !pending.empty() && turns < 50; ++turns) {
        Message m = std::move(pending.front());
        pending.erase(pending.begin());
        if (as<msg::Tick>(m) || as<msg::Noop>(m)) continue;
        for (auto& next : run(app.update(m))) pending.push_back(std::move(next));
    }
    EXPECT_TRUE(pending.empty()) << "the handlers kept asking for more";
}

template <class M>
void act(App& app, M m) {
    drain(app, send(app, std::move(m)));
}

bool vornmic_listed(const sound_test::SoundServer& sound) {
    for (auto line : text::lines(sound.list("sources"))) {
        auto f = text::fields(line);
        if (f.size() >= 2 && f[1] == "VornMic") return true;
    }
    return false;
}

}  // namespace

// The handlers against the simulated phone and the real sound server, their
// jobs run in place: adoption installs the companion app, the microphone
// toggle brings up the link and the device and takes both down again, the
// meter moves with the tone, the volumes reach the phone, meeting mode comes
// and goes.
TEST(PeripheralsHandlers, OnThePhone) {
    peripherals_test::World w(simtest::Kind::Usb, true);
    // The control line the program installs at start.
    struct Hooks {
        Hooks() {
            adb::set_session_hooks({.restore_ime = {},
                                    .line_at = [](const std::string& host, uint16_t port, const std::string& token,
                                                  const std::string& line) {
                                        return apps::line_at(host, port, std::optional<std::string_view>(token), line);
                                    },
                                    .overlay_standby = {}});
        }
        ~Hooks() { adb::set_session_hooks({}); }
    } hooks;
    ASSERT_TRUE(w.sound.ready());
    App app = App::make_default(StartSwitches{}, Clock::now());
    app.serial = w.phone.serial;

    drain(app, app.adopt_peripherals());
    drain(app, app.camera_app_check(Clock::now() + 1h));
    EXPECT_EQ(app.cam_app_state, 0) << "the companion app is not installed yet";
    act(app, msg::DeployCam{});
    EXPECT_EQ(app.cam_app_state, 1) << app.notice;
    EXPECT_FALSE(audio::running()) << "audio.enabled is off";

    act(app, msg::ToggleMic{});
    EXPECT_TRUE(app.mic_on) << app.notice;
    EXPECT_TRUE(mic::running());
    EXPECT_TRUE(app.mic_device_present);
    EXPECT_EQ(app.notice, "麦克风已接入：系统输入设备「手机麦克风」");
    ASSERT_TRUE(peripherals_test::eventually([] { return mic::stats().rms > 0; })) << mic::stats().status;
    Instant now = Clock::now();
    for (int i = 0; i < 20; ++i) app.peripherals_tick(now += 33ms);
    EXPECT_GT(app.mic_level, 0.5f) << "a tone at -15 dB lifts the meter past the middle";
    EXPECT_GE(app.mic_peak, app.mic_level);

    act(app, msg::ToggleMic{});
    EXPECT_FALSE(app.mic_on);
    EXPECT_FALSE(mic::running());
    EXPECT_FALSE(app.mic_device_present) << "the device went with the link";
    EXPECT_EQ(w.sim.log_lines(w.phone.serial, "am").back(), "force-stop vorn.cam");
    ASSERT_TRUE(peripherals_test::eventually([&] { return !vornmic_listed(w.sound); }));

    // The simulated phone takes the number as its step: 4 of 15, read back
    // over the control line as 27 %.
    act(app, msg::SetPhoneVolume{4});
    EXPECT_EQ(app.phone_volume_max, 15);
    EXPECT_EQ(app.phone_volume, 27);

    act(app, msg::ToggleSpeaker{});
    EXPECT_TRUE(app.speaker_on);
    EXPECT_EQ(app.notice, "手机放音中：目标缓冲 60 ms");
    ASSERT_TRUE(peripherals_test::eventually([] { return audio::stats().status == "播放中"; }, 20s));
    act(app, msg::SetPcVolume{30});
    ASSERT_TRUE(peripherals_test::eventually([&] {
        auto log = w.sim.log_lines(w.phone.serial, "speaker");
        return std::find(log.begin(), log.end(), "volume 30") != log.end();
    }));
    act(app, msg::ToggleSpeaker{});
    EXPECT_FALSE(app.speaker_on);
    EXPECT_FALSE(audio::running());
    EXPECT_EQ(app.notice, "已停止手机放音");

    act(app, msg::ToggleMeeting{});
    EXPECT_TRUE(app.notice.starts_with("会议模式：")) << app.notice;
    EXPECT_TRUE(audio::running() && mic::running() && cam::running());
    EXPECT_FALSE(app.speaker_on || app.mic_on || app.camera_on) << "meeting mode keeps the toggles' flags";
    act(app, msg::ToggleMeeting{});
    EXPECT_EQ(app.notice, "已关闭会议模式");
    EXPECT_FALSE(audio::running() || mic::running() || cam::running());
    ASSERT_TRUE(peripherals_test::eventually([&] { return !vornmic_listed(w.sound) && !audio::find_null_sink(); }));
    EXPECT_EQ(w.sim.log_lines(w.phone.serial, "am").back(), "force-stop vorn.cam");
}

// The microphone switched on ten times, with no FIFO left from before and
// with one: each time the graph holds exactly one VornMic, made by one pipe
// source, and no sink of the link sits idle in the user's output list.
TEST(PeripheralsHandlers, EverySwitchOnGivesOneMicrophoneSource) {
    peripherals_test::World w(simtest::Kind::Usb, true);
    ASSERT_TRUE(w.sound.ready());
    App app = App::make_default(StartSwitches{}, Clock::now());
    app.serial = w.phone.serial;
    drain(app, app.adopt_peripherals());
    act(app, msg::DeployCam{});
    auto count = [](const json::Value& graph, const std::string& name) {
        int n = 0;
        for (const auto& o : *graph.as_array()) n += sound::node_name(o) == name;
        return n;
    };
    auto pipe_modules = [&] {
        int n = 0;
        for (auto line : text::lines(w.sound.list("modules"))) n += line.find("module-pipe-source") != std::string::npos;
        return n;
    };
    for (int round = 1; round <= 10; ++round) {
        std::error_code ec;
        if (round % 2 == 1) std::filesystem::remove(w.sound.dir() / "vorn-mic.fifo", ec);
        act(app, msg::ToggleMic{});
        ASSERT_TRUE(app.mic_on) << "round " << round << ": " << app.notice;
        ASSERT_TRUE(peripherals_test::eventually([] { return mic::stats().rms > 0; }, 30s))
            << "round " << round << ": " << mic::stats().status;
        const json::Value graph = sound::parse_graph(w.sound.dump());
        EXPECT_EQ(count(graph, mic::SOURCE), 1) << "round " << round << "\n" << w.sound.list("sources");
        EXPECT_EQ(count(graph, mic::SINK), 0) << "round " << round << "\n" << w.sound.list("sinks");
        EXPECT_EQ(pipe_modules(), 1) << "round " << round << "\n" << w.sound.list("modules");
        EXPECT_EQ(peripherals_test::processes_with({"pw-loopback"}), 0) << "round " << round;
        act(app, msg::ToggleMic{});
        EXPECT_FALSE(mic::running());
        ASSERT_TRUE(peripherals_test::eventually([&] { return !vornmic_listed(w.sound) && pipe_modules() == 0; }))
            << "round " << round << "\n" << w.sound.list("modules");
        if (::testing::Test::HasFailure()) return;
    }
}
