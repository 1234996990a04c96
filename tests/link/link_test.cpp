// The link-keeping threads against the simulated phone and its service, on
// an injected clock.

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "link/adb.hpp"
#include "link/auth.hpp"
#include "link/keeper.hpp"
#include "support/fake_mdns.hpp"
#include "support/session_env.hpp"
#include "support/sim_world.hpp"

using namespace std::chrono_literals;

namespace {

const std::string TOKEN = "0123456789abcdef0123456789abcdef";

// The simulated service started on the phone as its launch line would.
void start_service(simtest::SimWorld& world, const simtest::SimPhone& phone) {
    auto r = world.adb({"-s", phone.serial, "shell",
                        "CLASSPATH=/data/local/tmp/vorn-server.dex nohup app_process / vorn.VornServer --port 27183 "
                        "--token " + TOKEN + " >/data/local/tmp/vorn.log 2>&1 &"});
    ASSERT_TRUE(r.success()) << r.err;
    for (int i = 0; i < 150; ++i) {
        std::ifstream log(phone.tmp() / "vorn.log");
        std::string text((std::istreambuf_iterator<char>(log)), {});
        if (text.find("display id=") != std::string::npos) return;
        std::this_thread::sleep_for(20ms);
    }
    FAIL() << "the simulated service did not start";
}

keeper::Env env_for(std::string* current, fake::Clock& clock) {
    auto env = keeper::default_env();
    env.clock = clock.clock();
    env.current = [current] { return *current; };
    return env;
}

}  // namespace

TEST(LinkHeartbeat, ConfigOnTheFirstAndEveryTenthCountedBeat) {
    session_test::SettingsScope home("[phone]\nidle_exit_secs = 7\nstartup_grace_secs = 20\n");
    config::reload();
    simtest::SimWorld world;
    auto phone = world.add_phone("", simtest::Kind::Wifi);
    start_service(world, phone);
    auth::remember(TOKEN);

    std::string current;
    fake::Clock clock;

    // While the service does not answer yet, every beat offers the idle
    // settings again; the first accepted one starts the count.
    auto early = world.add_phone("", simtest::Kind::Wifi);
    current = early.serial;
    keeper::Heartbeat waiting(env_for(&current, clock));
    EXPECT_EQ(waiting.beat(), keeper::Beat::Config);
    EXPECT_EQ(waiting.beat(), keeper::Beat::Config);
    start_service(world, early);
    EXPECT_EQ(waiting.beat(), keeper::Beat::Config);
    EXPECT_EQ(waiting.beat(), keeper::Beat::Ping);
    auto early_lines = world.log_lines(early.serial, "control");
    EXPECT_EQ(early_lines, (std::vector<std::string>{"config idle=7 grace=20", "ping"}));

    current.clear();
    keeper::Heartbeat heart(env_for(&current, clock));
    EXPECT_EQ(heart.beat(), keeper::Beat::Skipped);  // no phone current
    current = "GONE";
    EXPECT_EQ(heart.beat(), keeper::Beat::Skipped);  // not online
    current = phone.serial;
    std::vector<keeper::Beat> beats;
    for (int i = 0; i < 11; ++i) beats.push_back(heart.beat());
    std::vector<keeper::Beat> want(11, keeper::Beat::Ping);
    want[0] = want[10] = keeper::Beat::Config;
    EXPECT_EQ(beats, want);
    auto lines = world.log_lines(phone.serial, "control");
    std::vector<std::string> want_lines(11, "ping");
    want_lines[0] = want_lines[10] = "config idle=7 grace=20";
    EXPECT_EQ(lines, want_lines);

    // The thread beats every 2 s of its clock and ends at a stop request.
    fake::Clock fast;
    auto env = env_for(&current, fast);
    std::atomic<int> rounds{0};
    env.current = [&] {
        ++rounds;
        return std::string();
    };
    auto thread = keeper::start_heartbeat(env);
    while (rounds < 5) std::this_thread::sleep_for(1ms);
    thread.request_stop();
    thread.join();
    EXPECT_GE(fast.now() - 1000000ms, 10s);
}

TEST(LinkWatchdog, DownAfterTheThirdMissAndUpWhenThePhoneIsBack) {
    simtest::SimWorld world;
    auto phone = world.add_phone("USB9");
    std::string current = phone.serial;
    fake::Clock clock;
    auto env = env_for(&current, clock);
    bool frames = false;
    env.recent_frame = [&] { return frames; };
    std::string printed;
    env.print = [&](std::string_view line) { printed += line; };
    keeper::LINK_DOWN = false;
    keeper::Watchdog dog(env);

    EXPECT_FALSE(dog.check());
    world.set(phone.serial, "state", "offline");
    EXPECT_FALSE(dog.check());
    EXPECT_FALSE(dog.check());
    EXPECT_TRUE(dog.check());
    EXPECT_TRUE(keeper::LINK_DOWN);
    EXPECT_TRUE(dog.check());
    EXPECT_EQ(printed, "[net] adb link down\n");
    world.set(phone.serial, "state", "device");
    EXPECT_FALSE(dog.check());
    EXPECT_EQ(printed, "[net] adb link down\n[net] adb link up\n");

    // Pictures still arriving keep the link up; so does having no phone.
    world.set(phone.serial, "state", "offline");
    frames = true;
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(dog.check());
    frames = false;
    current.clear();
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(dog.check());

    // An adb that does not answer says nothing of the phone: the link stays
    // as it was, up or down, however long the silence lasts.
    // Long enough for an answering adb on a loaded machine.
    adb::set_timing({.limit = [](std::chrono::milliseconds) { return std::chrono::milliseconds(2000); }});
    struct Reset {
        ~Reset() { adb::set_timing({}); }
    } reset;
    current = phone.serial;
    world.set(phone.serial, "state", "device");
    EXPECT_FALSE(dog.check());
    std::filesystem::create_directories(world.home() / "knobs");
    std::ofstream(world.home() / "knobs" / "hang") << "";
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(dog.check());
    std::filesystem::remove(world.home() / "knobs" / "hang");
    world.set(phone.serial, "state", "offline");
    for (int i = 0; i < 3; ++i) dog.check();
    EXPECT_TRUE(keeper::LINK_DOWN);
    std::ofstream(world.home() / "knobs" / "hang") << "";
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(dog.check());
    std::filesystem::remove(world.home() / "knobs" / "hang");
    EXPECT_EQ(printed, "[net] adb link down\n[net] adb link up\n[net] adb link down\n");
}

TEST(LinkStatus, BatteryAndWifiNameFromThePhone) {
    struct Case {
        std::string out, want;
    };
    for (auto c : {Case{"  level: 85\n", "85"}, Case{"level: 7: x", "7"}, Case{"no colon", "?"}, Case{"", "?"}})
        EXPECT_EQ(keeper::parse_battery(c.out), c.want) << c.out;
    for (auto c : {Case{"Wifi is connected to \"HomeNet\"\n", "HomeNet"}, Case{"connected to   Cafe Wifi, x", "Cafe"},
                   Case{"connected to \"A\" connected to B", "A"}, Case{"Wifi is disconnected", ""}})
        EXPECT_EQ(keeper::parse_wifi_name(c.out), c.want) << c.out;

    simtest::SimWorld world;
    auto phone = world.add_phone("", simtest::Kind::Wifi);
    world.set(phone.serial, "wifi_ssid", "Lab Net");
    keeper::refresh_phone_status(phone.serial);
    auto status = keeper::phone_status();
    EXPECT_FALSE(status.battery.empty());
    EXPECT_NE(status.battery, "?");
    EXPECT_EQ(status.wifi, "Lab");
}

TEST(LinkListenBoot, ListedPhonesMatchKnownOnesByIdentityOnly) {
    devices::Hints h;
    h.wifi_ip["R58M"] = "10.0.0.5";
    const std::vector<std::string> known{"10.0.0.5:5555", "ABC123", "emulator-5554"};
    struct Case {
        std::vector<std::string> listed, want;
    };
    const Case cases[] = {
        {{"R58M"}, {"R58M"}},                      // the USB side of a known Wi-Fi phone
        {{"10.0.0.5:41000"}, {"10.0.0.5:41000"}},  // the same phone on another port
        {{"123"}, {}},                             // a serial ending another is another phone
        {{"XABC123"}, {}},
        {{"5554", "emulator-5554"}, {"emulator-5554"}},
    };
    for (const auto& c : cases) EXPECT_EQ(keeper::visible_known(c.listed, known, h), c.want);

    // Knocks need the service waiting on known Wi-Fi phones that were not left.
    EXPECT_EQ(keeper::knock_boot_serials({{"10.0.0.5:5555", "", "", 0, false},
                                          {"10.0.0.6:5555", "", "", 0, true},
                                          {"R58M", "", "", 0, false}}),
              std::vector<std::string>{"10.0.0.5:5555"});
}
