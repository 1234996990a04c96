#pragma once
// One simulated phone for the peripheral bridges: a private HOME whose
// settings give every port of the bridges (camera at video + 30, microphone
// at video + 40) a block of its own, a world with the phone, the companion
// app's package file, a session token, and a real sound server. PATH holds
// the simulated adb and the system's tools, nothing else.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string_view>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/config.hpp"
#include "link/adb.hpp"
#include "link/auth.hpp"
#include "peripherals/audio.hpp"
#include "peripherals/cam.hpp"
#include "peripherals/mic.hpp"
#include "support/file_bytes.hpp"
#include "support/session_env.hpp"
#include "support/sim_world.hpp"
#include "support/sound_server.hpp"
#include "support/update_scratch.hpp"

namespace peripherals_test {

// Default settings with the control, video, input and back ports moved into a
// free block of 48, so that every derived port stays inside it.
inline std::string settings_text() {
    const uint16_t base = simtest::SimWorld::free_port_block(48);
    std::string text(config::DEFAULT_TEXT);
    const std::pair<const char*, int> ports[] = {
        {"net.control_port", 0}, {"net.video_port", 3}, {"net.input_port", 4}, {"net.back_port", 5}};
    for (const auto& [key, offset] : ports) text = config::patch(text, key, std::to_string(base + offset));
    return text;
}

// Polls until the condition holds or the time is up (long enough for a
// loaded machine: the event ends the wait, not the time).
template <class F>
bool eventually(F ready, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Kills the session manager under a running bridge: its status (read with
// `status`) names the manager within 2 s, and for 3 s after never says
// `claim` (that sound flows as before) again.
template <class Status>
void expect_manager_named(sound_test::SoundServer& sound, Status status, const std::string& claim) {
    const auto killed = std::chrono::steady_clock::now();
    sound.kill_session_manager();
    ASSERT_TRUE(eventually([&] { return status().find("会话管理器") != std::string::npos; }, std::chrono::seconds(30)))
        << status();
    const auto took = std::chrono::steady_clock::now() - killed;
    EXPECT_LE(took, std::chrono::seconds(2))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    for (int i = 0; i < 30; ++i) {
        ASSERT_NE(status(), claim) << "after " << i * 100 << " ms";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// A stand-in for a tool of the system in `bin` (to be put first on the PATH):
// it runs the shell lines `before`, then the tool itself.
inline void stand_in(const std::filesystem::path& bin, const std::string& tool, const std::string& before) {
    std::filesystem::create_directories(bin);
    std::ofstream(bin / tool) << "#!/bin/sh\n" << before << "exec /usr/bin/" << tool << " \"$@\"\n";
    std::filesystem::permissions(bin / tool, std::filesystem::perms::owner_all);
}

// A bridge's statuses (read with `status`) as a test polls them, each
// change kept.
struct Statuses {
    std::function<std::string()> status;
    std::vector<std::string> seen;
    // Polls until `done` holds for the status.
    bool until(const std::function<bool(const std::string&)>& done) {
        return eventually([&] {
            const std::string now = status();
            if (seen.empty() || seen.back() != now) seen.push_back(now);
            return done(now);
        }, std::chrono::seconds(60));
    }
    bool said(const std::string& text) const { return std::find(seen.begin(), seen.end(), text) != seen.end(); }
    std::string all() const {
        std::string out;
        for (const auto& s : seen) out += s + "\n";
        return out;
    }
};

// Processes of this test's sound server (the same XDG_RUNTIME_DIR) whose
// command line holds every one of the words.
inline int processes_with(std::initializer_list<std::string_view> words) {
    const char* ours = std::getenv("XDG_RUNTIME_DIR");
    const std::string want = std::string("XDG_RUNTIME_DIR=") + (ours ? ours : "");
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string args = filebytes::read_whole(entry.path() / "cmdline"),
                          vars = filebytes::read_whole(entry.path() / "environ");
        if (args.empty()) continue;
        bool all = true;
        for (auto w : words) all = all && args.find(w) != std::string::npos;
        if (all && (vars + '\0').find(want + '\0') != std::string::npos) ++n;
    }
    return n;
}

// Whatever bridge a test left running is stopped before the sound server
// and the phone go, also when a failed assertion ended the test early.
struct BridgesDown {
    ~BridgesDown() {
        audio::stop();
        mic::stop();
        cam::stop();
    }
};

struct World {
    session_test::SettingsScope settings{settings_text()};
    simtest::SimWorld sim;
    update_test::EnvScope path{{"PATH", simtest::SimWorld::bin().string() + ":/usr/bin:/bin"},
                               {"ANDROID_VORN_CAM_APK", std::nullopt},
                               {"VORN_MIC_DEBUG", std::nullopt},
                               {"VORN_AUDIO_DEBUG", std::nullopt}};
    sound_test::SoundServer sound;
    simtest::SimPhone phone;
    BridgesDown down;

    explicit World(simtest::Kind kind = simtest::Kind::Usb, bool boot = false) {
        phone = sim.add_phone("", kind);
        const auto apk = settings.home() / "vorn-cam.apk";
        std::ofstream(apk) << "package=vorn.cam\nversionCode=3\nactivity=vorn.cam/.CamActivity\n";
        ::setenv("ANDROID_VORN_CAM_APK", apk.c_str(), 1);
        if (boot) boot_service();
        else auth::remember(auth::new_token());
    }
    // Starts the phone-side service (its session token then known).
    void boot_service() {
        std::ofstream(settings.home() / "vorn-server.dex") << "dex";
        ::setenv("ANDROID_VORN_DEX", (settings.home() / "vorn-server.dex").c_str(), 1);
        (void)adb::boot_blocking(phone.serial, adb::BootMode::Normal);
        ::unsetenv("ANDROID_VORN_DEX");
    }
};

}  // namespace peripherals_test
