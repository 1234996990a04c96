#pragma once
// The vorn-client binary run as a shell user runs it, against a simulated
// Wi-Fi phone whose session service is up: what it printed on each stream and
// how it ended. The child gets its own PATH (the simulated adb first) and a
// private HOME, settings file and data folder.

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/proc.hpp"
#include "support/session_sim.hpp"

namespace cli_sim {

struct Ran {
    std::string out;
    std::string err;
    int status = -1;

    friend bool operator==(const Ran&, const Ran&) = default;
    friend std::ostream& operator<<(std::ostream& o, const Ran& r) {
        return o << "status " << r.status << "\n--- out ---\n" << r.out << "--- err ---\n" << r.err;
    }
};

inline std::string joined(const std::vector<std::string>& args) {
    std::string s;
    for (const auto& a : args) s += (s.empty() ? "" : " ") + a;
    return s;
}

class PhoneCli : public session_test::SessionSim {
protected:
    void SetUp() override {
        // Set to anything, even empty, it turns on debugging lines.
        ::unsetenv("VORN_DEBUG");
        SessionSim::SetUp();
    }

    // One run of the binary with these arguments.
    Ran run(std::vector<std::string> args) const {
        args.insert(args.begin(), VORN_CLIENT_BIN);
        auto r = proc::run(args, {.timeout = std::chrono::seconds(60), .env = env()});
        EXPECT_TRUE(r.started && !r.timed_out) << joined(args) << ": " << r.start_error;
        return {r.out, r.err, r.status};
    }

    std::vector<std::string> env() const {
        return {"PATH=" + (world.home() / "bin").string() + ":/usr/sbin:/usr/bin:/sbin:/bin",
                "HOME=" + settings.home().string(),
                "ANDROID_VORN_CONFIG=" + (settings.home() / "config.conf").string(),
                "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "ANDROID_VORN_DATA=", "VORN_NO_MDNS=1",
                "DISPLAY=", "WAYLAND_DISPLAY="};
    }
};

}  // namespace cli_sim
