#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "peripherals/bridge.hpp"
#include "peripherals/cam.hpp"
#include "session/proto.hpp"
#include "link/adb.hpp"
#include "support/sim_world.hpp"
#include "support/stranger.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::pair<net::Socket, net::Socket> socket_pair() {
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    net::Socket a(sv[0]), b(sv[1]);
    a.set_read_timeout(500ms);
    b.set_read_timeout(500ms);
    return {std::move(a), std::move(b)};
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(BridgeRecord, FramingAndLimits) {
    EXPECT_EQ(bridge::frame(0x24, ""), std::string("\x00\x00\x00\x01\x24", 5));
    EXPECT_EQ(bridge::frame(0x26, proto::varint(1, 50)), std::string("\x00\x00\x00\x03\x26\x08\x32", 7));

    struct Case {
        const char* name;
        std::string bytes;
        uint32_t limit;
        bool read;
    };
    const std::string big(99, 'x');
    const Case cases[] = {
        {"zero length ends", std::string("\0\0\0\0", 4), 100, false},
        {"type only", bridge::frame(7, ""), 100, true},
        {"exactly the limit", bridge::frame(3, big), 100, true},
        {"one past the limit", bridge::frame(3, big + "y"), 100, false},
        {"cut short", bridge::frame(3, "abcdef").substr(0, 8), 100, false},
    };
    for (const auto& c : cases) {
        auto [a, b] = socket_pair();
        ASSERT_EQ(a.write_all(c.bytes), net::Io::ok);
        a.close();
        auto r = bridge::read(b, c.limit);
        EXPECT_EQ(r.has_value(), c.read) << c.name;
    }
    auto [a, b] = socket_pair();
    ASSERT_EQ(a.write_all(bridge::frame(2, "pic") + bridge::frame(9, "")), net::Io::ok);
    auto r1 = bridge::read(b, 100), r2 = bridge::read(b, 100);
    ASSERT_TRUE(r1 && r2);
    EXPECT_EQ(r1->type, 2);
    EXPECT_EQ(r1->payload, "pic");
    EXPECT_EQ(r2->type, 9);
    EXPECT_EQ(r2->payload, "");
}

TEST(CamDecode, InfoAndFrameFields) {
    using proto::text;
    using proto::varint;
    struct Case {
        const char* name;
        std::string payload;
        cam::Info want;
    };
    const Case infos[] = {
        {"all four", varint(1, 1280) + varint(2, 720) + varint(3, 30) + varint(4, 450), {1280, 720, 30, 450}},
        {"unknown fields skipped", text(9, "x") + varint(1, 640) + std::string("\x2d\1\2\3\4", 5) + varint(2, 480),
         {640, 480, 0, 0}},
        {"wire type 1 stops", varint(1, 5) + std::string("\x19", 1) + std::string(8, '\0') + varint(2, 6), {5, 0, 0, 0}},
        {"wrong wire type for a known field is skipped", text(1, "a") + varint(2, 7), {0, 7, 0, 0}},
        {"cut varint gives zero", varint(1, 3) + std::string("\x10\xff", 2), {3, 0, 0, 0}},
        {"32 bits kept", varint(1, 0x1'0000'0005ull), {5, 0, 0, 0}},
    };
    for (const auto& c : infos) EXPECT_EQ(cam::decode_info(c.payload), c.want) << c.name;

    EXPECT_FALSE(cam::decode_frame(varint(2, 9) + varint(3, 1))) << "no picture bytes";
    auto later = cam::decode_frame(text(1, "first") + text(1, "second") + varint(3, 1));
    ASSERT_TRUE(later);
    EXPECT_EQ(later->picture, "second");
    EXPECT_TRUE(later->flag);
    // A field 1 running past the end discards the picture read before.
    EXPECT_FALSE(cam::decode_frame(text(1, "ok") + std::string("\x0a\x7f", 2) + "short"));
}

TEST(CamDevice, ParsersAndWriterArguments) {
    struct Nr {
        const char* text;
        std::optional<uint32_t> want;
    };
    for (const auto& c : std::initializer_list<Nr>{
             {"-1,10\n", 10}, {" +7 ,3", 7}, {"abc,-2", std::nullopt}, {"", std::nullopt}, {"99999999999,4", 4}})
        EXPECT_EQ(cam::parse_video_nr(c.text), c.want) << c.text;

    struct Rot {
        uint32_t degrees;
        std::optional<std::string> filter;
    };
    for (const auto& c : std::initializer_list<Rot>{
             {90, "transpose=1"}, {450, "transpose=1"}, {180, "hflip,vflip"}, {270, "transpose=2"}, {0, {}}, {45, {}}})
        EXPECT_EQ(cam::rotation_filter(c.degrees), c.filter) << c.degrees;

    auto dev = cam::device_args(10, 90);
    EXPECT_EQ(dev.back(), "/dev/video10");
    EXPECT_NE(std::find(dev.begin(), dev.end(), "transpose=1"), dev.end());
    auto plain = cam::device_args(3, 0);
    EXPECT_EQ(std::find(plain.begin(), plain.end(), "-vf"), plain.end());
    auto rec = cam::recorder_args("/w", 3);
    EXPECT_EQ(*(std::find(rec.begin(), rec.end(), "-segment_time") + 1), "5");
    EXPECT_EQ(rec.back(), "/w/cam-%Y%m%d-%H%M%S.mp4");
    auto motion = cam::motion_args("/w");
    EXPECT_EQ(*(std::find(motion.begin(), motion.end(), "-vf") + 1),
              "select='gt(scene,0.02)',metadata=print:file=/w/motion.log");
}

TEST(CamDevice, WriterTailKeepsWholeCharacters) {
    cam::note_writer_line("first");
    EXPECT_EQ(cam::writer_note(), "first");
    for (int i = 0; i < 300; ++i) cam::note_writer_line("摄像头输出一行");
    cam::note_writer_line("last line");
    auto note = cam::writer_note();
    EXPECT_EQ(note, "last line");
}

TEST(CamDevice, RawFilePathFollowsDataHome) {
    const char* old = std::getenv("XDG_DATA_HOME");
    std::string saved = old ? old : "";
    ::setenv("XDG_DATA_HOME", "", 1);
    EXPECT_EQ(cam::h264_path(), fs::path("android-vorn/vorn-cam.h264"));
    ::setenv("XDG_DATA_HOME", "/data", 1);
    EXPECT_EQ(cam::h264_path(), fs::path("/data/android-vorn/vorn-cam.h264"));
    if (old) ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
}

TEST(CamLink, StartStopAndPortReuse) {
    const uint16_t port = simtest::SimWorld::free_port();
    EXPECT_FALSE(cam::stop());
    ASSERT_TRUE(cam::start(port, cam::Writer{cam::Writer::File{}}, std::nullopt, {}));
    EXPECT_EQ(cam::start(port, cam::Writer{cam::Writer::File{}}, std::nullopt, {}).error(), "摄像头链路已经在跑了");
    auto s = cam::stats();
    EXPECT_STREQ(s.mode, "文件");
    EXPECT_EQ(s.status, "等手机连上来");
    EXPECT_TRUE(s.running);
    EXPECT_TRUE(cam::stop());
    EXPECT_FALSE(cam::running());
    EXPECT_EQ(cam::stats().status, "未启动");
    // The idle thread lets the port go within about half a second.
    bool again = false;
    for (int i = 0; i < 20 && !again; ++i) {
        std::this_thread::sleep_for(100ms);
        again = bool(cam::start(port, cam::Writer{cam::Writer::File{}}, std::nullopt, {}));
    }
    EXPECT_TRUE(again);
    cam::stop();
}

// A port that another program holds is named as such, not as a link of ours
// already running, and nothing is registered.
TEST(CamLink, PortTakenByAnotherProgram) {
    auto other = net::listen("0.0.0.0", 0);
    ASSERT_TRUE(other);
    const uint16_t port = other->port();
    auto started = cam::start(port, cam::Writer{cam::Writer::File{}}, std::nullopt, {});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "端口 " + std::to_string(port) + " 被别的程序占用了（不是这里的链路）");
    EXPECT_FALSE(cam::running());
}

// The simulated companion app dials the link and its H.264 reaches the
// recorder and motion-log processes (stand-in ffmpeg recording its input).
TEST(CamLink, CompanionStreamReachesTheWriters) {
    simtest::SimWorld world;
    auto phone = world.add_phone("CAM1");
    const fs::path logs = world.home() / "tools-log";
    const fs::path folder = world.home() / "watch";
    fs::create_directories(logs);
    const std::string old_path = std::getenv("PATH");
    ::setenv("PATH", (std::string(VORN_SOURCE_DIR) + "/tests/fixtures/desktop-tools:" + old_path).c_str(), 1);
    ::setenv("FAKE_TOOLS_LOG", logs.c_str(), 1);
    const fs::path apk = world.home() / "vorn-cam.apk";
    std::ofstream(apk) << "package=vorn.cam\nversionCode=3\nactivity=vorn.cam/.CamActivity\n";
    ::setenv("ANDROID_VORN_CAM_APK", apk.c_str(), 1);

    EXPECT_FALSE(cam::deployed("CAM1"));
    auto installed = cam::deploy("CAM1");
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, "已安装 VornCam");
    EXPECT_TRUE(cam::deployed("CAM1"));

    const uint16_t port = simtest::SimWorld::free_port();
    ASSERT_TRUE(cam::start(port, cam::Writer{cam::Writer::Record{folder.string(), 3}}, std::nullopt, phone_peers("CAM1")));
    auto err = cam::launch("CAM1", "127.0.0.1", port, "BACK", {160, 120, 30, 200000}, std::nullopt, "");
    ASSERT_FALSE(err) << *err;
    for (int i = 0; i < 100 && cam::stats().frames < 10; ++i) std::this_thread::sleep_for(50ms);
    auto s = cam::stats();
    EXPECT_GE(s.frames, 10u);
    EXPECT_EQ(s.info, (cam::Info{160, 120, 30, 0}));
    EXPECT_STREQ(s.mode, "录像");

    cam::shutdown("CAM1");
    for (int i = 0; i < 100 && cam::stats().status != "手机断开"; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(cam::stats().status, "手机断开");
    const uint64_t bytes = cam::stats().bytes;
    EXPECT_TRUE(cam::stop());

    auto am = world.log_lines("CAM1", "am");
    ASSERT_GE(am.size(), 2u);
    EXPECT_NE(std::find(am.begin(), am.end(),
                        "start -n vorn.cam/.CamActivity host=127.0.0.1 port=" + std::to_string(port) +
                            " width=160 height=120 fps=30 bitrate=200000 facing=1 cam=1"),
              am.end());
    EXPECT_EQ(am.back(), "force-stop vorn.cam");

    // Two writers ran: the recorder and the motion log, each fed the whole stream.
    int writers = 0;
    for (auto& e : fs::directory_iterator(logs)) {
        if (e.path().extension() != ".argv") continue;
        ++writers;
        auto argv = slurp(e.path());
        auto in = slurp(fs::path(e.path()).replace_extension(".in"));
        EXPECT_EQ(in.size(), bytes);
        ASSERT_GE(in.size(), 5u);
        EXPECT_EQ(in.substr(0, 4), std::string("\0\0\0\1", 4)) << "Annex-B start code";
        EXPECT_EQ(in[4] & 0x1f, 7) << "the stream opens with its SPS";
        EXPECT_NE(argv.find("pipe:0"), std::string::npos);
    }
    EXPECT_EQ(writers, 2);
    EXPECT_TRUE(fs::is_directory(folder));
    // The writers' last words are read on a thread of their own, which may
    // still be draining the pipe after the writers ended.
    for (int i = 0; i < 100 && cam::writer_note() != "fake ffmpeg done"; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(cam::writer_note(), "fake ffmpeg done");

    ::setenv("PATH", old_path.c_str(), 1);
    ::unsetenv("ANDROID_VORN_CAM_APK");
    ::unsetenv("FAKE_TOOLS_LOG");
}

// The link reads frames from the phone alone: a stranger on another address,
// or another user of this computer, is closed before a record is read.
TEST(CamLink, StrangersCannotFeedTheLink) {
    simtest::SimWorld world;
    // The frames that get through are written to a file under the data home.
    const char* old_data = std::getenv("XDG_DATA_HOME");
    const std::string saved_data = old_data ? old_data : "";
    ::setenv("XDG_DATA_HOME", world.home().c_str(), 1);
    const auto wifi = world.add_phone("", simtest::Kind::Wifi);
    const auto usb = world.add_phone("CAMU", simtest::Kind::Usb);
    const std::string wifi_address = phone_peers(wifi.serial).addresses.at(0);
    std::string records = bridge::frame(1, proto::varint(1, 640) + proto::varint(2, 480));
    for (int i = 0; i < 40; ++i) records += bridge::frame(2, proto::text(1, std::string("\0\0\0\1\x65", 5)));
    struct Case {
        std::string serial;
        std::vector<stranger::Visit> strangers;
        stranger::Visit phone;
    };
    const Case cases[] = {
        {wifi.serial, {{.from = "127.0.0.2"}, {.from = "127.0.0.1"}}, {.from = wifi_address.c_str()}},
        {usb.serial,
         stranger::can_be_another_user() ? std::vector<stranger::Visit>{{.from = "127.0.0.1", .other_user = true}}
                                         : std::vector<stranger::Visit>{},
         {.from = "127.0.0.1"}},
    };
    for (const auto& c : cases) {
        const uint16_t port = simtest::SimWorld::free_port();
        ASSERT_TRUE(cam::start(port, cam::Writer{cam::Writer::File{}}, std::nullopt, phone_peers(c.serial)));
        for (const auto& visit : c.strangers) EXPECT_TRUE(stranger::call(port, records, visit)) << visit.from;
        EXPECT_EQ(cam::stats().frames, 0u) << c.serial;
        EXPECT_EQ(cam::stats().status, "等手机连上来") << c.serial;
        // The phone itself is read.
        EXPECT_TRUE(stranger::call(port, records, c.phone));
        for (int i = 0; i < 100 && cam::stats().frames < 40; ++i) std::this_thread::sleep_for(50ms);
        EXPECT_EQ(cam::stats().frames, 40u) << c.serial;
        EXPECT_EQ(cam::stats().info, (cam::Info{640, 480, 0, 0}));
        EXPECT_TRUE(cam::stop());
    }
    if (old_data) ::setenv("XDG_DATA_HOME", saved_data.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
}
