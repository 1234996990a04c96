#pragma once
// A simulated Wi-Fi phone with its session service booted through the real
// phone link, in a private HOME: the service host, the token and the phone's
// records are at hand for end-to-end tests of the session client.

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/proc.hpp"
#include "link/adb.hpp"
#include "session/apps.hpp"
#include "link/auth.hpp"
#include "session/input.hpp"
#include "support/session_env.hpp"
#include "support/sim_world.hpp"

namespace session_test {

// Boots the phone's service from another process of the same user (the
// command line, a fleet job): the real binary, the settings' home folder and
// so its token file.
inline proc::Output boot_elsewhere(const simtest::SimWorld& world, const SettingsScope& settings,
                                   const std::string& serial) {
    const std::filesystem::path dex = settings.home() / "vorn-server.dex";
    if (!std::filesystem::exists(dex)) std::ofstream(dex) << "dex";
    const std::vector<std::string> env = {
        "PATH=" + (world.home() / "bin").string() + ":/usr/sbin:/usr/bin:/sbin:/bin",
        "HOME=" + settings.home().string(),
        "ANDROID_VORN_CONFIG=" + (settings.home() / "config.conf").string(),
        "ANDROID_VORN_DEX=" + dex.string(),
        "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "ANDROID_VORN_DATA=", "VORN_NO_MDNS=1",
        "DISPLAY=", "WAYLAND_DISPLAY="};
    return proc::run({VORN_CLIENT_BIN, "--serial", serial, "--boot"}, {.timeout = std::chrono::seconds(60), .env = env});
}

// Wi-Fi phones booted one after another from the settings' home folder by
// other processes: the token file ends with the last one's token. Fewer
// than asked when a boot failed (the test then says so).
inline std::vector<simtest::SimPhone> wifi_phones_booted_elsewhere(simtest::SimWorld& world,
                                                                    const SettingsScope& settings, size_t count) {
    std::vector<simtest::SimPhone> phones;
    for (size_t i = 0; i < count; ++i) {
        auto phone = world.add_phone("", simtest::Kind::Wifi);
        auto booted = boot_elsewhere(world, settings, phone.serial);
        EXPECT_EQ(booted.status, 0) << booted.out << booted.err;
        if (booted.status != 0) break;
        phones.push_back(phone);
    }
    return phones;
}

class SessionSim : public ::testing::Test {
protected:
    SettingsScope settings;
    simtest::SimWorld world;
    simtest::SimPhone phone;
    std::string host;

    void SetUp() override {
        phone = world.add_phone("", simtest::Kind::Wifi, {.apps = 3});
        host = phone.addr;
        std::ofstream(settings.home() / "vorn-server.dex") << "dex";
        ::setenv("ANDROID_VORN_DEX", (settings.home() / "vorn-server.dex").c_str(), 1);
        std::string said = adb::boot_blocking(phone.serial, adb::BootMode::Normal);
        ASSERT_TRUE(auth::current()) << said;
        // Looked up as every caller does, so the address is known to lead
        // to this phone (and its token).
        ASSERT_EQ(adb::service_host(phone.serial), host);
        ASSERT_TRUE(wait_for([&] { return !world.log_lines(phone.serial, "control").empty() || ping_ok(); })) << said;
    }
    void TearDown() override {
        input::clear_target();
        ::unsetenv("ANDROID_VORN_DEX");
    }

    bool ping_ok() { return apps::ping(host); }

    // Polls until the condition holds, at most about 5 s.
    template <class F>
    static bool wait_for(F&& condition) {
        // Generous: a loaded machine (parallel tests, CI) can be slow, and a
        // condition that holds ends the wait at once.
        for (int i = 0; i < 1000; ++i) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::vector<std::string> log(const std::string& name) { return world.log_lines(phone.serial, name); }
    std::string state(const std::string& file) { return world.state(phone.serial, file); }
};

}  // namespace session_test
