#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "base/proc.hpp"
#include "link/auth.hpp"
#include "peripherals/bridge.hpp"
#include "peripherals/mic.hpp"
#include "peripherals/sound.hpp"
#include "session/proto.hpp"
#include "support/peripherals_env.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using peripherals_test::eventually;

namespace {

std::string pcm_of(std::initializer_list<int> samples) {
    std::string out;
    for (int s : samples) {
        out.push_back(char(s & 0xff));
        out.push_back(char((s >> 8) & 0xff));
    }
    return out;
}

std::string graph_of(const std::string& objects) { return "[" + objects + "]"; }

std::string node(const std::string& id, const std::string& props) {
    return "{\"id\":" + id + ",\"info\":{\"props\":{" + props + "}}}";
}

// Sources named VornMic that the sound server lists.
bool listed(const sound_test::SoundServer& sound, const std::string& name) {
    for (auto line : text::lines(sound.list("sources"))) {
        auto f = text::fields(line);
        if (f.size() >= 2 && f[1] == name) return true;
    }
    return false;
}

// What is not silence in recordings of VornMic, a second at a time, until
// half a second of it came or the time is up: a real-time graph on a loaded
// machine may fill moments with silence while its parts start.
struct Heard {
    std::string pcm;
    size_t bytes = 0;
    double frequency() const { return sound_test::frequency(pcm); }
};
Heard heard_in(const sound_test::SoundServer& sound, std::chrono::seconds limit = 60s) {
    Heard heard;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (heard.pcm.size() < 48000 && std::chrono::steady_clock::now() < end) {
        const std::string pcm = sound.record_from("VornMic", 1, 96000);
        for (size_t at = 0; at + 2 <= pcm.size(); at += 2)
            if (pcm[at] != 0 || pcm[at + 1] != 0) heard.pcm.append(pcm, at, 2);
    }
    heard.bytes = heard.pcm.size();
    return heard;
}

bool loopback_of(const std::string& sink) {
    return peripherals_test::processes_with({"pw-loopback", "node.target=" + sink}) > 0;
}

}  // namespace

TEST(MicPieces, HelloTokenLevelsAndMeter) {
    struct Case {
        std::string payload, token;
    } cases[] = {
        {"", ""},
        {proto::text(1, "abc"), "abc"},
        {proto::text(1, "old") + proto::text(1, "new"), "new"},
        {proto::varint(3, 7) + proto::text(1, "t"), "t"},
        {std::string("\x0a\x09" "ab", 4), ""},          // length past the end
        {std::string("\x0b") + proto::text(1, "x"), ""},  // wire type 3 ends decoding
    };
    for (const auto& c : cases) EXPECT_EQ(mic::decode_hello(c.payload), c.token);

    mic::Levels odd;
    odd.add(pcm_of({-32768}) + "\x01");  // three bytes: one sample
    EXPECT_EQ(odd.samples, 1u);
    EXPECT_EQ(odd.peak, 32768u);
    EXPECT_EQ(odd.rms(), 32768u);
    mic::Levels silence;
    silence.add(pcm_of({0, 0, 0}));
    EXPECT_EQ(silence.rms(), 0u);
    EXPECT_EQ(mic::Levels{}.rms(), 0u);

    // A loud signal pulls the meter up by 45 % of the distance; silence lets
    // it fall by 18 % and the peak mark by 0.008 per tick.
    float level = 0, peak = 0;
    mic::meter_step(level, peak, 32768);
    EXPECT_NEAR(level, 0.45f, 1e-6);
    EXPECT_NEAR(peak, 0.45f, 1e-6);
    mic::meter_step(level, peak, 0);
    EXPECT_NEAR(level, 0.45f * 0.82f, 1e-6);
    EXPECT_NEAR(peak, 0.442f, 1e-6);
}

TEST(MicDevice, GraphQuestions) {
    const std::string pipe = node("43", R"("node.name":"VornMic","media.class":"Audio/Source","pulse.module.id":536870913)");
    const std::string loop = node("39", R"("node.name":"VornMic","media.class":"Audio/Source","node.link-group":"x")");
    const std::string sink = node("45", R"("node.name":"VornMicSink","media.class":"Audio/Sink")");
    struct Case {
        std::string graph;
        bool present;
        std::optional<uint64_t> node;
        std::optional<uint32_t> module;
        std::vector<uint64_t> stale;
    } cases[] = {
        {graph_of(loop + "," + sink), false, 39, std::nullopt, {39, 45}},
        {graph_of(pipe), true, 43, 536870913u, {}},
        {graph_of(node("12.5", R"("node.name":"VornMic","media.class":"Audio/Source")") + "," + pipe), true,
         std::nullopt, 536870913u, {}},
        {graph_of(node("-1", R"("node.name":"VornMic","node.trigger":true,"media.class":"Audio/Source")")), false,
         std::nullopt, std::nullopt, {}},
        {graph_of(node("\"7\"", R"("node.name":"VornMic","pulse.module.id":"+17")")), false, std::nullopt, 17u, {}},
        {graph_of(node("8", R"("node.name":"VornMic","pulse.module.id":"-3")")), false, 8, std::nullopt, {}},
        // Objects that changed while pw-dump ran follow in further arrays:
        // one that went away, one that came, one updated without props.
        {graph_of(pipe) + "\n" + graph_of(R"({"id": 43, "info": null})"), false, std::nullopt, std::nullopt, {}},
        {graph_of(sink) + "\n" + graph_of(loop), false, 39, std::nullopt, {45, 39}},
        {graph_of(pipe) + graph_of(R"({"id": 43, "info": {"state": "running"}})"), true, 43, 536870913u, {}},
        {graph_of(pipe) + " trailing", true, 43, 536870913u, {}},
        {"not json", false, std::nullopt, std::nullopt, {}},
        {"{}", false, std::nullopt, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        auto g = sound::parse_graph(c.graph);
        EXPECT_EQ(mic::existing_source_in(g, "VornMic"), c.present) << c.graph;
        EXPECT_EQ(mic::node_in(g, "VornMic"), c.node) << c.graph;
        EXPECT_EQ(mic::module_in(g, "VornMic"), c.module) << c.graph;
        EXPECT_EQ(mic::stale_nodes(g, "VornMicSink", "VornMic"), c.stale) << c.graph;
    }
    EXPECT_EQ(mic::stale_loopbacks("  PID COMMAND\n 12 pw-loopback --capture-props={ node.target=VornMicSink }\r\n"
                                   " 13 pw-loopback --capture-props={ node.target=Other }\n 14 vim node.target=VornMicSink\n",
                                   "VornMicSink"),
              std::vector<std::string>{"12"});
}

// The later arrays pw-dump prints while objects change are updates: only
// "info": null removes an object. Metadata objects never carry "info", so
// the session manager's "default" metadata seen again stays, and a link that
// went away no longer counts.
TEST(SoundGraph, LaterArraysAreUpdates) {
    const std::string meta = R"({"id": 30, "type": "PipeWire:Interface:Metadata", "props": {"metadata.name": "default"}})";
    const std::string meta_again =
        R"({"id": 30, "type": "PipeWire:Interface:Metadata", "props": {"metadata.name": "default"}, "metadata": []})";
    const std::string other_meta =
        R"({"id": 30, "type": "PipeWire:Interface:Metadata", "props": {"metadata.name": "settings"}})";
    const std::string link = R"({"id": 70, "type": "PipeWire:Interface:Link", "info": {"input-node-id": 45, "output-node-id": 12}})";
    struct Case {
        std::string graph;
        bool manager, linked_in;
    } cases[] = {
        {graph_of(meta + "," + link), true, true},
        {graph_of(meta + "," + link) + "\n" + graph_of(meta_again), true, true},
        {graph_of(meta) + graph_of(meta_again) + graph_of(meta_again), true, false},
        {graph_of(link) + "\n" + graph_of(meta), true, true},
        {graph_of(meta + "," + link) + graph_of(R"({"id": 30, "info": null})"), false, true},
        {graph_of(meta + "," + link) + graph_of(R"({"id": 70, "info": null})"), true, false},
        {graph_of(meta) + graph_of(other_meta), false, false},
    };
    for (const auto& c : cases) {
        auto g = sound::parse_graph(c.graph);
        EXPECT_EQ(sound::session_manager_in(g), c.manager) << c.graph;
        EXPECT_EQ(sound::linked(g, 45, true), c.linked_in) << c.graph;
    }
}

// A client that speaks the microphone link by hand: a wrong token is
// refused, PCM before a hello is dropped, and a busy port is named.
TEST(MicLink, TokenPortAndRegistry) {
    peripherals_test::World w;
    const uint16_t port = mic::port();
    EXPECT_EQ(port, uint16_t(config::get().net_video_port + 40));
    auto blocker = net::listen("0.0.0.0", port);
    ASSERT_TRUE(blocker);
    auto busy = mic::start("TestSink", "TestSource");
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), "端口 " + std::to_string(port) + " 被占用（上一次 --mic/--meet 还在跑？）");
    blocker->close();

    ASSERT_TRUE(mic::start("TestSink", "TestSource"));
    EXPECT_EQ(mic::start("TestSink", "TestSource").error(), "麦克风链路已经在跑了");
    EXPECT_TRUE(mic::running());
    EXPECT_EQ(mic::stats().source, "TestSource");
    auto dial = [&] {
        auto s = net::connect("127.0.0.1", port, 2s);
        EXPECT_TRUE(s);
        return std::move(*s);
    };
    auto wrong = dial();
    ASSERT_TRUE(eventually([] { return mic::stats().status == "手机已连上"; }));
    wrong.write_all(bridge::frame(3, pcm_of({1000, 1000})));  // before any hello: dropped
    wrong.write_all(bridge::frame(1, proto::text(1, "not-the-token")));
    ASSERT_TRUE(eventually([] { return mic::stats().status == "手机断开"; }));
    EXPECT_EQ(mic::stats().seconds, 0.0f);

    // A hello alone, then silence: nothing is captured before a sample above
    // zero came; then the tone is.
    auto right = dial();
    right.write_all(bridge::frame(1, proto::text(1, *auth::current())));
    std::string claimed;
    ASSERT_TRUE(eventually([&] {
        right.write_all(bridge::frame(3, pcm_of({0, 0, 0, 0})));
        const auto s = mic::stats();
        if (s.status == "麦克风在采集") claimed = "at " + std::to_string(s.seconds) + " s";
        return s.status == "静音";
    })) << mic::stats().status;
    EXPECT_EQ(claimed, "") << "capturing claimed before any sound";
    // Capturing is said once the sound is seen to reach the source: the
    // phone's pace, 50 ms of tone every 50 ms.
    std::string tone;
    for (int i = 0; i < 2400; ++i) tone += pcm_of({i % 100 < 50 ? 8000 : -8000});
    ASSERT_TRUE(eventually([&] {
        right.write_all(bridge::frame(3, tone));
        return mic::stats().status == "麦克风在采集";
    })) << mic::stats().status;
    right.close();
    ASSERT_TRUE(eventually([] { return mic::stats().status == "手机断开"; }));

    EXPECT_TRUE(mic::stop());
    // A start right after a stop waits for the old link to let the port go.
    auto again = mic::start("TestSink", "TestSource");
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(mic::stop());
    EXPECT_FALSE(mic::stop());
    EXPECT_FALSE(mic::running());
    EXPECT_EQ(mic::stats().status, "未启动");
    // The thread lets the port go and removes the sink it made.
    ASSERT_TRUE(eventually([&] { return net::listen("0.0.0.0", port).ok(); }));
    ASSERT_TRUE(eventually([&] { return !mic::pipewire_node("TestSink"); }));
    EXPECT_FALSE(loopback_of("TestSink"));
}

// With no session token known anywhere, a hello without a token (or with
// any) is refused: nobody feeds the computer's microphone unasked. Started
// for the phone, the link gets a fresh token of its own and says so.
TEST(MicLink, NoTokenNoLink) {
    peripherals_test::World w;
    ASSERT_TRUE(w.sound.ready());
    auth::forget();
    ASSERT_TRUE(mic::start("TestSink", "TestSource"));
    auto stranger = net::connect("127.0.0.1", mic::port(), 2s);
    ASSERT_TRUE(stranger);
    ASSERT_TRUE(eventually([] { return mic::stats().status == "手机已连上"; }));
    stranger->write_all(bridge::frame(1, ""));
    stranger->write_all(bridge::frame(3, pcm_of({8000, -8000, 8000, -8000})));
    ASSERT_TRUE(eventually([] { return mic::stats().status == "手机断开"; }));
    EXPECT_EQ(mic::stats().seconds, 0.0f);
    EXPECT_TRUE(mic::stop());

    auto started = mic::mic_start(w.phone.serial);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(*started, std::string("麦克风已接入：系统输入设备「手机麦克风」") + mic::NEW_TOKEN_NOTE);
    auto am = w.sim.log_lines(w.phone.serial, "am");
    ASSERT_FALSE(am.empty());
    EXPECT_EQ(am.back().find("token= "), std::string::npos) << am.back();
    EXPECT_TRUE(am.back().find("token=") != std::string::npos && !am.back().ends_with("token=")) << am.back();
    EXPECT_TRUE(eventually([] { return mic::stats().status == "麦克风在采集"; }, 60s)) << mic::stats().status;
    EXPECT_TRUE(mic::stop());
}

// The simulated companion's 440 Hz tone comes out of the source VornMic,
// and stopping leaves no node, module or process behind.
TEST(MicLink, PhoneToneReachesTheSource) {
    peripherals_test::World w;
    ASSERT_TRUE(w.sound.ready());
    auto started = mic::mic_start(w.phone.serial);
    ASSERT_TRUE(started) << started.error();
    // The phone was never booted: it holds no session token for this link.
    EXPECT_EQ(*started, std::string("麦克风已接入：系统输入设备「手机麦克风」") + mic::NEW_TOKEN_NOTE);
    ASSERT_TRUE(eventually([&] { return listed(w.sound, "VornMic"); }));
    ASSERT_TRUE(eventually([] { return mic::stats().status == "麦克风在采集"; }, 60s));
    ASSERT_TRUE(eventually([] { return mic::stats().rms > 0; }, 60s)) << mic::stats().status;
    // The tone's amplitude is 8000: rms 8000/√2, peak near 8000.
    auto s = mic::stats();
    EXPECT_NEAR(s.rms, 5657, 60);
    EXPECT_NEAR(s.peak, 8000, 10);

    const std::string pcm = w.sound.record_from("VornMic", 1, 96000 * 2);  // two seconds
    ASSERT_GE(pcm.size(), 96000u);
    const std::string tail = pcm.substr(pcm.size() / 2);  // after the stream settled
    EXPECT_NEAR(sound_test::frequency(tail), 440, 10);
    EXPECT_NEAR(sound_test::rms(tail), 5657, 600);

    auto am = w.sim.log_lines(w.phone.serial, "am");
    ASSERT_FALSE(am.empty());
    EXPECT_NE(am.back().find("mic=3 cam=0 host=127.0.0.1 port=" + std::to_string(mic::port())), std::string::npos);

    EXPECT_TRUE(mic::stop());
    ASSERT_TRUE(eventually([&] { return !listed(w.sound, "VornMic") && !mic::pipewire_node("VornMicSink"); }));
    EXPECT_FALSE(loopback_of("VornMicSink"));
    EXPECT_EQ(w.sound.list("modules").find("module-pipe-source"), std::string::npos);
}

// A phone whose session token is not the one in the token file (another
// phone was started last) is started with its own token, and its hello,
// which carries that token, is let in.
TEST(MicLink, APhoneNotStartedLastIsLetIn) {
    peripherals_test::World w;
    ASSERT_TRUE(w.sound.ready());
    auth::remember_for(w.phone.serial, "a1b2c3d4e5f60718293a4b5c6d7e8f90");
    auth::remember("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
    auto started = mic::mic_start(w.phone.serial);
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(eventually([] { return mic::stats().status == "麦克风在采集"; }, 60s)) << mic::stats().status;
    EXPECT_TRUE(mic::stop());
    auth::forget();
}

// The link watches the way from the phone to VornMic. Its sink destroyed
// under it, the link makes it again and the tone comes out of VornMic (and
// not out of the computer's own default output); without the session
// manager nothing links the sound through, and the status says so instead
// of "麦克风在采集".
TEST(MicLink, FeedWatchedUnderTheLink) {
    peripherals_test::World w;
    ASSERT_TRUE(w.sound.ready());
    auto started = mic::mic_start(w.phone.serial);
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(eventually([] { return mic::stats().status == "麦克风在采集"; }, 60s));

    ASSERT_EQ(w.sound.destroy_nodes("VornMicSink"), 1);
    ASSERT_TRUE(eventually([] { return mic::stats().status.find("VornMicSink 不见了") != std::string::npos; }))
        << mic::stats().status;
    ASSERT_TRUE(eventually([&] { return mic::pipewire_node("VornMicSink").has_value(); }));
    ASSERT_TRUE(eventually([] { return mic::stats().status == "麦克风在采集"; }, 60s)) << mic::stats().status;
    const Heard heard = heard_in(w.sound);
    ASSERT_GE(heard.bytes, 48000u) << "the tone does not come out of VornMic";
    EXPECT_NEAR(heard.frequency(), 440, 10);
    EXPECT_LT(sound_test::rms(w.sound.record(48000 * 4)), 50) << "the phone's sound leaks into the default output";

    w.sound.kill_session_manager();
    ASSERT_TRUE(eventually([] { return mic::stats().status.find("会话管理器") != std::string::npos; }))
        << mic::stats().status;
    for (int i = 0; i < 50; ++i) {
        ASSERT_NE(mic::stats().status, "麦克风在采集") << "after " << i * 100 << " ms";
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(mic::stop());
}

// WirePlumber killed under the microphone: the status names it within 2 s,
// whatever the link's writer into the sound server is doing meanwhile.
TEST(MicLink, SessionManagerKilledIsNamedWithinTwoSeconds) {
    peripherals_test::World w;
    ASSERT_TRUE(w.sound.ready());
    auto started = mic::mic_start(w.phone.serial);
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(eventually([] { return mic::stats().status == "麦克风在采集"; }, 60s)) << mic::stats().status;
    ASSERT_NO_FATAL_FAILURE(
        peripherals_test::expect_manager_named(w.sound, [] { return mic::stats().status; }, "麦克风在采集"));
    EXPECT_TRUE(mic::stop());
}

// A look that cannot read the graph (pw-dump fails, or does not answer, as
// when a session manager started again leaves the server stuck) does not
// keep what an earlier look found: once the manager is started again, the
// status names the unreadable graph, not the manager.
TEST(MicLink, AGraphThatCannotBeReadIsSaid) {
    peripherals_test::World w;
    ASSERT_TRUE(w.sound.ready());
    const fs::path bin = w.settings.home() / "dump-bin", broken = w.settings.home() / "graph.broken";
    peripherals_test::stand_in(bin, "pw-dump", "[ -e '" + broken.string() + "' ] && exit 1\n");
    update_test::EnvScope path{{"PATH", bin.string() + ":" + std::getenv("PATH")}};

    auto started = mic::mic_start(w.phone.serial);
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(eventually([] { return mic::stats().status == "麦克风在采集"; }, 60s)) << mic::stats().status;
    w.sound.kill_session_manager();
    ASSERT_TRUE(eventually([] { return mic::stats().status.find("会话管理器") != std::string::npos; }))
        << mic::stats().status;
    std::ofstream{broken};
    w.sound.start_session_manager();
    const std::string unread = "VornMic 收不到声音：声音服务器不应答（pw-dump 读不出音频图）";
    EXPECT_TRUE(eventually([&] { return mic::stats().status == unread; })) << mic::stats().status;
    EXPECT_TRUE(mic::stop());
}

// On a busy machine the loopback that publishes VornMic may take seconds to
// appear. The link waits for what it made instead of calling it missing and
// making it again (which, on such a machine, never let it appear at all):
// one loopback, no "不见了", capturing said only once VornMic is there, and
// the tone comes out of it.
TEST(MicLink, ALoopbackSlowToAppearIsWaitedFor) {
    peripherals_test::World w;
    ASSERT_TRUE(w.sound.ready());
    const fs::path bin = w.settings.home() / "slow-bin", starts = w.settings.home() / "loopback.starts";
    peripherals_test::stand_in(bin, "pw-loopback", "echo started >> '" + starts.string() + "'\nsleep 3\n");
    update_test::EnvScope path{{"PATH", bin.string() + ":" + std::getenv("PATH")}};

    auto started = mic::mic_start(w.phone.serial);
    ASSERT_TRUE(started) << started.error();
    std::vector<std::string> seen;
    auto note = [&] {
        const std::string status = mic::stats().status;
        if (seen.empty() || seen.back() != status) seen.push_back(status);
    };
    auto all = [&] {
        std::string out;
        for (const auto& s : seen) out += s + "\n";
        return out;
    };
    ASSERT_TRUE(eventually([&] {
        note();
        return listed(w.sound, "VornMic");
    })) << all();
    for (const auto& s : seen) EXPECT_NE(s, "麦克风在采集") << "capturing said before VornMic was there\n" << all();
    ASSERT_TRUE(eventually([&] {
        note();
        return mic::stats().status == "麦克风在采集";
    })) << all();
    const Heard heard = heard_in(w.sound);
    note();
    EXPECT_GE(heard.bytes, 48000u) << "the tone does not come out of VornMic";
    EXPECT_EQ(text::lines(filebytes::read_whole(starts)).size(), 1u) << "the loopback was made again\n" << all();
    for (const auto& s : seen) EXPECT_EQ(s.find("不见了"), std::string::npos) << all();
    EXPECT_TRUE(mic::stop());
}

// The status follows the sound that flows. The sink unloaded by hand while
// the session manager lives is named as the sink, never as a missing
// manager, and capturing is said again only once sound flows through a new
// one. With the session manager started again, "麦克风在采集" stands only
// with the links that carry the sound into VornMic.
TEST(MicLink, StatusFollowsTheSoundThatFlows) {
    peripherals_test::World w;
    ASSERT_TRUE(w.sound.ready());
    auto started = mic::mic_start(w.phone.serial);
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(eventually([] { return mic::stats().status == "麦克风在采集"; }, 30s)) << mic::stats().status;
    peripherals_test::Statuses st{[] { return mic::stats().status; }};

    const auto module = mic::module_in(sound::parse_graph(w.sound.dump()), mic::SINK);
    ASSERT_TRUE(module) << "the sink was not made by the PulseAudio service";
    ASSERT_TRUE(proc::run({"pactl", "unload-module", std::to_string(*module)}, {.timeout = 10s}).success());
    ASSERT_TRUE(st.until([](const std::string& s) { return s.find("VornMicSink 不见了") != std::string::npos; })) << st.all();
    ASSERT_TRUE(st.until([](const std::string& s) { return s == "麦克风在采集"; })) << st.all();
    for (const auto& s : st.seen) EXPECT_EQ(s.find("会话管理器"), std::string::npos) << st.all();
    EXPECT_TRUE(w.sound.session_manager_alive());

    st.seen.clear();
    w.sound.kill_session_manager();
    ASSERT_TRUE(st.until([](const std::string& s) { return s.find("会话管理器") != std::string::npos; })) << st.all();
    if (!w.sound.start_session_manager()) {
        // The manager started again does not serve the graph, or leaves the
        // server not answering: the status goes on naming what is wrong.
        const std::string status = mic::stats().status;
        EXPECT_TRUE(status.find("会话管理器") != std::string::npos || status.find("不应答") != std::string::npos)
            << status;
        EXPECT_TRUE(mic::stop());
        return;
    }
    // The manager is not named once it is back, also when it leaves the
    // server not answering (the status then says that).
    ASSERT_TRUE(st.until([](const std::string& s) { return s.find("会话管理器") == std::string::npos; })) << st.all();
    // A session manager started again may link nothing at all: the status
    // then names the missing links, and says capturing only while links
    // carry the sound. Watched over ten looks of the link.
    for (int i = 0; i < 100 && !::testing::Test::HasFailure(); ++i) {
        const std::string status = mic::stats().status;
        if (status == "麦克风在采集") {
            const json::Value graph = sound::parse_graph(w.sound.dump());
            const auto sink = mic::node_in(graph, mic::SINK);
            EXPECT_TRUE(sink && sound::linked(graph, *sink, true) && sound::linked(graph, *sink, false))
                << "capturing said without the links\n" << w.sound.dump();
        } else {
            EXPECT_TRUE(status.starts_with("VornMic 收不到声音：")) << status;
        }
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(mic::stop());
}

// The status says what the user hears. Without the PulseAudio service the
// link names it (and not "手机断开": the phone is still there) and never
// claims to capture; with the service back the way is made again.
TEST(MicLink, StatusNamesWhatIsGoneAndRebuilds) {
    peripherals_test::World w;
    ASSERT_TRUE(w.sound.ready());
    auto started = mic::mic_start(w.phone.serial);
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(eventually([] { return mic::stats().status == "麦克风在采集" && mic::stats().rms > 0; }, 60s));

    w.sound.stop_pulse_service();
    ASSERT_TRUE(eventually([] { return mic::stats().status.find("PulseAudio") != std::string::npos; }))
        << mic::stats().status;
    for (int i = 0; i < 30; ++i) {
        const std::string status = mic::stats().status;
        ASSERT_TRUE(status != "麦克风在采集" && status != "手机断开") << status << " after " << i * 100 << " ms";
        std::this_thread::sleep_for(100ms);
    }
    w.sound.start_pulse_service();
    ASSERT_TRUE(eventually([] { return mic::stats().status == "麦克风在采集"; }, 60s)) << mic::stats().status;
    const Heard heard = heard_in(w.sound);
    ASSERT_GE(heard.bytes, 48000u) << "mostly silence after the service came back";
    EXPECT_NEAR(heard.frequency(), 440, 10);

    EXPECT_TRUE(mic::stop());
}

// The device the GUI installs: a FIFO and the pipe source; a connection then
// writes into the FIFO, and removing it unloads the module and its number.
TEST(MicDevice, PipeSourceCarriesTheTone) {
    peripherals_test::World w;
    ASSERT_TRUE(w.sound.ready());
    EXPECT_FALSE(mic::device_source_present());
    auto made = mic::device_ensure();
    ASSERT_TRUE(made) << made.error();
    EXPECT_TRUE(mic::device_source_present());
    ASSERT_TRUE(mic::pipe_path());
    EXPECT_TRUE(fs::is_fifo(*mic::pipe_path()));
    EXPECT_TRUE(fs::exists(mic::module_file()));
    EXPECT_NE(w.sound.list("modules").find("module-pipe-source"), std::string::npos);
    EXPECT_TRUE(mic::device_ensure()) << "a present device is left as it is";

    auto started = mic::mic_start(w.phone.serial);
    ASSERT_TRUE(started) << started.error();
    // Nothing records from the source yet, so the server does not read the
    // FIFO: the sound is dropped and the levels still move.
    ASSERT_TRUE(eventually([] { return mic::stats().rms > 0; }, 60s)) << mic::stats().status;
    const std::string pcm = w.sound.record_from("VornMic", 1, 96000 * 2);
    ASSERT_GE(pcm.size(), 96000u);
    EXPECT_NEAR(sound_test::frequency(pcm.substr(pcm.size() / 2)), 440, 10);

    EXPECT_TRUE(mic::stop());
    ASSERT_TRUE(eventually([&] { return !listed(w.sound, "VornMic"); }));
    EXPECT_EQ(w.sound.list("modules").find("module-pipe-source"), std::string::npos);
    EXPECT_FALSE(fs::exists(mic::module_file()));
}

// The device's FIFO outlives the device (the desktop made it, and its end
// removed the pipe source). A link started then makes its loopback, and its
// connection writes into the FIFO through a new pipe source: one VornMic
// only, the one that carries the tone, is what a program asking by name gets.
TEST(MicLink, AFifoLeftByAnEarlierDeviceGivesOneSource) {
    peripherals_test::World w;
    ASSERT_TRUE(w.sound.ready());
    ASSERT_TRUE(mic::device_ensure());
    mic::device_remove();
    ASSERT_TRUE(mic::pipe_path()) << "the FIFO stays";
    ASSERT_TRUE(eventually([&] { return !listed(w.sound, "VornMic"); }));

    auto started = mic::mic_start(w.phone.serial);
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(eventually([] { return mic::stats().rms > 0; }, 60s)) << mic::stats().status;
    auto sources = [&] {
        int n = 0;
        const json::Value graph = sound::parse_graph(w.sound.dump());
        for (const auto& o : *graph.as_array()) n += sound::node_name(o) == "VornMic";
        return n;
    };
    EXPECT_TRUE(eventually([&] { return sources() == 1; })) << sources() << " sources named VornMic";
    const std::string pcm = w.sound.record_from("VornMic", 1, 96000 * 2);
    ASSERT_GE(pcm.size(), 96000u);
    EXPECT_NEAR(sound_test::rms(pcm.substr(pcm.size() / 2)), 5657, 600);

    EXPECT_TRUE(mic::stop());
    ASSERT_TRUE(eventually([&] { return !listed(w.sound, "VornMic") && !mic::pipewire_node("VornMicSink"); }));
    EXPECT_FALSE(loopback_of("VornMicSink"));
}

// The writer into the sink (ffmpeg) as a busy machine runs it, a stand-in
// first on the PATH. One that takes 4 s before it reads anything (loading,
// connecting to the sound server) is waited for: started once, no fault
// said, and the tone comes out of VornMic. One that ran and then takes
// nothing more is a stall: said, and a new writer carries the tone again.
TEST(MicLink, AWriterStartingIsWaitedForAndAStallIsSaid) {
    struct Case {
        const char* name;
        std::string before;  // what the stand-in does before it runs ffmpeg
        bool stall;
    } cases[] = {
        {"slow to start", "sleep 4\n", false},
        // The first one stops itself 8 s after it began (it is ffmpeg by then).
        {"stops taking",
         "[ -e \"$0.stopped\" ] || { touch \"$0.stopped\"; (sleep 8; kill -STOP $$) </dev/null >/dev/null 2>&1 & }\n",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peripherals_test::World w;
        ASSERT_TRUE(w.sound.ready());
        const fs::path bin = w.settings.home() / "writer-bin", starts = w.settings.home() / "ffmpeg.starts";
        peripherals_test::stand_in(bin, "ffmpeg", "echo started >> '" + starts.string() + "'\n" + c.before);
        update_test::EnvScope path{{"PATH", bin.string() + ":" + std::getenv("PATH")}};

        peripherals_test::Statuses st{[] { return mic::stats().status; }};
        auto started = mic::mic_start(w.phone.serial);
        ASSERT_TRUE(started) << started.error();
        if (c.stall) {
            ASSERT_TRUE(st.until([&](const std::string&) { return st.said("VornMic 收不到声音：ffmpeg 不再收数据"); }))
                << st.all();
        }
        ASSERT_TRUE(st.until([](const std::string& s) { return s == "麦克风在采集"; })) << st.all();
        const Heard heard = heard_in(w.sound);
        EXPECT_GE(heard.bytes, 48000u) << "the tone does not come out of VornMic";
        EXPECT_NEAR(heard.frequency(), 440, 10);
        const size_t made = text::lines(filebytes::read_whole(starts)).size();
        if (c.stall) {
            EXPECT_GE(made, 2u) << st.all();
        } else {
            EXPECT_EQ(made, 1u) << "ffmpeg was started again\n" << st.all();
            for (const auto& s : st.seen) EXPECT_EQ(s.find("收不到声音"), std::string::npos) << st.all();
        }
        EXPECT_TRUE(mic::stop());
    }
}

// A program killed outright leaves its loopback and sink; the next start
// clears them, and its stop leaves nothing.
TEST(MicLink, NextStartClearsWhatAKilledRunLeft) {
    peripherals_test::World w;
    ASSERT_TRUE(w.sound.ready());
    auto run = proc::spawn({VORN_CLIENT_BIN, "--mic"}, {.in = proc::Stream::discard, .out = proc::Stream::pipe});
    ASSERT_TRUE(run);
    ASSERT_TRUE(eventually([&] { return listed(w.sound, "VornMic"); }, 20s));
    ::kill(run->pid(), SIGKILL);
    run->wait();
    ASSERT_TRUE(loopback_of("VornMicSink")) << "the killed run's loopback lives on";
    EXPECT_TRUE(mic::pipewire_node("VornMicSink"));

    auto started = mic::mic_start(w.phone.serial);
    ASSERT_TRUE(started) << started.error();
    // Sound that came is not yet sound that reaches VornMic: a loaded machine
    // may link it late, and the link makes its loopback again meanwhile.
    // Once the way is whole, one loopback carries it.
    ASSERT_TRUE(eventually([] { return mic::stats().status == "麦克风在采集"; }, 60s)) << mic::stats().status;
    EXPECT_EQ(peripherals_test::processes_with({"pw-loopback", "node.target=VornMicSink"}), 1);
    EXPECT_TRUE(mic::stop());
    ASSERT_TRUE(eventually([&] { return !listed(w.sound, "VornMic") && !mic::pipewire_node("VornMicSink"); }));
    EXPECT_FALSE(loopback_of("VornMicSink"));
}
