// The mount words of the real binary against the simulated phone: the phone
// storage served on a folder, unmounted from another run or by a signal.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/proc.hpp"
#include "support/session_sim.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class CliMount : public session_test::SessionSim {
protected:
    fs::path folder;

    void SetUp() override {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "/dev/fuse is missing: no FUSE mount here";
        if (proc::which("fusermount3").empty() && proc::which("fusermount").empty())
            GTEST_SKIP() << "fusermount3 is missing: no FUSE mount here";
        SessionSim::SetUp();
        folder = settings.home() / "挂载点";
        std::ofstream(phone.sdcard() / "hello.txt") << "hello phone";
    }
    void TearDown() override {
        // Whatever failed, nothing stays mounted.
        if (!folder.empty() && mounted()) (void)proc::run({"fusermount3", "-uz", folder.string()});
        SessionSim::TearDown();
    }

    bool mounted() const {
        std::ifstream mounts("/proc/self/mounts");
        for (std::string line; std::getline(mounts, line);)
            if (line.find(" " + folder.string() + " fuse.phone ") != std::string::npos) return true;
        return false;
    }

    proc::Output client(std::vector<std::string> args) const {
        args.insert(args.begin(), VORN_CLIENT_BIN);
        return proc::run(args, {.timeout = 30s});
    }

    // The mount run in the background, its standard error piped.
    proc::Child mount() {
        std::string why;
        auto child = proc::spawn({VORN_CLIENT_BIN, "--serial", phone.serial, "--mount", folder.string()},
                                 {.in = proc::Stream::discard, .err = proc::Stream::pipe}, &why);
        EXPECT_TRUE(child) << why;
        return child ? std::move(*child) : proc::Child();
    }

    static std::string drain_err(proc::Child& child) {
        std::string text;
        int fd = child.take_err();
        char buf[512];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
        ::close(fd);
        return text;
    }
};

TEST_F(CliMount, ServesUntilUnmountedFromAnotherRun) {
    auto child = mount();
    ASSERT_TRUE(child.valid());
    ASSERT_TRUE(wait_for([&] { return mounted(); }));
    std::ifstream in(folder / "sdcard/hello.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "hello phone");
    in.close();

    auto off = client({"--umount", folder.string()});
    EXPECT_EQ(off.out, "已卸载 " + folder.string() + "\n");
    EXPECT_EQ(off.status, 0) << off.err;
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(drain_err(child), "手机已挂载到 " + folder.string() + "（可读写，卸载用 --umount）\n");
    EXPECT_FALSE(mounted());

    auto again = client({"--umount", folder.string()});
    EXPECT_EQ(again.err, "卸载失败：" + folder.string() + " 可能没挂载过\n");
    EXPECT_EQ(again.status, 1);
}

TEST_F(CliMount, SignalsUnmountBeforeTheEnd) {
    for (int sig : {SIGTERM, SIGINT}) {
        auto child = mount();
        ASSERT_TRUE(child.valid());
        ASSERT_TRUE(wait_for([&] { return mounted(); })) << sig;
        ::kill(child.pid(), sig);
        EXPECT_EQ(child.wait(), 0) << sig;
        EXPECT_FALSE(mounted()) << sig;
        // A dead mount would fail here with "transport endpoint is not connected".
        std::error_code ec;
        EXPECT_TRUE(fs::is_directory(folder, ec)) << sig << ": " << ec.message();
    }
}

}  // namespace
