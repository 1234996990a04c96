// The simulated adb as the system's adb runner meets it: listings, routing,
// errors, file transfer, port mappings, logs and teardown.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <thread>

#include "base/net.hpp"
#include "support/fixture.hpp"
#include "support/sim_world.hpp"

using simtest::Kind;
using simtest::SimWorld;
namespace fs = std::filesystem;

namespace {

using simtest::slurp;

// A TCP echo listener on a phone's address, ended by the destructor.
class Echo {
public:
    Echo(const std::string& host, uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0;
        thread_ = std::thread([this] {
            for (;;) {
                int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0) return;
                char buf[4096];
                ssize_t n;
                while ((n = ::recv(c, buf, sizeof buf, 0)) > 0) ::send(c, buf, size_t(n), MSG_NOSIGNAL);
                ::close(c);
            }
        });
    }
    ~Echo() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    bool ok() const { return ok_; }

private:
    int fd_;
    bool ok_ = false;
    std::thread thread_;
};

// Connects to 127.0.0.1:port, sends the text and reads the same length back.
std::string round_trip(uint16_t port, const std::string& text) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string got;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        char buf[4096];
        while (got.size() < text.size()) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, size_t(n));
        }
    }
    ::close(fd);
    return got;
}

}  // namespace

TEST(SimAdb, ListsPhonesAsTheRealToolDoes) {
    SimWorld w;
    w.add_phone("R58M123", Kind::Usb, {.model = "Pixel 7 Pro"});
    auto wifi = w.add_phone("", Kind::Wifi);
    w.add_phone("LOCKED1", Kind::Usb, {.state = "unauthorized"});
    w.add_phone("", Kind::Wifi, {.connected = false});

    auto plain = w.adb({"devices"});
    ASSERT_TRUE(plain.success()) << plain.err;
    EXPECT_EQ(plain.out, "List of devices attached\nR58M123\tdevice\n" + wifi.serial +
                             "\tdevice\nLOCKED1\tunauthorized\n\n");

    auto detailed = w.adb({"devices", "-l"});
    auto lines = std::vector<std::string>();
    std::istringstream in(detailed.out);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 5u) << detailed.out;
    EXPECT_EQ(lines[0], "List of devices attached");
    EXPECT_EQ(lines[1],
              "R58M123                device usb:1-1 product:sim_phone model:Pixel_7_Pro device:simphone "
              "transport_id:1");
    // A Wi-Fi phone has no usb: field; an unauthorized one shows nothing adb cannot know yet.
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(std::regex_replace(wifi.serial, std::regex("\\."), "\\.") +
                                                      " +device product:sim_phone model:Sim_Phone_8 "
                                                      "device:simphone transport_id:2")))
        << lines[2];
    EXPECT_EQ(lines[3], "LOCKED1                unauthorized usb:1-3 transport_id:3");
    EXPECT_EQ(lines[4], "");
}

TEST(SimAdb, RoutesBySerialAndGivesTheRealErrors) {
    SimWorld w;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    auto none = w.adb({"shell", "echo hi"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "adb: no devices/emulators found\n");

    w.add_phone("AAA");
    w.add_phone("BBB");
    w.add_phone("OFF1", Kind::Usb, {.state = "offline"});
    w.set("BBB", "prop:ro.product.model", "Phone B");
    const Case cases[] = {
        {{"shell", "echo hi"}, 1, "", "adb: more than one device/emulator\n"},
        {{"-s", "nope", "shell", "echo hi"}, 1, "", "adb: device 'nope' not found\n"},
        {{"-s", "OFF1", "shell", "echo hi"}, 1, "", "adb: device offline\n"},
        {{"-s", "BBB", "shell", "getprop ro.product.model"}, 0, "Phone B\n", ""},
        {{"-s", "AAA", "get-state"}, 0, "device\n", ""},
        {{"-s", "OFF1", "get-state"}, 0, "offline\n", ""},
        {{"-t", "2", "get-serialno"}, 0, "BBB\n", ""},
    };
    for (auto& c : cases) {
        auto r = w.adb(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1];
        EXPECT_EQ(r.out, c.out) << c.args[1];
        EXPECT_EQ(r.err, c.err) << c.args[1];
    }
}

TEST(SimAdb, LogsEveryArgvPerPhoneAndWorldWide) {
    SimWorld w;
    w.add_phone("AAA");
    w.add_phone("BBB");
    w.adb({"devices", "-l"});
    w.adb({"-s", "AAA", "shell", "echo 'two words' \"q\"\n"});
    w.adb({"-s", "BBB", "pull", "/sdcard/none", "/tmp/x"});
    w.adb({"-s", "missing", "shell", "true"});

    auto world = w.adb_calls();
    ASSERT_EQ(world.size(), 4u);
    EXPECT_EQ(world[0], (std::vector<std::string>{"adb", "devices", "-l"}));
    EXPECT_EQ(world[3], (std::vector<std::string>{"adb", "-s", "missing", "shell", "true"}));
    EXPECT_EQ(w.adb_calls("AAA"),
              (std::vector<std::vector<std::string>>{{"adb", "-s", "AAA", "shell", "echo 'two words' \"q\"\n"}}));
    EXPECT_EQ(w.adb_calls("BBB").size(), 1u);
}

TEST(SimAdb, PushAndPullKeepAnAwkwardNameAndItsBytes) {
    SimWorld w;
    w.add_phone("P1");
    auto local = w.home() / "up";
    fs::create_directories(local);
    const std::string name = "it's a \"test\"\nfile.bin";
    std::string bytes;
    for (int i = 0; i < 70000; ++i) bytes += char(i * 7);
    std::ofstream(local / name, std::ios::binary) << bytes;

    auto push = w.adb({"-s", "P1", "push", (local / name).string(), "/sdcard/Download/"});
    ASSERT_TRUE(push.success()) << push.err;
    EXPECT_TRUE(std::regex_search(push.out, std::regex(": 1 file pushed, 0 skipped\\. [0-9.]+ MB/s \\(70000 bytes in "
                                                       "[0-9.]+s\\)\n$")))
        << push.out;

    // The phone shell sees it under both names of the shared storage.
    auto quoted = "'" + std::regex_replace(name, std::regex("'"), "'\\''") + "'";
    auto st = w.adb({"-s", "P1", "shell", "stat -c %s /storage/emulated/0/Download/" + quoted});
    EXPECT_EQ(st.out, "70000\n") << st.err;

    auto back = w.home() / "back.bin";
    auto pull = w.adb({"-s", "P1", "pull", "/sdcard/Download/" + name, back.string()});
    ASSERT_TRUE(pull.success()) << pull.err;
    EXPECT_NE(pull.out.find(": 1 file pulled, 0 skipped. "), std::string::npos);
    EXPECT_EQ(slurp(back), bytes);

    // Errors as the real tool words them.
    auto missing = w.adb({"-s", "P1", "pull", "/sdcard/nothing", back.string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "adb: error: failed to stat remote object '/sdcard/nothing': No such file or directory\n");
    auto no_local = w.adb({"-s", "P1", "push", "/nonexistent/x", "/sdcard/"});
    EXPECT_EQ(no_local.err, "adb: error: cannot stat '/nonexistent/x': No such file or directory\n");
}

TEST(SimAdb, PushesAFolderAndCreatesMissingParents) {
    SimWorld w;
    auto p = w.add_phone("P1");
    auto local = w.home() / "tree";
    fs::create_directories(local / "sub");
    std::ofstream(local / "a.txt") << "a";
    std::ofstream(local / "sub/b.txt") << "bb";
    auto push = w.adb({"-s", "P1", "push", local.string(), "/data/local/tmp/deep/er"});
    ASSERT_TRUE(push.success()) << push.err;
    EXPECT_NE(push.out.find("2 files pushed"), std::string::npos) << push.out;
    EXPECT_EQ(slurp(p.tmp() / "deep/er/sub/b.txt"), "bb");
}

TEST(SimAdb, ForwardRelaysToThePhoneAddress) {
    SimWorld w;
    auto phone = w.add_phone("FWD1");
    uint16_t port = SimWorld::free_port_block(2);
    Echo echo(phone.addr, port);
    ASSERT_TRUE(echo.ok());

    auto fwd = w.adb({"-s", "FWD1", "forward", "tcp:" + std::to_string(port), "tcp:" + std::to_string(port)});
    ASSERT_TRUE(fwd.success()) << fwd.err;
    EXPECT_EQ(round_trip(port, "hello through the cable"), "hello through the cable");

    auto list = w.adb({"forward", "--list"});
    EXPECT_EQ(list.out, "FWD1 tcp:" + std::to_string(port) + " tcp:" + std::to_string(port) + "\n");

    auto again = w.adb({"-s", "FWD1", "forward", "--no-rebind", "tcp:" + std::to_string(port), "tcp:1"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "adb: error: cannot rebind existing socket\n");

    ASSERT_TRUE(w.adb({"-s", "FWD1", "forward", "--remove", "tcp:" + std::to_string(port)}).success());
    EXPECT_EQ(w.adb({"forward", "--list"}).out, "");
    EXPECT_EQ(round_trip(port, "x"), "");
    auto gone = w.adb({"-s", "FWD1", "forward", "--remove", "tcp:" + std::to_string(port)});
    EXPECT_EQ(gone.err, "adb: error: listener 'tcp:" + std::to_string(port) + "' not found\n");
}

TEST(SimAdb, ForwardTablesAreSharedBetweenPhonesAndReverseIsPerPhone) {
    SimWorld w;
    auto a = w.add_phone("A1");
    w.add_phone("B1");
    uint16_t p = SimWorld::free_port_block(5);
    auto tcp = [](int n) { return "tcp:" + std::to_string(n); };
    ASSERT_TRUE(w.adb({"-s", "A1", "forward", tcp(p), tcp(p)}).success());
    ASSERT_TRUE(w.adb({"-s", "B1", "forward", tcp(p + 1), tcp(p + 1)}).success());
    // Both phones see the whole forward table, as with the real tool.
    EXPECT_EQ(w.adb({"-s", "A1", "forward", "--list"}).out,
              "A1 " + tcp(p) + " " + tcp(p) + "\nB1 " + tcp(p + 1) + " " + tcp(p + 1) + "\n");
    // Reverse: the phone dials its own address and reaches the computer.
    Echo desk("127.0.0.1", uint16_t(p + 3));
    ASSERT_TRUE(w.adb({"-s", "A1", "reverse", tcp(p + 2), tcp(p + 3)}).success());
    EXPECT_EQ(w.adb({"-s", "A1", "reverse", "--list"}).out, "A1 " + tcp(p + 2) + " " + tcp(p + 3) + "\n");
    EXPECT_EQ(w.adb({"-s", "B1", "reverse", "--list"}).out, "");
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(p + 2));
    ::inet_pton(AF_INET, a.addr.c_str(), &sa.sin_addr);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ::send(fd, "ping", 4, MSG_NOSIGNAL);
    char buf[8] = {};
    EXPECT_EQ(::recv(fd, buf, 4, MSG_WAITALL), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");
    ::close(fd);

    // The same port on both sides: the phone shares the computer's loopback,
    // so the computer may still listen on every interface at that port.
    ASSERT_TRUE(w.adb({"-s", "A1", "reverse", tcp(p + 4), tcp(p + 4)}).success());
    EXPECT_EQ(w.adb({"-s", "A1", "reverse", "--list"}).out,
              "A1 " + tcp(p + 2) + " " + tcp(p + 3) + "\nA1 " + tcp(p + 4) + " " + tcp(p + 4) + "\n");
    EXPECT_TRUE(net::listen("0.0.0.0", uint16_t(p + 4)));

    ASSERT_TRUE(w.adb({"forward", "--remove-all"}).success());
    EXPECT_EQ(w.adb({"forward", "--list"}).out, "");
}

TEST(SimAdb, ConnectDisconnectAndPair) {
    SimWorld w;
    auto phone = w.add_phone("", Kind::Wifi, {.connected = false});
    w.set(phone.serial, "needs_pairing", "1");
    w.set(phone.serial, "pair_port", "37001");
    w.set(phone.serial, "pair_code", "123456");
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"connect", phone.serial}, "failed to authenticate to " + phone.serial + "\n"},
        {{"pair", phone.addr + ":37001", "000000"}, "Failed: Wrong password or connection was dropped.\n"},
        {{"pair", phone.addr + ":37001", "123456"},
         "Successfully paired to " + phone.addr + ":37001 [guid=adb-"},
        {{"connect", phone.serial}, "connected to " + phone.serial + "\n"},
        {{"connect", phone.serial}, "already connected to " + phone.serial + "\n"},
        {{"connect", "127.0.0.9:5555"}, "failed to connect to '127.0.0.9:5555': Connection refused\n"},
        {{"disconnect", phone.serial}, "disconnected " + phone.serial + "\n"},
    };
    for (auto& c : cases) {
        auto r = w.adb(c.args);
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << c.args[0] << " " << c.args[1];
    }
    EXPECT_EQ(w.adb({"devices"}).out, "List of devices attached\n\n");
}

TEST(SimAdb, InstallsAndReportsFailures) {
    SimWorld w;
    w.add_phone("P1");
    auto apk = w.home() / "cam.apk";
    std::ofstream(apk) << "package=vorn.cam\nversionCode=3\nlabel=相机助手\n";
    auto ok = w.adb({"-s", "P1", "install", "-r", "-t", apk.string()});
    EXPECT_EQ(ok.out, "Performing Streamed Install\nSuccess\n");
    EXPECT_EQ(w.adb({"-s", "P1", "shell", "pm path vorn.cam"}).out.substr(0, 8), "package:");
    auto dump = w.adb({"-s", "P1", "shell", "dumpsys package vorn.cam | grep -o 'versionCode=[0-9]*'"});
    EXPECT_EQ(dump.out, "versionCode=3\n");

    w.set("P1", "knob:install_failure", "INSTALL_FAILED_INSUFFICIENT_STORAGE");
    auto bad = w.adb({"-s", "P1", "install", "-r", apk.string()});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "adb: failed to install " + apk.string() + ": Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]\n");
}

TEST(SimAdb, KnobsScriptDelayAndHang) {
    SimWorld w;
    w.add_phone("K1");
    w.set("K1", "knob:shell.tsv", "^dumpsys battery\t3\tlevel: 12\\n\tboom\\n");
    auto scripted = w.adb({"-s", "K1", "shell", "dumpsys battery"});
    EXPECT_EQ(scripted.status, 3);
    EXPECT_EQ(scripted.out, "level: 12\n");
    EXPECT_EQ(scripted.err, "boom\n");

    w.set("K1", "knob:hang", "^shell sleepy");
    auto hung = w.adb({"-s", "K1", "shell", "sleepy"}, {.timeout = std::chrono::milliseconds(300)});
    EXPECT_TRUE(hung.timed_out);
    auto other = w.adb({"-s", "K1", "shell", "echo fine"}, {.timeout = std::chrono::seconds(10)});
    EXPECT_EQ(other.out, "fine\n");

    w.set("K1", "knob:offline_after", "2");
    EXPECT_TRUE(w.adb({"-s", "K1", "get-state"}).success());
    EXPECT_EQ(w.adb({"-s", "K1", "shell", "echo last"}).out, "last\n");
    EXPECT_EQ(w.adb({"-s", "K1", "shell", "echo gone"}).err, "adb: device offline\n");
    EXPECT_EQ(w.adb({"devices"}).out, "List of devices attached\nK1\toffline\n\n");

    w.break_adb();
    auto missing = proc::run({"adb", "devices"});
    EXPECT_FALSE(missing.started);
    w.restore_adb();
    EXPECT_TRUE(proc::run({"adb", "devices"}).success());
}

TEST(SimAdb, TeardownLeavesNoProcess) {
    std::string home;
    std::vector<int> pids;
    {
        SimWorld w;
        home = w.home().string();
        auto p = w.add_phone("T1");
        uint16_t port = SimWorld::free_port();
        ASSERT_TRUE(w.adb({"-s", "T1", "forward", "tcp:" + std::to_string(port), "tcp:9"}).success());
        ASSERT_TRUE(w.adb({"-s", "T1", "shell", "nohup setsid sleep 300 >/dev/null 2>&1 </dev/null &"}).success());
        // The detached job may still be on its way through nohup and setsid.
        for (int i = 0; i < 100; ++i) {
            pids.clear();
            bool sleeper = false;
            for (auto& e : fs::directory_iterator("/proc")) {
                int pid = std::atoi(e.path().filename().c_str());
                if (pid <= 0) continue;
                auto env = slurp(e.path() / "environ");
                auto cmd = slurp(e.path() / "cmdline");
                if (env.find("VORN_SIM_PHONE=" + p.dir.string()) != std::string::npos ||
                    cmd.find(home) != std::string::npos)
                    pids.push_back(pid);
                if (cmd.rfind(std::string("sleep\0" "300", 9), 0) == 0) sleeper = true;
            }
            if (sleeper && pids.size() >= 2) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_GE(pids.size(), 2u);  // the detached sleep and the adb server
    }
    for (int i = 0; i < 100; ++i) {
        bool any = false;
        for (int pid : pids) any = any || (::kill(pid, 0) == 0 && slurp("/proc/" + std::to_string(pid) + "/stat").find(") Z") == std::string::npos);
        if (!any) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (int pid : pids)
        EXPECT_TRUE(::kill(pid, 0) != 0 || slurp("/proc/" + std::to_string(pid) + "/stat").find(") Z") != std::string::npos)
            << "pid " << pid << " outlived the world";
    EXPECT_FALSE(fs::exists(home));
}

TEST(SimAdb, ServerStartsOnDemandAndKillServerDropsTheTable) {
    SimWorld w;
    w.add_phone("S1");
    auto first = w.adb({"start-server"});
    EXPECT_EQ(first.err, "* daemon not running; starting now at tcp:5037\n* daemon started successfully\n");
    EXPECT_EQ(w.adb({"start-server"}).err, "");
    uint16_t port = SimWorld::free_port();
    ASSERT_TRUE(w.adb({"-s", "S1", "forward", "tcp:" + std::to_string(port), "tcp:9"}).success());
    ASSERT_TRUE(w.adb({"kill-server"}).success());
    // A fresh server knows no forwards, as after the real tool's kill-server.
    auto list = w.adb({"forward", "--list"});
    EXPECT_EQ(list.out, "");
    EXPECT_NE(list.err.find("daemon started successfully"), std::string::npos);
}

TEST(SimAdb, AnAdbInstalledOnTheMachineNeverStandsInForABrokenOne) {
    // A folder like /usr/bin with Debian's adb in it, on the inherited PATH.
    char tmpl[] = "/tmp/vorn-hostbin-XXXXXX";
    const fs::path host = ::mkdtemp(tmpl);
    for (const char* name : {"adb", "host-tool"}) {
        std::ofstream(host / name) << "#!/bin/sh\necho " << name << "\n";
        fs::permissions(host / name, fs::perms::owner_all);
    }
    const std::string old_path = std::getenv("PATH");
    ::setenv("PATH", (host.string() + ":" + old_path).c_str(), 1);
    {
        SimWorld w;
        w.add_phone("H1");
        EXPECT_EQ(proc::run({"adb", "get-state"}).out, "device\n");
        w.break_adb();
        auto missing = proc::run({"adb", "devices"});
        EXPECT_FALSE(missing.started) << missing.out;
        // Everything else of that folder still runs.
        EXPECT_EQ(proc::run({"host-tool"}).out, "host-tool\n");
        w.restore_adb();
        EXPECT_EQ(proc::run({"adb", "get-state"}).out, "device\n");
    }
    ::setenv("PATH", old_path.c_str(), 1);
    fs::remove_all(host);
}
