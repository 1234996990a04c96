// Focus mode: the snapshot file, the lines sent each way, and the phone's
// settings exactly as before after on and off, also across a killed run.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "automation/focus.hpp"
#include "base/proc.hpp"
#include "support/fixture.hpp"
#include "support/session_env.hpp"
#include "support/sim_world.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

focus::Snapshot snap(std::optional<std::string> b, std::optional<std::string> m, std::optional<std::string> r,
                     std::optional<std::string> z, std::vector<std::string> unset = {}) {
    return {std::move(b), std::move(m), std::move(r), std::move(z), std::move(unset)};
}

}  // namespace

TEST(FocusSnapshot, ReadAndWritten) {
    struct Case {
        std::string text;
        focus::Snapshot snapshot;
    };
    const Case cases[] = {
        {"brightness=128\nmode=0\nrotation=1\nzen=0\n", snap("128", "0", "1", "0")},
        {"  zen = 2  \r\n brightness =  7 \n", snap("7", {}, {}, "2")},
        {"brightness=null\nmode=\nrotation=1\nother=5\nnoequals\n", snap({}, {}, "1", {}, {"brightness"})},
        {"mode=1\nmode=0\n", snap({}, "0", {}, {})},
        {"zen=null\n", snap({}, {}, {}, {})},
        {"unset=rotation, mode,zen\n", snap({}, {}, {}, {}, {"mode", "rotation"})},
        {"", snap({}, {}, {}, {})},
    };
    for (const auto& c : cases) EXPECT_EQ(focus::parse_snapshot(c.text), c.snapshot) << c.text;
    EXPECT_EQ(focus::render_snapshot(snap("128", "0", "1", "0")), "brightness=128\nmode=0\nrotation=1\nzen=0\n");
    EXPECT_EQ(focus::render_snapshot(snap({}, {}, "1", {}, {"brightness", "mode"})), "rotation=1\nunset=brightness,mode\n");
    EXPECT_EQ(focus::render_snapshot(snap({}, {}, {}, {})), "");
    auto weird = snap("a b'c;$(x)", {}, {}, {});
    EXPECT_EQ(focus::parse_snapshot(focus::render_snapshot(weird)), weird);
}

TEST(FocusSnapshot, RestoreLinesFollowTheSavedValues) {
    struct Case {
        focus::Snapshot snapshot;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {snap("128", "0", "1", "0"),
         {"settings put system screen_brightness_mode '0'", "settings put system screen_brightness '128'",
          "settings put system accelerometer_rotation '1'", "cmd notification set_dnd off"}},
        {snap("128", "1", {}, "2"), {"settings put system screen_brightness_mode '1'"}},
        {snap({}, {}, {}, {}), {"cmd notification set_dnd off"}},
        {snap("it's; reboot", {}, {}, "3"), {"settings put system screen_brightness 'it'\\''s; reboot'"}},
        {snap({}, {}, {}, "0", {"brightness", "mode", "rotation"}),
         {"settings delete system screen_brightness_mode", "settings delete system screen_brightness",
          "settings delete system accelerometer_rotation", "cmd notification set_dnd off"}},
    };
    for (const auto& c : cases) EXPECT_EQ(focus::plan_restore(c.snapshot), c.lines);
    EXPECT_EQ(focus::plan_enable(),
              (std::vector<std::string>{"cmd notification set_dnd priority", "settings put system screen_brightness_mode 0",
                                        "settings put system screen_brightness 60",
                                        "settings put system accelerometer_rotation 0"}));
}

class FocusPhone : public ::testing::Test {
protected:
    FocusPhone() {
        for (auto [key, value] : {std::pair{"settings:system:screen_brightness", "128"},
                                  {"settings:system:screen_brightness_mode", "0"},
                                  {"settings:system:accelerometer_rotation", "1"},
                                  {"settings:global:zen_mode", "0"}})
            w.set(phone.serial, key, value);
    }
    std::string settings() { return w.state(phone.serial, "settings/system") + w.state(phone.serial, "settings/global"); }
    proc::Output client(std::vector<std::string> args) {
        args.insert(args.begin(), VORN_CLIENT_BIN);
        return proc::run(args, {.timeout = 60s, .env = {"HOME=" + home.home().string(), "DISPLAY=", "WAYLAND_DISPLAY="}});
    }

    session_test::SettingsScope home;
    simtest::SimWorld w;
    simtest::SimPhone phone = w.add_phone("FO1");
};

TEST_F(FocusPhone, OnAndOffLeaveTheSettingsExactlyAsBefore) {
    const std::string before = settings();
    EXPECT_FALSE(focus::active());
    auto saved = focus::enable(phone.serial);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, snap("128", "0", "1", "0"));
    EXPECT_TRUE(focus::active());
    EXPECT_EQ(simtest::slurp(focus::store_path()), "brightness=128\nmode=0\nrotation=1\nzen=0\n");
    EXPECT_EQ(w.state(phone.serial, "settings/system").find("screen_brightness=60") != std::string::npos, true);

    // A second "on" keeps the first record of the phone.
    ASSERT_TRUE(focus::enable(phone.serial));
    EXPECT_EQ(simtest::slurp(focus::store_path()), "brightness=128\nmode=0\nrotation=1\nzen=0\n");

    EXPECT_TRUE(focus::restore(phone.serial));
    EXPECT_FALSE(focus::active());
    EXPECT_EQ(settings(), before);
    EXPECT_FALSE(focus::restore(phone.serial));
}

TEST_F(FocusPhone, SettingsThePhoneHadNoValueForAreRemovedAgain) {
    w.clear(phone.serial, "settings:system:accelerometer_rotation");
    w.clear(phone.serial, "settings:system:screen_brightness_mode");
    const std::string before = settings();
    ASSERT_TRUE(focus::enable(phone.serial));
    EXPECT_NE(settings(), before);
    EXPECT_TRUE(focus::toggle_job(phone.serial) == false);
    EXPECT_EQ(settings(), before);
}

TEST_F(FocusPhone, NothingChangesWithoutARecordOfThePhone) {
    // The phone cannot be read: no record, so nothing is sent to it.
    w.break_adb();
    auto saved = focus::enable(phone.serial);
    w.restore_adb();
    EXPECT_FALSE(saved);
    EXPECT_EQ(saved.error(), "读不到手机现在的设置，专注模式没有开启");
    EXPECT_FALSE(focus::active());

    // The record cannot be written: the phone keeps its settings.
    const std::string before = settings();
    fs::create_directories(home.home() / ".android-vorn");
    fs::create_directories(focus::store_path() / "in-the-way");
    saved = focus::enable(phone.serial);
    EXPECT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("记不下原来的设置（")) << saved.error();
    EXPECT_EQ(settings(), before);
    fs::remove_all(focus::store_path());

    // Nothing saved, nothing restored, nothing sent.
    const size_t calls = w.adb_calls(phone.serial).size();
    EXPECT_FALSE(focus::restore(phone.serial));
    EXPECT_EQ(w.adb_calls(phone.serial).size(), calls);
}

TEST_F(FocusPhone, AKilledRunIsUndoneByTheNextStart) {
    const std::string before = settings();
    // The phone stops answering after Do Not Disturb is on; the run is killed there.
    w.set(phone.serial, "knob:hang", "screen_brightness_mode 0");
    std::vector<std::string> args{VORN_CLIENT_BIN, "--focus-on"};
    auto run = proc::spawn(args, {.env = {"HOME=" + home.home().string(), "DISPLAY=", "WAYLAND_DISPLAY="}});
    ASSERT_TRUE(run && run->valid());
    for (int i = 0; i < 500 && w.state(phone.serial, "settings/global").find("zen_mode=1") == std::string::npos; ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_NE(w.state(phone.serial, "settings/global").find("zen_mode=1"), std::string::npos);
    run->kill();
    run->wait();
    w.clear(phone.serial, "knob:hang");
    ASSERT_NE(settings(), before);

    auto state = client({"--focus-state"});
    EXPECT_TRUE(state.out.starts_with("专注模式：开\n")) << state.out;
    auto off = client({"--focus-off"});
    EXPECT_EQ(off.out, "专注模式已关闭，设置逐项还原\n") << off.err;
    EXPECT_EQ(settings(), before);
    EXPECT_EQ(client({"--focus-off"}).out, "没有记录到专注模式之前的设置，什么都没改\n");
}

TEST_F(FocusPhone, CommandLineWords) {
    auto on = client({"--focus-on"});
    EXPECT_EQ(on.status, 0) << on.err;
    EXPECT_EQ(on.out, "专注模式已开启：免打扰 + 亮度 60 + 锁定旋转\n原来的设置已记下：brightness=128 mode=0 rotation=1 zen=0 \n");
    auto state = client({"--focus-state"});
    EXPECT_EQ(state.out, "专注模式：开\n当前：brightness=60 mode=0 rotation=0 zen=1 \n");
    EXPECT_EQ(client({"--focus-off"}).status, 0);
    EXPECT_EQ(client({"--focus-state"}).out, "专注模式：关\n当前：brightness=128 mode=0 rotation=1 zen=0 \n");
}

TEST(FocusSnapshot, ValuesThePhoneCouldNotGiveAreUnread) {
    struct Case {
        std::string printed;
        focus::Snapshot snapshot;
    };
    auto unread = [](focus::Snapshot s, std::vector<std::string> keys) {
        s.unread = std::move(keys);
        return s;
    };
    const Case cases[] = {
        {"brightness=128\nmode=0\nrotation=1\nzen=0\n", snap("128", "0", "1", "0")},
        // The read failed: no line, the shell's complaint instead.
        {"mode=0\nrotation=null\nzen=2\n/system/bin/sh: settings: inaccessible or not found\n",
         unread(snap({}, "0", {}, "2", {"rotation"}), {"brightness"})},
        {"brightness=Error: settings unavailable\nmode=\nrotation=1\nzen=null\n",
         unread(snap({}, {}, "1", {}), {"brightness", "mode"})},
        {"", unread(snap({}, {}, {}, {}), {"brightness", "mode", "rotation", "zen"})},
    };
    for (const auto& c : cases) EXPECT_EQ(focus::parse_taken(c.printed), c.snapshot) << c.printed;

    // What was not read is neither changed nor put back, and the file keeps it.
    const auto partial = unread(snap({}, "0", "1", {}), {"brightness", "zen"});
    EXPECT_EQ(focus::plan_enable(partial), (std::vector<std::string>{"settings put system screen_brightness_mode 0",
                                                                      "settings put system accelerometer_rotation 0"}));
    EXPECT_EQ(focus::plan_restore(partial), (std::vector<std::string>{"settings put system screen_brightness_mode '0'",
                                                                       "settings put system accelerometer_rotation '1'"}));
    EXPECT_EQ(focus::render_snapshot(partial), "mode=0\nrotation=1\nunread=brightness,zen\n");
    EXPECT_EQ(focus::parse_snapshot(focus::render_snapshot(partial)), partial);
    EXPECT_EQ(focus::unread_names(partial), "亮度、免打扰");
}

TEST_F(FocusPhone, SettingsThatCannotBeReadAreLeftAlone) {
    w.set(phone.serial, "knob:unreadable_settings", "system screen_brightness\nglobal zen_mode\n");
    const std::string before = settings();
    auto on = client({"--focus-on"});
    EXPECT_EQ(on.status, 0) << on.err;
    EXPECT_EQ(on.out,
              "专注模式已开启：免打扰 + 亮度 60 + 锁定旋转\n原来的设置已记下：mode=0 rotation=1 unread=brightness,zen \n"
              "读不到手机上亮度、免打扰原来的值：这几项没有改\n");
    EXPECT_NE(w.state(phone.serial, "settings/system").find("screen_brightness=128"), std::string::npos);
    EXPECT_NE(w.state(phone.serial, "settings/system").find("accelerometer_rotation=0"), std::string::npos);
    EXPECT_NE(w.state(phone.serial, "settings/global").find("zen_mode=0"), std::string::npos);
    EXPECT_EQ(client({"--focus-off"}).out, "专注模式已关闭，设置逐项还原\n");
    EXPECT_EQ(settings(), before);
    for (const auto& argv : w.adb_calls(phone.serial)) {
        EXPECT_EQ(argv.back().find("set_dnd"), std::string::npos) << argv.back();
        EXPECT_EQ(argv.back().find("put system screen_brightness "), std::string::npos) << argv.back();
    }
}
