// Meeting mode against the simulated phone and the real sound server: the
// three bridges come up together, and a camera that cannot start takes the
// microphone down with it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/config.hpp"
#include "link/auth.hpp"
#include "peripherals/audio.hpp"
#include "peripherals/cam.hpp"
#include "peripherals/meet.hpp"
#include "peripherals/mic.hpp"
#include "support/peripherals_env.hpp"

using namespace std::chrono_literals;
using peripherals_test::eventually;

namespace {

bool source_listed(const sound_test::SoundServer& sound) {
    for (auto line : text::lines(sound.list("sources"))) {
        auto f = text::fields(line);
        if (f.size() >= 2 && f[1] == "VornMic") return true;
    }
    return false;
}

}  // namespace

TEST(MeetingMode, StartsAllThreeAndStopsThem) {
    peripherals_test::World w(simtest::Kind::Usb, true);
    ASSERT_TRUE(w.sound.ready());
    const std::string device = "/dev/video" + std::to_string(config::get().cam_device);
    auto started = meet::meet_start(w.phone.serial);
    ASSERT_TRUE(started) << started.error();
    if (!cam::loopback() && !std::filesystem::exists(device))
        EXPECT_EQ(*started, "会议模式：画面落文件（没有 " + device + "）+ VornMic + 手机扬声器");
    EXPECT_TRUE(mic::running());
    EXPECT_TRUE(cam::running());
    EXPECT_TRUE(audio::running());
    // One launch of the app carries the camera and the microphone with the token.
    auto am = w.sim.log_lines(w.phone.serial, "am");
    ASSERT_FALSE(am.empty());
    EXPECT_NE(am.back().find("cam=1 micport=" + std::to_string(mic::port()) + " token=" + *auth::current()),
              std::string::npos)
        << am.back();
    ASSERT_TRUE(eventually([] { return cam::stats().frames > 0 && mic::stats().rms > 0; }, 20s));
    ASSERT_TRUE(eventually([&] { return source_listed(w.sound); }));
    ASSERT_TRUE(eventually([] { return audio::stats().status == "播放中"; }, 20s)) << audio::stats().status;

    meet::meet_stop(w.phone.serial);
    EXPECT_FALSE(mic::running());
    EXPECT_FALSE(cam::running());
    EXPECT_FALSE(audio::running());
    EXPECT_EQ(w.sim.log_lines(w.phone.serial, "am").back(), "force-stop vorn.cam");
    ASSERT_TRUE(eventually([&] { return !source_listed(w.sound) && !audio::find_null_sink(); }));
}

// The camera's port is taken by another program: that is the reason given,
// the microphone started before it is undone, and nothing of it is left in
// the sound server.
TEST(MeetingMode, CameraFailureUndoesTheMicrophone) {
    peripherals_test::World w;
    ASSERT_TRUE(w.sound.ready());
    auto blocker = net::listen("0.0.0.0", cam::port());
    ASSERT_TRUE(blocker);
    auto started = meet::meet_start(w.phone.serial);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "端口 " + std::to_string(cam::port()) + " 被别的程序占用了（不是这里的链路）");
    EXPECT_FALSE(mic::running());
    EXPECT_FALSE(cam::running());
    EXPECT_FALSE(audio::running());
    ASSERT_TRUE(eventually([&] {
        return !source_listed(w.sound) && !mic::pipewire_node("VornMicSink") &&
               peripherals_test::processes_with({"pw-loopback", "node.target=VornMicSink"}) == 0;
    }));
    blocker->close();

    // A launch the phone refuses undoes the camera and the microphone.
    w.sim.set(w.phone.serial, "knob:shell.tsv", "am start\t1\tError: Activity not started\n");
    started = meet::meet_start(w.phone.serial);
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().find("Error: Activity not started"), std::string::npos) << started.error();
    EXPECT_FALSE(mic::running());
    EXPECT_FALSE(cam::running());
    EXPECT_FALSE(audio::running());
}

// A token the phone's session file holds is outside input: one that is shell
// text runs nothing on the phone, is never stored as this computer's token,
// and the links are opened with a token of their own instead of none.
TEST(MeetingMode, AHostileSessionTokenRunsNothing) {
    peripherals_test::World w;
    ASSERT_TRUE(w.sound.ready());
    auth::forget();
    const std::string hostile = "abc; touch /sdcard/INJ_MEET; echo";
    std::ofstream(w.phone.tmp() / "vorn-session.json") << "{\"token\":\"" << hostile << "\",\"pid\":1}";
    auto started = meet::meet_start(w.phone.serial);
    ASSERT_TRUE(started) << started.error();
    EXPECT_NE(started->find(mic::NEW_TOKEN_NOTE), std::string::npos) << *started;
    EXPECT_FALSE(std::filesystem::exists(w.phone.sdcard() / "INJ_MEET"));
    EXPECT_EQ(auth::current(), std::nullopt);
    auto am = w.sim.log_lines(w.phone.serial, "am");
    ASSERT_FALSE(am.empty());
    EXPECT_EQ(am.back().find("INJ"), std::string::npos) << am.back();
    // The companion's hello carries the fresh token and is let in.
    EXPECT_TRUE(eventually([] { return mic::stats().status == "麦克风在采集"; }, 20s)) << mic::stats().status;
    meet::meet_stop(w.phone.serial);
}
