#pragma once
// The vorn-client binary run as a user runs it, against the simulated phone:
// a private home per test, the sim's adb first on PATH, no display (a word
// that fell through to the desktop fails at once instead of opening a window).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/proc.hpp"
#include "support/sim_world.hpp"

namespace client_test {

class Binary : public ::testing::Test {
protected:
    Binary() {
        char tmpl[] = "/tmp/vorn-client-run-XXXXXX";
        home_ = ::mkdtemp(tmpl);
        std::ofstream(dex()) << "dex";
    }
    ~Binary() override {
        w.down();
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }

    proc::Output client(std::vector<std::string> args, std::vector<std::string> env = {}) {
        args.insert(args.begin(), VORN_CLIENT_BIN);
        std::vector<std::string> all = {"HOME=" + home_.string(),
                                        "PATH=" + std::string(std::getenv("PATH")),
                                        "XDG_CONFIG_HOME=",
                                        "XDG_DATA_HOME=",
                                        "ANDROID_VORN_CONFIG=",
                                        "ANDROID_VORN_DATA=",
                                        "VORN_DEBUG=",
                                        "DISPLAY=",
                                        "WAYLAND_DISPLAY=",
                                        "SDL_VIDEODRIVER=x11",
                                        "VORN_NO_MDNS=1",
                                        "ANDROID_VORN_DEX=" + dex().string()};
        for (const auto& e : env) {
            const std::string name = e.substr(0, e.find('=') + 1);
            std::erase_if(all, [&](const std::string& a) { return a.starts_with(name); });
            all.push_back(e);
        }
        return proc::run(args, {.timeout = std::chrono::seconds(90), .env = all});
    }
    // The answer printed with --json.
    json::Value answer_of(const proc::Output& out) {
        EXPECT_TRUE(out.out.ends_with("}\n")) << out.out << out.err;
        auto v = json::parse(out.out);
        if (!v) return json::Value{};
        return *v;
    }
    // The service program the boot pushes (any file will do for the sim).
    std::filesystem::path dex() const { return home_ / "vorn-server.dex"; }

    std::filesystem::path home_;
    simtest::SimWorld w;
};

// The error code of an answer; empty for a success.
inline std::string code_of(const json::Value& v) {
    auto e = v.get("error");
    return e && e->get("code") && e->get("code")->as_string() ? *e->get("code")->as_string() : "";
}
inline std::string text_at(const json::Value& v, const char* name) {
    auto m = v.get(name);
    return m && m->as_string() ? *m->as_string() : "";
}
inline double number_at(const json::Value& v, const char* name) {
    auto m = v.get(name);
    return m && m->as_number() ? *m->as_number() : -1;
}

}  // namespace client_test
