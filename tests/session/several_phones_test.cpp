// Three phones booted from one home folder by other processes: the token
// file holds the last one's token. The channels that know only the service's
// address (control lines, UDP input, the video stream, the status screen)
// still reach the other phone, with its own token.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/config.hpp"
#include "link/adb.hpp"
#include "link/auth.hpp"
#include "session/apps.hpp"
#include "session/input.hpp"
#include "streams/stream.hpp"
#include "support/session_sim.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool logged(const simtest::SimWorld& world, const std::string& serial, const std::string& name,
            const std::string& line) {
    // The service writes its logs after it answered; give it a moment.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (true) {
        auto lines = world.log_lines(serial, name);
        if (std::find(lines.begin(), lines.end(), line) != lines.end()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
}

}  // namespace

TEST(SessionSeveralPhones, ChannelsByAddressPresentTheirPhonesToken) {
    session_test::SettingsScope settings;
    settings.write("[input]\ndirect = true\n");
    simtest::SimWorld world;
    const auto phones = session_test::wifi_phones_booted_elsewhere(world, settings, 3);
    ASSERT_EQ(phones.size(), 3u);
    const auto last_token = auth::current();
    ASSERT_TRUE(last_token);
    ASSERT_EQ(adb::session_token(phones[2].serial), last_token);
    for (size_t i : {0, 1}) ASSERT_NE(adb::session_token(phones[i].serial), last_token);

    const auto& c = config::get();
    // Each channel is the first to meet a phone whose token is not in the
    // file once, so each finds that phone's token on its own.
    for (size_t i : {0, 1, 2}) {
        const auto& phone = phones[i];
        SCOPED_TRACE(phone.serial);
        const std::string host = adb::service_host(phone.serial);
        ASSERT_FALSE(host.empty());
        const std::function<void()> channels[] = {
            [&] {
                // Control lines: a short reply and a block reply.
                EXPECT_TRUE(apps::ping(host));
                EXPECT_TRUE(logged(world, phone.serial, "control", "ping"));
                EXPECT_TRUE(apps::control_line(host, "logs").has_value());
            },
            [&] {
                // UDP input: nothing answers, so only the phone's log tells.
                input::set_target(host, c.net_input_port);
                const std::string tap = fmt::format("tap {} {}", 100 + i, 200 + i);
                EXPECT_TRUE(input::send(std::nullopt, tap));
                EXPECT_TRUE(logged(world, phone.serial, "input", tap));
                input::clear_target();
            },
            [&] {
                // The video stream: one picture of the phone's screen.
                auto picture = stream::grab(host, c.net_video_port, 10s);
                ASSERT_TRUE(picture);
                EXPECT_GT(picture->width, 0u);
                EXPECT_EQ(picture->rgba.size(), size_t(picture->width) * picture->height * 4);
            },
        };
        for (size_t k = 0; k < 3; ++k) channels[(i + k) % 3]();
    }
    // The file keeps what the last boot wrote, for the processes that read it.
    EXPECT_EQ(auth::current(), last_token);
    for (size_t i : {0, 1}) EXPECT_EQ(auth::for_phone(phones[i].serial), adb::session_token(phones[i].serial));
}
