#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "base/proc.hpp"
#include "peripherals/pulse.hpp"
#include "support/session_env.hpp"
#include "support/sound_server.hpp"
#include "support/update_scratch.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string u32(uint32_t v) {
    return {char(v >> 24), char((v >> 16) & 0xff), char((v >> 8) & 0xff), char(v & 0xff)};
}

// A local socket server answering the diagnostic's records with the given
// replies, in order, one per request read.
class FakeServer {
public:
    FakeServer(const fs::path& path, std::vector<std::function<std::string(const pulse::Packet&)>> replies)
        : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 1);
        thread_ = std::jthread([this, replies = std::move(replies)] {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            net::Socket s(c);
            s.set_read_timeout(5s);
            for (const auto& reply : replies) {
                auto p = pulse::read_packet(s);
                if (!p) return;
                requests.push_back(*p);
                s.write_all(reply(*p));
            }
            std::this_thread::sleep_for(200ms);
        });
    }
    ~FakeServer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_ = {};
        ::close(fd_);
    }
    std::vector<pulse::Packet> requests;

private:
    fs::path path_;
    int fd_ = -1;
    std::jthread thread_;
};

auto ok(std::string fields = "") {
    return [fields](const pulse::Packet& p) { return pulse::packet(p.tag, 2, fields); };
}
auto with(uint32_t tag, uint8_t command, std::string fields) {
    return [=](const pulse::Packet&) { return pulse::packet(tag, command, fields); };
}

}  // namespace

TEST(PulseRecords, FieldsAndErrorReasons) {
    std::string f;
    pulse::tag_u32(f, 34);
    pulse::tag_bytes(f, "");
    EXPECT_EQ(pulse::packet(1, 8, f), u32(15) + u32(1) + "\x08" + "u" + u32(34) + "x" + u32(0));
    std::string t;
    pulse::tag_string(t, "android-vorn");
    EXPECT_EQ(t, "t" + u32(13) + "android-vorn" + std::string(1, '\0'));

    struct Case {
        std::string fields, reason;
    } cases[] = {
        {"", "未知错误"},
        {"t" + u32(1), "未知错误"},
        {"u" + u32(13), "errno 13"},
        {"u" + u32(13) + "t" + u32(5) + "busy" + std::string(1, '\0'), "busy (13)"},
        {"u" + u32(13) + "t" + u32(0), " (13)"},
        {"u" + u32(13) + "t" + u32(50) + "short", "errno 13"},
        {"u" + u32(13) + "x", "errno 13"},
    };
    for (const auto& c : cases) EXPECT_EQ(pulse::error_reason(c.fields), c.reason);
}

TEST(PulseLoad, TheDiagnosticsRecordsAndAnswers) {
    session_test::SettingsScope home;
    const fs::path sock = home.home() / "native";
    update_test::EnvScope env{{"PULSE_SERVER", "unix:" + sock.string()}, {"XDG_RUNTIME_DIR", std::nullopt}};
    {
        // A reply of another tag comes first and is passed over.
        auto stray_then_number = [](const pulse::Packet& p) {
            return pulse::packet(9, 2, "") + pulse::packet(p.tag, 2, "u" + u32(17));
        };
        FakeServer server(sock, {ok(), ok(), stray_then_number});
        auto r = pulse::load_module("module-null-sink", "sink_name=a b");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, 17u);
        ASSERT_EQ(server.requests.size(), 3u);
        EXPECT_EQ(server.requests[0].tag, 1u);
        EXPECT_EQ(server.requests[1].command, 9);
        std::string load;
        pulse::tag_string(load, "module-null-sink");
        pulse::tag_string(load, "sink_name=a b");
        EXPECT_EQ(server.requests[2].tag, 4u);
        EXPECT_EQ(server.requests[2].command, 30);
        EXPECT_EQ(server.requests[2].fields, load);
    }
    struct Case {
        std::vector<std::function<std::string(const pulse::Packet&)>> replies;
        std::string error;
        uint32_t number = 0;
    } cases[] = {
        {{with(1, 0, "")}, "AUTH 被拒（命令 0）"},
        {{ok(), with(2, 7, "")}, "SET_CLIENT_NAME 被拒（命令 7）"},
        {{ok(), ok(), ok()}, "", 0},
        {{ok(), ok(), with(4, 0, "u" + u32(13))}, "模块加载失败：errno 13"},
        {{ok(), ok(), with(4, 5, "")}, "意料之外的回答（命令 5）"},
    };
    for (auto& c : cases) {
        fs::remove(sock);
        FakeServer server(sock, c.replies);
        auto r = pulse::load_module("m", "");
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, c.number);
        } else {
            EXPECT_EQ(r.error(), c.error);
        }
    }
    fs::remove(sock);
    EXPECT_EQ(pulse::load_module("m", "").error().rfind("连不上 " + sock.string() + "：", 0), 0u);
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
