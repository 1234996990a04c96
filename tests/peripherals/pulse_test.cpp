#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/proc.hpp"
#include "peripherals/pulse.hpp"
#include "support/session_env.hpp"
#include "support/sound_server.hpp"
#include "support/update_scratch.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The diagnostic speaks to the real server through the client library: a
// module it loads is listed under the number it returns; the server's
// refusal and a socket without a server come back as texts.
TEST(PulseLoad, AgainstTheRealServer) {
    session_test::SettingsScope home;
    sound_test::SoundServer sound;
    ASSERT_TRUE(sound.ready());
    auto loaded = pulse::load_module("module-null-sink", "sink_name=vornload");
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_NE(sound.list("modules").find(std::to_string(*loaded) + "\tmodule-null-sink\tsink_name=vornload"),
              std::string::npos)
        << sound.list("modules");

    auto refused = pulse::load_module("module-that-is-not-there", "");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("模块加载失败：") && refused.error().ends_with(")")) << refused.error();

    const fs::path none = home.home() / "no-server";
    std::ofstream(none) << "";
    update_test::EnvScope env{{"PULSE_SERVER", "unix:" + none.string()}};
    auto nowhere = pulse::load_module("module-null-sink", "");
    ASSERT_FALSE(nowhere);
    EXPECT_TRUE(nowhere.error().starts_with("连不上 " + none.string() + "：")) << nowhere.error();
}

TEST(PulseLoad, SocketPathFromTheEnvironment) {
    struct Case {
        std::optional<std::string> server, runtime;
        std::string path, error;
    } cases[] = {
        {"unix:/run/x", "/r", "/run/x", ""},
        {"unix:", "/r", "", ""},
        {"tcp:127.0.0.1", "/r", "/r/pulse/native", ""},
        {std::nullopt, "/r", "/r/pulse/native", ""},
        {std::nullopt, std::nullopt, "", "找不到 pulse socket（PULSE_SERVER / XDG_RUNTIME_DIR）"},
    };
    for (const auto& c : cases) {
        update_test::EnvScope env{{"PULSE_SERVER", c.server}, {"XDG_RUNTIME_DIR", c.runtime}};
        auto p = pulse::socket_path();
        if (c.error.empty()) EXPECT_EQ(p.value_or("?"), c.path);
        else EXPECT_EQ(p.error(), c.error);
    }
}

// The module tool is compiled against the client library, loads the pipe
// source into the real server and unloads it again.
TEST(PulseModuleTool, BuiltAndUsedAgainstTheServer) {
    session_test::SettingsScope home;
    update_test::EnvScope path{{"PATH", "/usr/bin:/bin"}};
    sound_test::SoundServer sound;
    ASSERT_TRUE(sound.ready());
    auto tool = pulse::module_tool();
    ASSERT_TRUE(tool);
    EXPECT_EQ(*tool, home.home() / ".cache/android-vorn/pulse-module");
    const auto built = fs::last_write_time(*tool);

    const fs::path fifo = sound.dir() / "vorn-mic.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto number = pulse::load_pipe_source(fifo.string(), "TestMic");
    ASSERT_TRUE(number) << number.error();
    EXPECT_NE(sound.list("sources").find("TestMic"), std::string::npos);
    EXPECT_TRUE(pulse::unload_module(*number));
    EXPECT_EQ(sound.list("sources").find("TestMic"), std::string::npos);
    EXPECT_FALSE(pulse::unload_module(*number)) << "a module unloaded twice";

    // Up to date: left alone; older than its source: built again.
    EXPECT_EQ(fs::last_write_time(*pulse::module_tool()), built);
    fs::last_write_time(*tool, fs::last_write_time(pulse::tool_source()) - std::chrono::hours(1));
    ASSERT_TRUE(pulse::module_tool());
    EXPECT_GE(fs::last_write_time(*tool), fs::last_write_time(pulse::tool_source()));
}

// What the program makes of the tool's answers, with stand-in tools.
TEST(PulseModuleTool, AnswersAndMissingCompilers) {
    session_test::SettingsScope home;
    const fs::path tool = home.home() / ".cache/android-vorn/pulse-module";
    fs::create_directories(tool.parent_path());
    struct Case {
        std::string script;
        std::string error;
        uint32_t number = 0;
    } cases[] = {
        {"echo ' 17'", "", 17},
        {"echo '+18'", "", 18},
        {"true", "加载成功但拿不到模块号"},
        {"echo x", "加载成功但拿不到模块号"},
        {"echo ' boom ' >&2; exit 1", "boom"},
    };
    for (const auto& c : cases) {
        std::ofstream(tool) << "#!/bin/sh\n" << c.script << "\n";
        fs::permissions(tool, fs::perms::owner_all);
        fs::last_write_time(tool, fs::last_write_time(pulse::tool_source()) + std::chrono::hours(1));
        auto r = pulse::load_pipe_source("/tmp/x.fifo", "VornMic");
        if (c.error.empty()) EXPECT_EQ(r.value_or(0), c.number) << c.script;
        else EXPECT_EQ(r.error(), c.error) << c.script;
    }
    // A missing tool and no compiler on PATH.
    fs::remove(tool);
    update_test::EnvScope path{{"PATH", (home.home() / "empty").string()}};
    EXPECT_EQ(pulse::load_pipe_source("/tmp/x.fifo", "VornMic").error(), "没有编译器，装不了 libpulse 小工具");
    EXPECT_FALSE(fs::exists(tool));
}
