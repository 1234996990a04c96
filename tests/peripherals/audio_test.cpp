#include <gtest/gtest.h>
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "base/config.hpp"
#include "base/net.hpp"
#include "base/proc.hpp"
#include "link/adb.hpp"
#include "link/auth.hpp"
#include "peripherals/audio.hpp"
#include "peripherals/bridge.hpp"
#include "peripherals/cam.hpp"
#include "peripherals/mic.hpp"
#include "peripherals/sound.hpp"
#include "session/proto.hpp"
#include "support/file_bytes.hpp"
#include "support/peripherals_env.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using peripherals_test::eventually;

namespace {

std::string hex(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) out += fmt::format("{:02X} ", c);
    if (!out.empty()) out.pop_back();
    return out;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A tone of `seconds` in 48 kHz stereo s16le, 440 Hz left and 660 Hz right.
std::string tone(double seconds) {
    std::string out;
    const size_t frames = size_t(seconds * 48000);
    for (size_t i = 0; i < frames; ++i)
        // Frequencies whose common period (10 s) is longer than the tone, so
        // a piece of it is found in one place only.
        for (double f : {440.3, 660.7}) {
            auto v = int16_t(std::lround(12000 * std::sin(2 * M_PI * f * double(i) / 48000.0)));
            out.push_back(char(v & 0xff));
            out.push_back(char((v >> 8) & 0xff));
        }
    return out;
}

// The speaker link's phone statistics from the sim's speaker log lines.
std::vector<std::string> speaker_log(const peripherals_test::World& w) {
    return w.sim.log_lines(w.phone.serial, "speaker");
}

// The PCM record count of the phone's last "stop pcm=N" line.
long last_pcm_count(const std::vector<std::string>& log) {
    for (auto it = log.rbegin(); it != log.rend(); ++it)
        if (it->starts_with("stop pcm=")) return std::stol(it->substr(9));
    return -1;
}

void set_settings(peripherals_test::World& w, std::initializer_list<std::pair<const char*, const char*>> changes) {
    std::string text = slurp(w.settings.home() / "config.conf");
    for (auto [k, v] : changes) text = config::patch(text, k, v);
    w.settings.write(text);
}

bool start_bridge(const peripherals_test::World& w) {
    const auto c = config::get();
    return audio::start(w.phone.serial, "", audio::port(), c.audio_sink, c.audio_target_ms, c.audio_volume);
}

// A bridge playing through the virtual device to a phone that reports a
// steady buffer.
void start_playing(peripherals_test::World& w) {
    ASSERT_TRUE(w.sound.ready());
    w.sim.set(w.phone.serial, "knob:speaker_stats", "0 60");
    ASSERT_TRUE(start_bridge(w));
    ASSERT_TRUE(eventually([] { return audio::stats().status == "播放中"; }, 20s)) << audio::stats().status;
}

}  // namespace

TEST(SpeakerRecords, BytesAndPhoneStatistics) {
    EXPECT_EQ(hex(audio::frame(audio::type::start, audio::start_payload(100, 60))),
              "00 00 00 0B 22 08 80 F7 02 10 02 18 64 20 3C");
    EXPECT_EQ(hex(audio::frame(audio::type::volume, proto::varint(1, 50))), "00 00 00 03 26 08 32");
    EXPECT_EQ(hex(audio::frame(audio::type::stop, "")), "00 00 00 01 24");
    EXPECT_EQ(audio::frame(audio::type::pcm, std::string(audio::CHUNK, '\0')).substr(0, 5), std::string("\0\0\x0f\x01\x23", 5));

    struct Case {
        std::string payload;
        uint32_t underruns, buffer_ms;
        uint64_t first;
    } cases[] = {
        {proto::varint(4, 80) + proto::varint(3, 2) + proto::varint(1, 1ull << 40), 2, 80, 1ull << 40},
        {proto::varint(3, 2) + proto::varint(3, 5), 5, 0, 0},                     // a later field wins
        {proto::varint(3, (1ull << 32) + 7), 7, 0, 0},                           // low 32 bits
        {proto::text(9, "skip") + proto::varint(4, 30), 0, 30, 0},              // skipped by wire type
        {proto::varint(4, 30) + std::string("\x09") + proto::varint(3, 9), 0, 30, 0},  // wire type 1 ends it
        {std::string("\x20\xff"), 0, 0, 0},                                     // cut varint: 0
    };
    for (const auto& c : cases) {
        auto s = audio::decode_stats(c.payload);
        EXPECT_EQ(s.underruns, c.underruns) << hex(c.payload);
        EXPECT_EQ(s.buffer_ms, c.buffer_ms) << hex(c.payload);
        EXPECT_EQ(s.first, c.first) << hex(c.payload);
    }
}

TEST(SpeakerCapture, OutputsAndCommandLines) {
    const std::string status =
        "PipeWire 'pipewire-0'\nAudio\n ├─ Devices:\n │  \n ├─ Sinks:\n │      35. Dummy Output  [vol: 1.00]\r\n"
        " │  *   46. 手机扬声器 [vol: 1.00]\n │  \n ├─ Sources:\n │  *   42. Mic\n";
    EXPECT_EQ(audio::default_sink_id(status), 46u);
    EXPECT_EQ(audio::default_sink_id("Sinks:\n  35. a\nSources:\n *  42. b\n"), std::nullopt);
    EXPECT_EQ(audio::default_sink_id("Sinks:\n * x. a\n *  7\n"), 7u);
    EXPECT_EQ(audio::default_sink_id("nothing"), std::nullopt);

    const std::string sinks = R"([
      {"id": 50, "info": {"props": {"node.name": "vorn-speaker", "media.class": "Audio/Sink"}}},
      {"id": 51, "info": {"props": {"node.name": "vorn-speaker", "media.class": "Audio/Source"}}},
      {"id": -5, "info": {"props": {"node.name": "vorn-speaker", "media.class": "Audio/Sink"}}},
      {"id": 52, "info": {"props": {"node.name": "vorn-speaker", "media.class": "Audio/Sink"}}}])";
    EXPECT_EQ(audio::null_sink_ids(sinks), (std::vector<uint32_t>{50, 0, 52}));
    EXPECT_TRUE(audio::null_sink_ids("{").empty());
    EXPECT_TRUE(audio::null_sink_ids("{}").empty());

    auto args = audio::pw_record_args("alsa_output.x");
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 3),
              (std::vector<std::string>{"pw-record", "--target", "alsa_output.x"}));
    EXPECT_EQ(args.back(), "-");
    EXPECT_EQ(audio::ffmpeg_capture_args("46")[7], "@DEFAULT_SINK@.monitor");
    EXPECT_EQ(audio::ffmpeg_capture_args("+46")[7], "@DEFAULT_SINK@.monitor");
    EXPECT_EQ(audio::ffmpeg_capture_args("alsa_output.x")[7], "alsa_output.x.monitor");
    EXPECT_NE(audio::virtual_sink_props().find("node.name=vorn-speaker node.description=\"手机扬声器\""),
              std::string::npos);
}

TEST(SpeakerBridge, RegistryAndVolumes) {
    peripherals_test::World w(simtest::Kind::Wifi);
    EXPECT_FALSE(audio::stop());
    EXPECT_FALSE(audio::set_volume(50));
    auto idle = audio::stats();
    EXPECT_EQ(idle.status, "未启动");
    EXPECT_EQ(idle.via, "—");
    EXPECT_EQ(idle.volume, 100u);
    EXPECT_EQ(idle.target_ms, 0u);
    EXPECT_EQ(audio::port(), uint16_t(config::get().net_video_port + 20));

    // Nothing answers the speaker port: attempts fail and are counted.
    ASSERT_TRUE(audio::start(w.phone.serial, "", audio::port(), "", 0, 250));
    EXPECT_FALSE(audio::start(w.phone.serial, "", audio::port(), "", 60, 100));
    EXPECT_TRUE(audio::running());
    auto s = audio::stats();
    EXPECT_EQ(s.target_ms, 10u);
    EXPECT_EQ(s.volume, 100u);
    ASSERT_TRUE(eventually([] { return audio::stats().reconnects >= 2; }));
    EXPECT_EQ(audio::stats().status, "连不上音频端口");
    EXPECT_EQ(audio::stats().via, "WiFi");
    EXPECT_FALSE(audio::set_volume(40)) << "no live link between attempts";
    EXPECT_TRUE(audio::stop());
    EXPECT_FALSE(audio::running());
    EXPECT_FALSE(audio::virtual_sink_live());
}

// A phone of our own answering by hand: its refusals and silences end the
// attempt with the texts of each case.
TEST(SpeakerSession, HandshakeEndings) {
    peripherals_test::World w;
    set_settings(w, {{"audio.virtual_sink", "false"}});
    struct Case {
        std::string name;
        std::function<void(net::Socket&)> phone;
        std::string text;
    } cases[] = {
        {"refused", [](net::Socket& s) { bridge::read(s, 1 << 20); s.write_all(bridge::frame(0x04, proto::text(2, "unauthorized"))); },
         "音频端口拒绝了令牌"},
        {"odd answer", [](net::Socket& s) { bridge::read(s, 1 << 20); s.write_all(bridge::frame(0x0B, "")); }, "音频端口没有应答"},
        {"zero length", [](net::Socket& s) { bridge::read(s, 1 << 20); s.write_all(std::string("\0\0\0\0", 4)); },
         "音频端口没有应答"},
        {"statistics before START-ok",
         [](net::Socket& s) {
             bridge::read(s, 1 << 20);
             s.write_all(bridge::frame(0x02, ""));
             bridge::read(s, 1 << 20);
             s.write_all(bridge::frame(0x25, proto::varint(4, 60)));
         },
         "手机拒绝开始播放"},
    };
    for (auto& c : cases) {
        auto listener = net::listen("127.0.0.1", 0);
        ASSERT_TRUE(listener);
        std::jthread phone([&] {
            if (auto s = listener->accept(5s)) {
                s->set_read_timeout(5s);
                c.phone(*s);
                std::this_thread::sleep_for(200ms);
            }
        });
        audio::Attempt a;
        a.serial = w.phone.serial;
        a.host = "127.0.0.1";
        a.port = listener->port();
        a.token = "token";
        a.stop = std::make_shared<std::atomic<bool>>(false);
        a.stats = std::make_shared<audio::StatsBox>();
        a.control = std::make_shared<audio::Control>();
        a.target_cell = std::make_shared<std::atomic<uint32_t>>(60);
        a.raise = std::make_shared<std::atomic<bool>>(false);
        a.raise_lock = std::make_shared<std::mutex>();
        a.last_raise = std::make_shared<std::chrono::steady_clock::time_point>();
        auto out = audio::session(a);
        EXPECT_FALSE(out.stopped) << c.name;
        EXPECT_EQ(out.text, c.text) << c.name;
    }
}

// A sound of `frames` stereo frames whose every frame names its own place:
// left 1 + i mod 16384, right 1 + i / 16384 (never 0, so silence the sound
// server puts in is told apart, and a lost or swapped byte shows).
std::string counting_sound(size_t frames) {
    std::string out;
    for (size_t i = 0; i < frames; ++i)
        for (auto v : {uint16_t(1 + i % 16384), uint16_t(1 + i / 16384)}) {
            out.push_back(char(v & 0xff));
            out.push_back(char(v >> 8));
        }
    return out;
}

// The bridge's own path, capture reader → records → phone, fed by a stand-in
// capture program that writes a known sound and then paced silence: the phone
// plays it byte for byte after the priming records, and the live link
// carries a volume.
TEST(SpeakerLink, OwnPathIsByteExact) {
    peripherals_test::World w(simtest::Kind::Usb, true);
    set_settings(w, {{"audio.virtual_sink", "false"}, {"audio.sink", "fixed-source"}});
    const std::string sound = tone(2.0);
    const fs::path file = w.settings.home() / "tone.raw", bin = w.settings.home() / "bin";
    std::ofstream(file, std::ios::binary) << sound;
    fs::create_directories(bin);
    // Its help is the real one's: the program asks it once per process, and
    // the tests after this one record with the real pw-record.
    std::ofstream(bin / "pw-record") << "#!/bin/sh\n"
                                        "case \"$1\" in --help) exec /usr/bin/pw-record --help;; esac\n"
                                        "echo \"$@\" >> '" << (w.settings.home() / "capture.args").string() << "'\n"
                                        "cat '" << file.string() << "'\n"
                                        "while :; do head -c 3840 /dev/zero; sleep 0.02; done\n";
    fs::permissions(bin / "pw-record", fs::perms::owner_all);
    update_test::EnvScope path{{"PATH", bin.string() + ":" + simtest::SimWorld::bin().string() + ":/usr/bin:/bin"}};
    w.sim.set(w.phone.serial, "knob:speaker_record", "1");
    w.sim.set(w.phone.serial, "knob:speaker_stats", "0 60");

    ASSERT_TRUE(start_bridge(w));
    ASSERT_TRUE(eventually([] { return audio::stats().played_ms >= 3000; }, 20s)) << audio::stats().status;
    EXPECT_EQ(audio::stats().source, "默认输出（fixed-source）");
    EXPECT_EQ(audio::stats().status, "播放中");
    EXPECT_TRUE(audio::set_volume(250));
    EXPECT_EQ(audio::stats().volume, 100u);
    EXPECT_TRUE(audio::stop());
    ASSERT_TRUE(eventually([&] { return last_pcm_count(speaker_log(w)) >= 0; }));

    EXPECT_TRUE(slurp(w.settings.home() / "capture.args").starts_with("--target fixed-source --rate 48000"));
    const auto log = speaker_log(w);
    EXPECT_NE(std::find(log.begin(), log.end(), "start 48000 2 100 60"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "volume 100"), log.end());
    EXPECT_NE(log.back().find(" bad=0 "), std::string::npos) << log.back();
    const std::string heard = slurp(w.phone.dir / "log/speaker.pcm");
    EXPECT_EQ(long(heard.size() / audio::CHUNK), last_pcm_count(log));
    // Three records of priming silence (target 60), then the sound whole.
    ASSERT_GE(heard.size(), 3 * audio::CHUNK + sound.size());
    EXPECT_EQ(heard.substr(0, 3 * audio::CHUNK), std::string(3 * audio::CHUNK, '\0'));
    const std::string played = heard.substr(3 * audio::CHUNK, sound.size());
    size_t differ = 0;
    while (differ < sound.size() && played[differ] == sound[differ]) ++differ;
    EXPECT_EQ(differ, sound.size()) << "the first byte that differs, of " << sound.size();
}

// Through the real sound server: a sound played into the virtual output
// device reaches the phone in order and uncorrupted. A real-time graph may
// drop whole periods or fill them with silence on a loaded machine, so
// missing frames are allowed; frames out of order, altered or torn are not.
TEST(SpeakerLink, SoundThroughTheServerArrivesInOrder) {
    peripherals_test::World w(simtest::Kind::Usb, true);
    ASSERT_TRUE(w.sound.ready());
    w.sim.set(w.phone.serial, "knob:speaker_record", "1");
    w.sim.set(w.phone.serial, "knob:speaker_stats", "0 60");
    ASSERT_TRUE(start_bridge(w));
    ASSERT_TRUE(eventually([] { return audio::stats().status == "播放中"; }, 20s)) << audio::stats().status;
    EXPECT_EQ(audio::stats().source, "手机扬声器");
    EXPECT_EQ(audio::stats().via, "USB");
    EXPECT_TRUE(audio::virtual_sink_live());

    constexpr size_t FRAMES = 2 * 48000;
    const fs::path file = w.settings.home() / "counting.raw";
    std::ofstream(file, std::ios::binary) << counting_sound(FRAMES);
    // A deep playback buffer: a busy machine must not starve the player.
    auto played = proc::run({"paplay", "--raw", "--format=s16le", "--rate=48000", "--channels=2", "--latency-msec=200",
                             "-d", "vorn-speaker", file.string()},
                            {.timeout = 20s});
    ASSERT_TRUE(played.success()) << played.err;
    // The bridge is stopped once the end of the sound reached the phone (a
    // loaded machine sends it late).
    auto last_frame = [&] {
        const std::string pcm = slurp(w.phone.dir / "log/speaker.pcm");
        long last = -1;
        for (size_t at = 0; at + 4 <= pcm.size(); at += 4) {
            const uint16_t left = uint16_t(uint8_t(pcm[at]) | uint8_t(pcm[at + 1]) << 8),
                           right = uint16_t(uint8_t(pcm[at + 2]) | uint8_t(pcm[at + 3]) << 8);
            if (left >= 1 && left <= 16384 && right >= 1) last = std::max(last, long(right - 1) * 16384 + long(left - 1));
        }
        return last;
    };
    EXPECT_TRUE(eventually([&] { return last_frame() >= long(FRAMES) - 4800; }, 30s)) << last_frame();
    EXPECT_TRUE(audio::stop());
    ASSERT_TRUE(eventually([&] { return last_pcm_count(speaker_log(w)) >= 0; }));
    EXPECT_NE(speaker_log(w).back().find(" bad=0 "), std::string::npos) << speaker_log(w).back();

    const std::string heard = slurp(w.phone.dir / "log/speaker.pcm");
    ASSERT_EQ(heard.size() % audio::CHUNK, 0u);
    auto sample = [&](size_t at) { return uint16_t(uint8_t(heard[at]) | uint8_t(heard[at + 1]) << 8); };
    size_t got = 0;
    long last = -1;
    for (size_t at = 0; at + 4 <= heard.size(); at += 4) {
        const uint16_t left = sample(at), right = sample(at + 2);
        if (left == 0 && right == 0) continue;  // silence of the server or of the link
        ASSERT_TRUE(left >= 1 && left <= 16384 && right >= 1) << "a frame no part of the sound, at byte " << at;
        const long index = long(right - 1) * 16384 + long(left - 1);
        ASSERT_LT(index, long(FRAMES)) << "at byte " << at;
        ASSERT_GT(index, last) << "a frame out of order, at byte " << at;
        last = index;
        ++got;
    }
    EXPECT_GE(got, FRAMES * 3 / 4) << "most of the sound arrives";
    // The device goes with the bridge.
    ASSERT_TRUE(eventually([] { return !audio::find_null_sink(); })) << w.sound.list("sinks") << w.sound.dump();
}

// The bridge watches its own capture. When the virtual output device goes
// away under it, it makes the device again and plays on. Without the session
// manager nothing can link a new capture (the links made before stay): the
// device lost then, the bridge says why instead of "播放中" while nothing
// is sent.
TEST(SpeakerLink, LostSourceFoundAgainOrNamed) {
    peripherals_test::World w(simtest::Kind::Usb, true);
    ASSERT_NO_FATAL_FAILURE(start_playing(w));

    ASSERT_EQ(w.sound.destroy_nodes("vorn-speaker"), 1);
    const uint64_t at_loss = audio::stats().played_ms;
    ASSERT_TRUE(eventually([&] { return audio::stats().played_ms >= at_loss + 2000; }, 30s))
        << "sound flows again after the device was lost: " << audio::stats().status;
    EXPECT_EQ(audio::stats().status, "播放中");
    EXPECT_EQ(audio::stats().source, "手机扬声器");
    EXPECT_TRUE(audio::find_null_sink());

    w.sound.kill_session_manager();
    ASSERT_EQ(w.sound.destroy_nodes("vorn-speaker"), 1);
    ASSERT_TRUE(eventually([] { return audio::stats().status.find("会话管理器") != std::string::npos; }, 30s))
        << audio::stats().status;
    // From then on nothing is sent and nothing claims to play.
    const uint64_t at_death = audio::stats().played_ms;
    for (int i = 0; i < 80; ++i) {
        const auto s = audio::stats();
        ASSERT_NE(s.status, "播放中") << "after " << i * 100 << " ms";
        ASSERT_EQ(s.played_ms, at_death);
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(audio::stop());
}

// The speaker's status says what the phone hears: with the session manager
// gone no "播放中" over a capture that sends nothing, and with its device
// gone the device is named, not a buffer raise.
TEST(SpeakerLink, StatusNamesWhatIsGone) {
    peripherals_test::World w(simtest::Kind::Usb, true);
    ASSERT_NO_FATAL_FAILURE(start_playing(w));

    // Past the first seconds an underrun may raise the buffer; the phone's
    // buffer then runs dry as the sound stops, and its underruns are read
    // before the capture's silence is noticed.
    ASSERT_TRUE(eventually([] { return audio::stats().played_ms >= 7000; }, 60s)) << audio::stats().status;
    ASSERT_EQ(w.sound.destroy_nodes("vorn-speaker"), 1);
    w.sim.set(w.phone.serial, "knob:speaker_stats", "5 0");
    std::string before;
    ASSERT_TRUE(eventually([&] {
        const std::string status = audio::stats().status;
        if (status.find("欠载") != std::string::npos) before = status;
        return status.find("手机扬声器") != std::string::npos;
    }, 20s)) << audio::stats().status;
    EXPECT_EQ(before, "") << "an underrun was named before the lost device";
    EXPECT_EQ(audio::stats().target_ms, 60u) << "the buffer was raised for a lost device";
    std::string seen;
    ASSERT_TRUE(eventually([&] {
        const std::string status = audio::stats().status;
        if (status.find("欠载") != std::string::npos) seen = status;
        return status == "播放中";
    }, 20s)) << audio::stats().status;
    EXPECT_EQ(seen, "") << "a lost device is not an underrun";

    w.sound.kill_session_manager();
    ASSERT_EQ(w.sound.destroy_nodes("vorn-speaker"), 1);
    ASSERT_TRUE(eventually([] { return audio::stats().status != "播放中"; }, 10s)) << audio::stats().status;
    EXPECT_TRUE(audio::stop());
}

namespace {

// Captures of this test's sound server that record something else than the
// virtual device (the device's own capture is named "vorn-capture-{pid}").
int captures_of_other_outputs() {
    const char* ours = std::getenv("XDG_RUNTIME_DIR");
    const std::string want = std::string("XDG_RUNTIME_DIR=") + (ours ? ours : "") + '\0';
    int n = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string args = filebytes::read_whole(entry.path() / "cmdline");
        if (args.find("pw-record") == std::string::npos || args.find("node.name=vorn-capture-") != std::string::npos)
            continue;
        n += (filebytes::read_whole(entry.path() / "environ") + '\0').find(want) != std::string::npos;
    }
    return n;
}

}  // namespace

// The virtual device unloaded while the phone reports an underrun, ten
// times: right as the phone reports it, or a little later while the bridge
// reconnects with a raised buffer and takes up the device again. The
// computer's own output is never captured instead (that would send all the
// computer plays to the phone); the device is made again and the sound goes
// on through it.
TEST(SpeakerLink, DeviceUnloadedDuringAnUnderrunNeverTakesTheDefaultOutput) {
    peripherals_test::World w(simtest::Kind::Usb, true);
    ASSERT_TRUE(w.sound.ready());
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_NO_FATAL_FAILURE(start_playing(w));
        // A fresh bridge raises its buffer for underruns only 5 s into an attempt.
        ASSERT_TRUE(eventually([] { return audio::stats().played_ms >= 6000; }, 60s)) << audio::stats().status;
        const auto module = mic::module_in(sound::parse_graph(w.sound.dump()), audio::VIRTUAL_SINK);
        ASSERT_TRUE(module) << "the device was not made by the PulseAudio service";
        w.sim.set(w.phone.serial, "knob:speaker_stats", "1 10");
        if (round < 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300 * round));
        } else {
            ASSERT_TRUE(eventually([] { return audio::stats().status.starts_with("欠载"); }, 20s))
                << audio::stats().status;
            std::this_thread::sleep_for(std::chrono::milliseconds(250 * (round - 2)));
        }
        ASSERT_TRUE(proc::run({"pactl", "unload-module", std::to_string(*module)}, {.timeout = 10s}).success());
        const uint64_t at_unload = audio::stats().played_ms;

        std::vector<std::string> seen;
        auto all = [&] {
            std::string out;
            for (const auto& line : seen) out += line + "\n";
            return out;
        };
        bool taken = false;
        const bool back = eventually(
            [&] {
                const auto s = audio::stats();
                const std::string line = s.source + " · " + s.status;
                if (seen.empty() || seen.back() != line) seen.push_back(line);
                taken = s.source.starts_with("默认输出") || captures_of_other_outputs() > 0;
                return taken || (s.status == "播放中" && s.source == audio::VIRTUAL_LABEL &&
                                 s.played_ms >= at_unload + 2000 && audio::find_null_sink());
            },
            40s);
        ASSERT_FALSE(taken) << "another output is captured\n" << all();
        ASSERT_TRUE(back) << "the device is not back\n" << all();
        EXPECT_TRUE(audio::stop());
        ASSERT_TRUE(eventually([] { return !audio::running() && !audio::find_null_sink(); }, 30s));
        w.sim.set(w.phone.serial, "knob:speaker_stats", "0 60");
    }
}

// Without the session manager nothing links a new stream into the device:
// the speaker says so within 2 s instead of "播放中", while what already
// plays goes on.
TEST(SpeakerLink, SessionManagerGoneIsSaid) {
    peripherals_test::World w(simtest::Kind::Usb, true);
    ASSERT_NO_FATAL_FAILURE(start_playing(w));
    ASSERT_NO_FATAL_FAILURE(peripherals_test::expect_manager_named(w.sound, [] { return audio::stats().status; }, "播放中"));
    EXPECT_TRUE(audio::stop());
}

// A look that cannot read the graph (pw-dump fails, or does not answer, as
// when a session manager started again leaves the server stuck) does not
// keep what an earlier look found: once the manager is started again, the
// status names the unreadable graph, not the manager, and nothing is made
// again meanwhile (the device stays the one made, the default output is
// never taken). Once the graph reads again, the sound plays on through it.
TEST(SpeakerLink, AGraphThatCannotBeReadIsSaid) {
    peripherals_test::World w(simtest::Kind::Usb, true);
    const fs::path bin = w.settings.home() / "dump-bin", broken = w.settings.home() / "graph.broken";
    peripherals_test::stand_in(bin, "pw-dump", "[ -e '" + broken.string() + "' ] && exit 1\n");
    update_test::EnvScope path{{"PATH", bin.string() + ":" + std::getenv("PATH")}};
    ASSERT_NO_FATAL_FAILURE(start_playing(w));
    const auto module = mic::module_in(sound::parse_graph(w.sound.dump()), audio::VIRTUAL_SINK);
    ASSERT_TRUE(module) << "the device was not made by the PulseAudio service";

    peripherals_test::Statuses st{[] { return audio::stats().status; }};
    w.sound.kill_session_manager();
    ASSERT_TRUE(st.until([](const std::string& s) { return s.find("会话管理器") != std::string::npos; })) << st.all();
    std::ofstream{broken};
    const bool served = w.sound.start_session_manager();
    // Said as the capture's sound still goes to the phone, or as it stopped.
    auto unread = [](const std::string& s) {
        return s.find("声音服务器不应答（pw-dump 读不出音频图）") != std::string::npos &&
               s.find("「手机扬声器」") != std::string::npos;
    };
    ASSERT_TRUE(st.until(unread)) << st.all();
    for (int i = 0; i < 30; ++i) {
        const auto s = audio::stats();
        ASSERT_TRUE(unread(s.status)) << "after " << i * 100 << " ms\n" << st.all() << s.status;
        ASSERT_EQ(s.source, audio::VIRTUAL_LABEL);
        std::this_thread::sleep_for(100ms);
    }
    const json::Value graph = sound::parse_graph(w.sound.dump());
    EXPECT_EQ(mic::module_in(graph, audio::VIRTUAL_SINK), module) << "the device was made again";
    EXPECT_EQ(captures_of_other_outputs(), 0) << "another output is captured";

    fs::remove(broken);
    if (served) {
        const uint64_t at_read = audio::stats().played_ms;
        EXPECT_TRUE(eventually([&] {
            const auto s = audio::stats();
            return s.status == "播放中" && s.played_ms >= at_read + 1000;
        })) << audio::stats().status;
        EXPECT_EQ(audio::stats().source, audio::VIRTUAL_LABEL);
    }
    EXPECT_TRUE(audio::stop());
}

// A device asked for while the graph cannot be read is not made again
// beside the one that is there: nothing is made until the graph is seen.
TEST(SpeakerLink, AGraphThatCannotBeReadMakesNoSecondDevice) {
    peripherals_test::World w(simtest::Kind::Usb, true);
    ASSERT_TRUE(w.sound.ready());
    ASSERT_TRUE(audio::ensure_virtual_sink()) << w.sound.dump();
    auto devices = [] {
        const auto listed = proc::run({"pactl", "list", "short", "modules"}, {.timeout = 10s});
        size_t n = 0;
        for (size_t at = listed.out.find(std::string("sink_name=") + audio::VIRTUAL_SINK); at != std::string::npos;
             at = listed.out.find(std::string("sink_name=") + audio::VIRTUAL_SINK, at + 1))
            ++n;
        return n;
    };
    ASSERT_EQ(devices(), 1u);
    {
        const fs::path bin = w.settings.home() / "dump-bin";
        peripherals_test::stand_in(bin, "pw-dump", "exit 1\n");
        update_test::EnvScope path{{"PATH", bin.string() + ":" + std::getenv("PATH")}};
        EXPECT_FALSE(audio::ensure_virtual_sink());
        EXPECT_EQ(devices(), 1u) << "a second device was made while the graph could not be read";
    }
    EXPECT_TRUE(audio::ensure_virtual_sink());
    EXPECT_EQ(devices(), 1u);
    audio::remove_virtual_sink();
    EXPECT_TRUE(eventually([] { return !audio::find_null_sink(); }));
}

// Capturing the default output, the bridge follows it when another output
// becomes the default, and plays on from there.
TEST(SpeakerLink, FollowsTheDefaultOutput) {
    peripherals_test::World w(simtest::Kind::Usb, true);
    ASSERT_TRUE(w.sound.ready());
    set_settings(w, {{"audio.virtual_sink", "false"}});
    w.sim.set(w.phone.serial, "knob:speaker_stats", "0 60");
    ASSERT_TRUE(start_bridge(w));
    ASSERT_TRUE(eventually([] { return audio::stats().status == "播放中"; }, 20s)) << audio::stats().status;
    const std::string first = audio::stats().source;
    ASSERT_TRUE(first.starts_with("默认输出（")) << first;

    ASSERT_TRUE(proc::run({"pactl", "load-module", "module-null-sink", "sink_name=othersink"}, {.timeout = 10s}).success());
    ASSERT_TRUE(proc::run({"pactl", "set-default-sink", "othersink"}, {.timeout = 10s}).success());
    std::string now;
    ASSERT_TRUE(eventually([&] {
        auto id = audio::default_sink_id(sound::command("wpctl", {"status"}).value_or(""));
        now = id ? "默认输出（" + std::to_string(*id) + "）" : "";
        return !now.empty() && now != first;
    }));
    ASSERT_TRUE(eventually([&] { return audio::stats().source == now; }, 20s)) << audio::stats().source;
    const uint64_t at_move = audio::stats().played_ms;
    ASSERT_TRUE(eventually([&] { return audio::stats().played_ms >= at_move + 1000; }, 20s)) << audio::stats().status;
    EXPECT_EQ(audio::stats().status, "播放中");
    EXPECT_TRUE(audio::stop());
}

// A phone reporting too much buffered sound loses chunks; one reporting too
// little gets silence; both at most every 200 ms.
TEST(SpeakerLink, BufferCorrectionsAtTheMarks) {
    peripherals_test::World w(simtest::Kind::Usb, true);
    set_settings(w, {{"audio.virtual_sink", "false"}});
    const std::string target = "默认输出（" + std::to_string(*audio::default_sink_id(sound::command("wpctl", {"status"}).value_or(""))) + "）";

    // Above the high mark (60 + 40): one 20 ms chunk in ten is left out, so
    // less sound is sent than the capture delivered in the same time.
    w.sim.set(w.phone.serial, "knob:speaker_stats", "0 150");
    ASSERT_TRUE(start_bridge(w));
    ASSERT_TRUE(eventually([] { return audio::stats().corrections >= 3; }, 20s));
    EXPECT_EQ(audio::stats().source, target);
    const auto t0 = std::chrono::steady_clock::now();
    const auto before = audio::stats();
    std::this_thread::sleep_for(3s);
    const auto after = audio::stats();
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(after.corrections - before.corrections, 10u);
    EXPECT_LE(after.corrections - before.corrections, uint32_t(wall / 200) + 1);
    EXPECT_LT(double(after.played_ms - before.played_ms), wall - 150);
    audio::stop();
    ASSERT_TRUE(eventually([&] { return last_pcm_count(speaker_log(w)) >= 0 && !audio::running(); }));
    fs::remove(w.phone.dir / "log/speaker.log");

    // Under the low mark (60 - 30): a record of silence goes before a chunk,
    // so the phone receives more records than sound was sent.
    w.sim.set(w.phone.serial, "knob:speaker_stats", "0 10");
    const auto t1 = std::chrono::steady_clock::now();
    ASSERT_TRUE(start_bridge(w));
    ASSERT_TRUE(eventually([] { return audio::stats().corrections >= 10; }, 20s));
    const auto last = audio::stats();
    const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t1).count();
    EXPECT_LE(last.corrections, uint32_t(elapsed / 200) + 2);
    audio::stop();
    ASSERT_TRUE(eventually([&] { return last_pcm_count(speaker_log(w)) >= 0; }));
    EXPECT_GE(last_pcm_count(speaker_log(w)), long(last.played_ms / 20) + 3 + long(last.corrections) - 1);
}

// Underruns after the first 5 s with the buffer under the target raise the
// target by 20 and reconnect; the next START carries it.
TEST(SpeakerLink, UnderrunsRaiseTheTarget) {
    peripherals_test::World w(simtest::Kind::Usb, true);
    set_settings(w, {{"audio.virtual_sink", "false"}});
    std::string rows;
    for (int i = 0; i < 13; ++i) rows += "0 60\n";
    rows += "3 20\n";
    w.sim.set(w.phone.serial, "knob:speaker_stats", rows);
    ASSERT_TRUE(start_bridge(w));
    // The statistics as the raised target is taken up: the next connection's
    // phone reports its own rows again from its first record on.
    audio::Stats s;
    ASSERT_TRUE(eventually([&] {
        s = audio::stats();
        return s.target_ms == 80;
    }, 60s));
    ASSERT_TRUE(eventually([&] {
        auto log = speaker_log(w);
        return std::find(log.begin(), log.end(), "start 48000 2 100 80") != log.end();
    }));
    EXPECT_GE(s.reconnects, 1u);
    EXPECT_EQ(s.phone_underruns, 3u);
    audio::stop();
}

// A phone-side service that refuses to play makes the bridge listen for the
// companion app, which dials in and plays.
TEST(SpeakerLink, RefusedStartSwitchesToTheApp) {
    peripherals_test::World w(simtest::Kind::Wifi, true);
    set_settings(w, {{"audio.virtual_sink", "false"}});
    w.sim.set(w.phone.serial, "knob:refuse", "speaker:start");
    // The app is there, as after the adoption of the phone.
    ASSERT_TRUE(cam::ensure_deployed(w.phone.serial));
    ASSERT_TRUE(start_bridge(w));
    ASSERT_TRUE(eventually([] { return audio::app_endpoint().has_value(); }, 20s)) << audio::stats().status;
    EXPECT_EQ(audio::stats().via, "WiFi");
    ASSERT_TRUE(eventually([] { return audio::stats().status == "播放中"; }, 20s))
        << audio::stats().status << "\n" << testing::PrintToString(w.sim.log_lines(w.phone.serial, "am")) << "\n"
        << testing::PrintToString(w.sim.log_lines(w.phone.serial, "companion"));
    EXPECT_GE(audio::stats().reconnects, 1u);
    const auto endpoint = *audio::app_endpoint();
    EXPECT_EQ(endpoint.second, *auth::current());
    auto am = w.sim.log_lines(w.phone.serial, "am");
    bool launched = false;
    for (const auto& line : am)
        launched = launched || line.find("speaker=1 host=127.0.0.1 speakerport=" + std::to_string(endpoint.first)) != std::string::npos;
    EXPECT_TRUE(launched);
    auto companion = w.sim.log_lines(w.phone.serial, "companion");
    EXPECT_NE(std::find(companion.begin(), companion.end(), "speaker connected"), companion.end());
    audio::stop();
    EXPECT_FALSE(audio::app_endpoint());
}

// Another program holds the speaker's port on this computer: the USB
// phone's forward of it lands on a free port, and the speaker plays
// through that one instead of giving up on USB.
TEST(SpeakerLink, PortHeldHereStillPlaysOverUsb) {
    peripherals_test::World w;
    auto held = net::listen("127.0.0.1", audio::port());
    ASSERT_TRUE(held) << held.error();
    w.boot_service();
    ASSERT_NO_FATAL_FAILURE(start_playing(w));
    EXPECT_EQ(audio::stats().via, "USB");
}

// The speaker played through a forward on a free port while its own was
// held, and was stopped.
static void play_past_a_held_port(peripherals_test::World& w) {
    auto held = net::listen("127.0.0.1", audio::port());
    ASSERT_TRUE(held) << held.error();
    w.boot_service();
    ASSERT_NO_FATAL_FAILURE(start_playing(w));
    audio::stop();
}

// After that, the settings moved the phone's ports and the service was
// started on them; or a second USB phone came: the speaker plays on its
// phone's port as it is now, not on what the earlier forwards said.
TEST(SpeakerLink, AfterAHeldPortTheSpeakerDialsItsPhonesPortAsItIsNow) {
    auto play_after = [](bool second_phone) {
        SCOPED_TRACE(second_phone ? "a second phone" : "the ports moved");
        peripherals_test::World w;
        ASSERT_NO_FATAL_FAILURE(play_past_a_held_port(w));
        if (second_phone) {
            w.phone = w.sim.add_phone("", simtest::Kind::Usb);
        } else {
            w.settings.write(peripherals_test::settings_text());
            (void)adb::shell(w.phone.serial, "pkill -f 'vorn[.]VornServer'");
        }
        w.boot_service();
        ASSERT_NO_FATAL_FAILURE(start_playing(w));
        EXPECT_EQ(audio::stats().via, "USB");
        EXPECT_FALSE(speaker_log(w).empty()) << "the sound went to another phone";
    };
    play_after(false);
    play_after(true);
}

// The phone's service is started again by another process, with a new
// token: the bridge, refused with the token it knew, reads the phone's own
// back and plays again.
TEST(SpeakerLink, ServiceStartedAgainElsewhereIsFollowed) {
    peripherals_test::World w(simtest::Kind::Usb, true);
    ASSERT_NO_FATAL_FAILURE(start_playing(w));
    const std::string before = *auth::for_phone(w.phone.serial);
    const uint32_t reconnects = audio::stats().reconnects;
    (void)adb::shell(w.phone.serial, "pkill -f 'vorn[.]VornServer'");
    const std::string dex = (w.settings.home() / "vorn-server.dex").string();
    auto boot = proc::run({VORN_CLIENT_BIN, "--serial", w.phone.serial, "--boot"},
                          {.input = std::string(), .timeout = 60s, .env = {"ANDROID_VORN_DEX=" + dex}});
    ASSERT_TRUE(boot.success()) << boot.out << boot.err;
    ASSERT_NE(adb::session_token(w.phone.serial, true).value_or(before), before) << "the service kept its token";
    EXPECT_TRUE(eventually(
        [&] {
            const auto s = audio::stats();
            return s.status == "播放中" && s.reconnects > reconnects;
        },
        20s))
        << audio::stats().status;
}

// The phone leaving ends the bridge by itself.
TEST(SpeakerLink, PhoneGoneEndsTheBridge) {
    peripherals_test::World w(simtest::Kind::Usb, true);
    ASSERT_TRUE(start_bridge(w));
    ASSERT_TRUE(eventually([] { return audio::stats().status == "播放中"; }, 20s)) << audio::stats().status;
    w.sim.remove_phone(w.phone.serial);
    ASSERT_TRUE(eventually([] { return !audio::running(); }, 20s));
    EXPECT_FALSE(audio::virtual_sink_live());
    EXPECT_FALSE(audio::find_null_sink());
}

// The volume over a connection of its own, and its refusal.
TEST(SpeakerLink, VolumeOverItsOwnConnection) {
    peripherals_test::World w(simtest::Kind::Usb, true);
    const std::string host = adb::service_host(w.phone.serial);
    ASSERT_TRUE(audio::apply_volume(host, audio::port(), *auth::current(), 40));
    ASSERT_TRUE(eventually([&] {
        auto log = speaker_log(w);
        return std::find(log.begin(), log.end(), "volume 40") != log.end();
    }));
    EXPECT_EQ(audio::apply_volume(host, audio::port(), "wrong", 40).error(), "音频端口拒绝了令牌");
    EXPECT_EQ(audio::apply_volume("127.0.0.1", simtest::SimWorld::free_port(), "x", 40).error(), "连不上音频端口");
}
