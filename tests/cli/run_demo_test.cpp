// `make run`'s script as a new user meets it: without a display, and the
// simulated phone it sets up, from the demo itself and from another terminal.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <csignal>
#include <thread>

#include "base/config.hpp"
#include "base/proc.hpp"
#include "support/fixture.hpp"
#include "support/sim_world.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string SCRIPT = std::string(VORN_SOURCE_DIR) + "/scripts/run-demo";

struct Scratch {
    fs::path dir;
    Scratch() {
        char tmpl[] = "/tmp/vorn-demo-XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // A folder of programs for PATH: links to the named host tools, plus
    // scripts given by name and text.
    fs::path bin(const std::vector<std::string>& tools, const std::vector<std::pair<std::string, std::string>>& scripts) {
        fs::path b = dir / "bin";
        fs::create_directories(b);
        for (const auto& t : tools) fs::create_symlink(proc::which(t), b / t);
        for (const auto& [name, text] : scripts) {
            std::ofstream(b / name) << text;
            fs::permissions(b / name, fs::perms::owner_all);
        }
        return b;
    }
};

// Polls until the condition holds or the time is up.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

}  // namespace

TEST(RunDemo, WithoutADisplaySaysSoOrUsesAVirtualOne) {
    Scratch s;
    const std::vector<std::string> no_display = {"DISPLAY=", "WAYLAND_DISPLAY=", "VORN_DEMO_VIRTUAL_DISPLAY=",
                                                 "HOME=" + s.dir.string()};
    auto env = [&](const fs::path& bin) {
        auto e = no_display;
        e.push_back("PATH=" + bin.string());
        return e;
    };
    // No xvfb-run: the script ends at once and says what is missing.
    const fs::path plain = s.bin({"dirname"}, {});
    auto r = proc::run({"/bin/bash", SCRIPT}, {.timeout = 60s, .env = env(plain)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "make run 需要图形显示：设好 DISPLAY（或 WAYLAND_DISPLAY），或者装上 xvfb-run 用虚拟显示\n");

    // With xvfb-run: the whole demo runs again inside a virtual display.
    fs::remove_all(plain);
    const fs::path with = s.bin({"dirname"}, {{"xvfb-run", "#!/bin/sh\necho xvfb-run \"$@\" \"$VORN_DEMO_VIRTUAL_DISPLAY\"\n"}});
    r = proc::run({"/bin/bash", SCRIPT}, {.timeout = 60s, .env = env(with)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "xvfb-run -a -s -screen 0 1280x800x24 " + SCRIPT + " 1\n");
    EXPECT_EQ(r.err, "没有图形显示（DISPLAY 和 WAYLAND_DISPLAY 都没设）：改用 xvfb-run 开的虚拟显示，窗口看不见；Ctrl-C 结束\n");
}

TEST(RunDemo, ThePhoneItSetsUpStartsASessionHereAndInAnotherTerminal) {
    Scratch s;
    // Ports of its own, so the phone's USB forwards meet no other test.
    const uint16_t base = simtest::SimWorld::free_port_block(32);
    std::string settings(config::DEFAULT_TEXT);
    const std::pair<const char*, int> ports[] = {
        {"net.control_port", 0}, {"net.video_port", 3}, {"net.input_port", 4}, {"net.back_port", 5}};
    for (const auto& [key, offset] : ports) settings = config::patch(settings, key, std::to_string(base + offset));
    fs::create_directories(s.dir / ".config/android-vorn");
    std::ofstream(s.dir / ".config/android-vorn/config.conf") << settings;

    const fs::path world = s.dir / "demo";
    const std::string system_path = "/usr/sbin:/usr/bin:/sbin:/bin";
    const std::vector<std::string> base_env = {"HOME=" + s.dir.string(), "XDG_CONFIG_HOME=", "XDG_DATA_HOME=",
                                               "ANDROID_VORN_CONFIG=", "ANDROID_VORN_DATA=", "DISPLAY=", "WAYLAND_DISPLAY=", "VORN_NO_MDNS=1",
                                               "VORN_SIM_HOME=" + world.string(),
                                               "VORN_BUILD_DIR=" + std::string(VORN_BINARY_DIR)};
    auto demo_env = base_env;
    demo_env.push_back("PATH=" + system_path);
    demo_env.push_back("ANDROID_VORN_DEX=");
    demo_env.push_back("ANDROID_VORN_CAM_APK=");
    struct Down {
        fs::path world;
        ~Down() {
            proc::run({(simtest::SimWorld::bin() / "vorn-phone-sim").string(), "down"},
                      {.timeout = 20s, .env = {"VORN_SIM_HOME=" + world.string()}});
        }
    } down{world};

    // The demo itself boots the phone's session.
    auto r = proc::run({"/bin/bash", SCRIPT, "--boot-wait"}, {.timeout = 120s, .env = demo_env});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("display 0 · 服务已启动\n"), std::string::npos) << r.out;

    // Another terminal, with what the demo told to export.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("export ANDROID_VORN_DEX=\"([^\"]+)\""))) << r.out;
    auto other = base_env;
    other.push_back("ANDROID_VORN_DEX=" + m[1].str());
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("export ANDROID_VORN_CAM_APK=\"([^\"]+)\""))) << r.out;
    other.push_back("ANDROID_VORN_CAM_APK=" + m[1].str());
    other.push_back("PATH=" + (world / "bin").string() + ":" + system_path);
    auto client = [&](std::vector<std::string> args) {
        args.insert(args.begin(), VORN_CLIENT_BIN);
        return proc::run(args, {.timeout = 60s, .env = other});
    };
    auto boot = client({"--boot-wait"});
    EXPECT_EQ(boot.status, 0) << boot.err;
    EXPECT_EQ(boot.out, "display 0 · 服务已启动\n");
    auto caps = client({"--caps"});
    EXPECT_EQ(caps.status, 0) << caps.err;
    EXPECT_TRUE(caps.out.starts_with("能力位图 0x")) << caps.out;
    auto stats = client({"--stats"});
    EXPECT_EQ(stats.status, 0) << stats.err;
    EXPECT_TRUE(stats.out.starts_with("frames=")) << stats.out;
    // The companion app of the camera, microphone and speaker installs.
    auto deployed = client({"--cam-deploy"});
    EXPECT_EQ(deployed.out, "已安装 VornCam\n") << deployed.err;

    // With the session gone, a mount says so instead of claiming the phone.
    proc::run({(simtest::SimWorld::bin() / "vorn-phone-sim").string(), "down"},
              {.timeout = 20s, .env = {"VORN_SIM_HOME=" + world.string()}});
    auto mount = client({"--mount", (s.dir / "mnt").string()});
    EXPECT_EQ(mount.status, 1);
    EXPECT_EQ(mount.err.find("手机已挂载"), std::string::npos) << mount.err;
    EXPECT_TRUE(mount.err.starts_with("挂载失败：")) << mount.err;
}

// Stopped with SIGTERM (or Ctrl-C), the demo passes the signal on to the
// program it started and waits for it: nothing it started runs on.
TEST(RunDemo, ASignalToTheScriptEndsTheProgramItStarted) {
    for (int sig : {SIGTERM, SIGINT}) {
        Scratch s;
        // A build folder whose program says which signal ended it.
        const fs::path build = s.dir / "build";
        fs::create_directories(build / "sim");
        fs::create_directory_symlink(simtest::SimWorld::bin(), build / "sim/bin");
        const fs::path pid_file = s.dir / "client.pid", said = s.dir / "client.said";
        std::ofstream(build / "vorn-client") << "#!/bin/sh\necho $$ > '" << pid_file.string()
                                            << "'\ntrap 'echo TERM > \"" << said.string() << "\"; exit 0' TERM\n"
                                            << "while :; do sleep 0.05; done\n";
        fs::permissions(build / "vorn-client", fs::perms::owner_all);
        const std::vector<std::string> env = {"HOME=" + s.dir.string(), "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                              "VORN_SIM_HOME=" + (s.dir / "demo").string(),
                                              "VORN_BUILD_DIR=" + build.string(), "DISPLAY=", "WAYLAND_DISPLAY="};
        std::string why;
        auto script = proc::spawn({"/bin/bash", SCRIPT, "--demo-word"}, {.in = proc::Stream::discard, .env = env}, &why);
        ASSERT_TRUE(script) << why;
        ASSERT_TRUE(eventually([&] { return fs::exists(pid_file) && fs::file_size(pid_file) > 0; }, 60s));
        const pid_t client = std::stoi(simtest::slurp(pid_file));
        ::kill(script->pid(), sig);
        EXPECT_TRUE(eventually([&] { return script->poll().has_value(); }, 30s)) << "the script waits on";
        EXPECT_EQ(simtest::slurp(said), "TERM\n") << sig;
        EXPECT_TRUE(eventually([&] { return ::kill(client, 0) != 0; }, 10s)) << sig;
        if (::kill(client, 0) == 0) ::kill(client, SIGKILL);
    }
}
