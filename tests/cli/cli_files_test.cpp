// The file words of the real binary against the simulated phone: pulling,
// pushing, the shell commands with their checked paths and failures, the
// storage use, and the phone storage served on a folder, unmounted from
// another run or by a signal.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "base/proc.hpp"
#include "base/sha256.hpp"
#include "support/cli_sim.hpp"
#include "support/file_bytes.hpp"
#include "support/fixture.hpp"
#include "support/session_sim.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// All a child wrote on its standard error, read to the end.
std::string drain_err(proc::Child& child) {
    std::string text;
    int fd = child.take_err();
    char buf[512];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    ::close(fd);
    return text;
}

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

    // The folder the mount made is the user's alone, also once unmounted.
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    auto again = client({"--umount", folder.string()});
    EXPECT_EQ(again.err, "卸载失败：" + folder.string() + " 可能没挂载过\n");
    EXPECT_EQ(again.status, 1);
}

// Detached from outside while a file is held, the folder is no mount any
// more and cannot be unmounted: a signal still ends the run at once, saying so.
TEST_F(CliMount, SignalEndsTheRunWhenTheFolderWasUnmountedAlready) {
    if (::geteuid() != 0) GTEST_SKIP() << "a lazy umount from outside needs root";
    auto child = mount();
    ASSERT_TRUE(child.valid());
    ASSERT_TRUE(wait_for([&] { return mounted(); }));
    {
        std::ifstream held(folder / "sdcard/hello.txt");
        ASSERT_TRUE(held.is_open());
        auto detached = proc::run({"umount", "-l", folder.string()}, {.timeout = 10s});
        ASSERT_TRUE(detached.success()) << detached.err;
        ASSERT_FALSE(mounted());
        ::kill(child.pid(), SIGTERM);
        std::optional<int> status;
        for (int i = 0; i < 100 && !(status = child.poll()); ++i) std::this_thread::sleep_for(20ms);
        if (!status) {
            child.kill();
            child.wait();
        }
        ASSERT_TRUE(status) << "still running 2 s after SIGTERM";
        EXPECT_EQ(*status, 1);
    }
    const std::string said = drain_err(child);
    EXPECT_NE(said.find("卸载失败："), std::string::npos) << said;
    EXPECT_NE(said.find(folder.string() + " 已经不在挂载中：挂载结束\n"), std::string::npos) << said;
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

// A process in a mount namespace of its own, made while the folder is
// mounted: its copy of the mount keeps the kernel's connection open after
// the folder is unmounted here, as a sandbox or a container started at that
// moment does. Ended (and reaped) when this ends.
struct NamespaceHolder {
    pid_t pid = -1;
    NamespaceHolder() {
        pid = ::fork();
        if (pid == 0) {
            // Private, so an unmount here does not reach the copy.
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                ::_exit(1);
            ::pause();
            ::_exit(0);
        }
    }
    ~NamespaceHolder() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    bool holds(const fs::path& folder) const {
        std::ifstream table("/proc/" + std::to_string(pid) + "/mountinfo");
        for (std::string line; std::getline(table, line);)
            if (line.find(" " + folder.string() + " ") != std::string::npos) return true;
        return false;
    }
};

TEST_F(CliMount, EndsWithinTwoSecondsOfSigintEveryTime) {
    if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace of its own needs root";
    for (int round = 0; round < 20; ++round) {
        auto child = mount();
        ASSERT_TRUE(child.valid());
        ASSERT_TRUE(wait_for([&] { return mounted(); })) << round;
        NamespaceHolder holder;
        ASSERT_GT(holder.pid, 0);
        ASSERT_TRUE(wait_for([&] { return holder.holds(folder); })) << round;
        ::kill(child.pid(), SIGINT);
        std::optional<int> status;
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (!(status = child.poll()) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
        if (!status) {
            child.kill();
            child.wait();
        }
        ASSERT_TRUE(status) << "round " << round << ": still running 2 s after SIGINT";
        EXPECT_EQ(*status, 0) << round;
        EXPECT_FALSE(mounted()) << round;
    }
}

}  // namespace

// The file words against a phone whose session service is up: every path
// goes to the phone as one shell word, the checked paths never reach it, and
// a phone-side failure is a failure.
namespace {

using cli_sim::Ran;

class CliPhoneFiles : public cli_sim::PhoneCli {
protected:
    void SetUp() override {
        PhoneCli::SetUp();
        ::unsetenv("VORN_TRASH");
        boot_pushes = pushes();
    }
    static void put(const fs::path& p, const std::string& bytes) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    static std::string read(const fs::path& p) { return simtest::slurp(p); }
    // The shell commands the phone was asked to run, oldest first.
    std::vector<std::string> shell_lines() {
        std::vector<std::string> out;
        for (const auto& argv : world.adb_calls(phone.serial))
            if (argv.size() >= 2 && argv[argv.size() - 2] == "shell") out.push_back(argv.back());
        return out;
    }
    // Pushes since the test began (the boot pushed the service program).
    size_t pushes() {
        size_t n = 0;
        for (const auto& argv : world.adb_calls(phone.serial))
            n += size_t(std::count(argv.begin(), argv.end(), "push"));
        return n - boot_pushes;
    }
    size_t boot_pushes = 0;
    size_t rpc_requests(const std::string& type) {
        auto lines = log("rpc");
        return size_t(std::count(lines.begin(), lines.end(), type));
    }
};

TEST_F(CliPhoneFiles, UsageAndRefusedPathsTouchNothing) {
    const std::string refused = "只能改共享存储与 /data/local/tmp\n";
    put(settings.home() / "local.txt", "x");
    const std::string local = (settings.home() / "local.txt").string();
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"--files-get"}, "用法：--files-get <手机上的路径>\n"},
        {{"--files-put", local}, "用法：--files-put <本机路径> <手机目录>\n"},
        {{"--files-cp", "/sdcard/a"}, "用法：--files-cp <源> <目标>\n"},
        {{"--files-mv"}, "用法：--files-mv <源> <目标>\n"},
        {{"--files-rename", "/sdcard/a"}, "用法：--files-rename <源> <目标>\n"},
        {{"--files-restore"}, "用法：--files-restore <源> <目标>\n"},
        {{"--files-mkdir"}, "用法：--files-mkdir <手机上的目录>\n"},
        {{"--files-rm"}, "用法：--files-rm <路径>（删到回收站）\n"},
        {{"--files-mv", "/system/bin/sh", "/sdcard/sh"}, refused},
        {{"--files-cp", "/sdcard/a", "/data/x"}, refused},
        {{"--files-cp", "/sdcard/a", "relative"}, refused},
        {{"--files-mkdir", "/sdcard/../data/x"}, refused},
        {{"--files-rm", "/system/app"}, refused},
        {{"--files-rm", ""}, refused},
        {{"--files-rename", "/sdcard/a", "/etc/a"}, refused},
        {{"--files-restore", "/sdcard/.vorn-trash/1/a", "/storage/../etc/a"}, refused},
        // The push would refuse the folder; the service must not take it either.
        {{"--files-put", local, "/data/data"}, refused},
    };
    const size_t shells = shell_lines().size();
    const size_t writes = rpc_requests("14") + rpc_requests("16");
    for (const auto& c : cases) EXPECT_EQ(run(c.args), (Ran{"", c.err, 1})) << cli_sim::joined(c.args);
    EXPECT_EQ(shell_lines().size(), shells);
    EXPECT_EQ(rpc_requests("14") + rpc_requests("16"), writes);
    EXPECT_EQ(pushes(), 0u);
}

TEST_F(CliPhoneFiles, ShellCommandsCopyMoveMakeTrashAndRestore) {
    const fs::path sd = phone.sdcard();
    put(sd / "it's a file.txt", "hello");
    put(sd / "dir/inner.txt", "in");
    // Renames go to the service first; here it refuses, so the shell does them.
    world.set(phone.serial, "knob:refuse", "rpc");
    const Ran ok[] = {
        run({"--files-cp", "/sdcard/it's a file.txt", "/sdcard/copy $(x).txt"}),
        run({"--files-mv", "/sdcard/copy $(x).txt", "/sdcard/moved `y`.txt"}),
        run({"--files-mkdir", "/sdcard/new dir/deeper"}),
        run({"--files-rename", "/sdcard/moved `y`.txt", "/sdcard/new dir/renamed.txt"}),
    };
    const Ran expected[] = {
        {"/sdcard/it's a file.txt → /sdcard/copy $(x).txt\n", "", 0},
        {"/sdcard/copy $(x).txt → /sdcard/moved `y`.txt\n", "", 0},
        {"已创建 /sdcard/new dir/deeper\n", "", 0},
        {"/sdcard/moved `y`.txt → /sdcard/new dir/renamed.txt\n", "", 0},
    };
    for (size_t i = 0; i < std::size(ok); ++i) EXPECT_EQ(ok[i], expected[i]) << i;
    EXPECT_EQ(read(sd / "it's a file.txt"), "hello");
    EXPECT_EQ(read(sd / "new dir/renamed.txt"), "hello");
    EXPECT_TRUE(fs::is_directory(sd / "new dir/deeper"));
    EXPECT_FALSE(fs::exists(sd / "copy $(x).txt"));
    EXPECT_FALSE(fs::exists(sd / "moved `y`.txt"));

    // Trash and back; the trash folder is named by the unix seconds.
    auto rm = run({"--files-rm", "/sdcard/new dir/renamed.txt"});
    ASSERT_EQ(rm.status, 0) << rm;
    const std::string said = "已移入回收站：";
    ASSERT_TRUE(rm.out.starts_with(said + "/sdcard/.vorn-trash/") && rm.out.ends_with("/renamed.txt\n")) << rm;
    const std::string trash_path = rm.out.substr(said.size(), rm.out.size() - said.size() - 1);
    EXPECT_FALSE(fs::exists(sd / "new dir/renamed.txt"));
    EXPECT_EQ(read(sd / trash_path.substr(std::string("/sdcard/").size())), "hello");
    EXPECT_EQ(run({"--files-restore", trash_path, "/sdcard/back again/renamed.txt"}),
              (Ran{trash_path + " → /sdcard/back again/renamed.txt\n", "", 0}));
    EXPECT_EQ(read(sd / "back again/renamed.txt"), "hello");
}

TEST_F(CliPhoneFiles, PhoneSideFailuresEndWithTheShellsError) {
    put(phone.sdcard() / "file.txt", "f");
    fs::create_directories(phone.sdcard() / "dir");
    struct Case {
        std::vector<std::string> args;
        std::string err_head;  // the start of the error line
    };
    const Case cases[] = {
        {{"--files-mv", "/sdcard/none", "/sdcard/x"}, "失败：mv: "},
        {{"--files-cp", "/sdcard/none", "/sdcard/x"}, "失败：cp: "},
        // Neither says "No such file" nor "Permission denied", yet both fail.
        {{"--files-mkdir", "/sdcard/file.txt/sub"}, "创建失败：mkdir: "},
        {{"--files-cp", "/sdcard/dir", "/sdcard/dir/inside"}, "失败：cp: "},
        {{"--files-rm", "/sdcard/none"}, "失败：mv: "},
        {{"--files-restore", "/sdcard/.vorn-trash/1/none", "/sdcard/none"}, "失败：mv: "},
        // Only the destination is checked: a source under /system is attempted.
        {{"--files-rename", "/system/none", "/sdcard/x"}, "失败：mv: "},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.status, 1) << cli_sim::joined(c.args) << r;
        EXPECT_EQ(r.out, "") << cli_sim::joined(c.args);
        EXPECT_TRUE(r.err.starts_with(c.err_head) && std::count(r.err.begin(), r.err.end(), '\n') == 1)
            << cli_sim::joined(c.args) << r;
    }
    EXPECT_FALSE(fs::exists(phone.sdcard() / "x"));
}

TEST_F(CliPhoneFiles, RenameGoesThroughTheServiceFirst) {
    put(phone.sdcard() / "a.txt", "a");
    EXPECT_EQ(run({"--files-rename", "/sdcard/a.txt", "/sdcard/b.txt"}), (Ran{"/sdcard/a.txt → /sdcard/b.txt\n", "", 0}));
    EXPECT_EQ(read(phone.sdcard() / "b.txt"), "a");
    EXPECT_EQ(rpc_requests("16"), 1u);
    for (const auto& line : shell_lines()) EXPECT_FALSE(line.starts_with("mv ")) << line;
}

TEST_F(CliPhoneFiles, GetPullsIntoTheDownloadFolder) {
    put(phone.sdcard() / "Pictures/it's 1.jpg", "jpeg");
    const fs::path downloads = settings.home() / "Downloads/android-vorn-files";
    EXPECT_EQ(run({"--files-get", "--json", "/sdcard/Pictures/it's 1.jpg"}), (Ran{(downloads / "it's 1.jpg").string() + "\n", "", 0}));
    EXPECT_EQ(read(downloads / "it's 1.jpg"), "jpeg");
    // The saved path names the phone's file: shown escaped, never as control bytes.
    put(phone.sdcard() / "evil\x1b]0;t\x07\nname.txt", "e");
    EXPECT_EQ(run({"--files-get", "/sdcard/evil\x1b]0;t\x07\nname.txt"}),
              (Ran{downloads.string() + "/evil\\x1b]0;t\\x07\\nname.txt\n", "", 0}));
    EXPECT_EQ(read(downloads / "evil\x1b]0;t\x07\nname.txt"), "e");
    // A file of the same name already there does not make a failed pull a success.
    put(downloads / "gone.txt", "old");
    // A failure says why: adb's own words, or what did not fit.
    EXPECT_EQ(run({"--files-get", "/sdcard/gone.txt"}),
              (Ran{"",
                   "下载失败：/sdcard/gone.txt（adb: error: failed to stat remote object '/sdcard/gone.txt': No such "
                   "file or directory）\n",
                   1}));
    EXPECT_EQ(run({"--files-get", "/sdcard/Pictures/.."}), (Ran{"", "下载失败：/sdcard/Pictures/..（路径里没有文件名）\n", 1}));
}

TEST_F(CliPhoneFiles, PutWritesThroughTheServiceElsePushes) {
    const fs::path local = settings.home() / "up load.txt";
    put(local, "hello phone");
    EXPECT_EQ(run({"--files-put", local.string(), "/sdcard/Download"}), (Ran{"已上传到 /sdcard/Download\n", "", 0}));
    EXPECT_EQ(read(phone.sdcard() / "Download/up load.txt"), "hello phone");
    EXPECT_EQ(rpc_requests("14"), 1u);
    EXPECT_EQ(pushes(), 0u);

    // A name that is not UTF-8: the service is asked for the folder itself,
    // which fails, and the push still copies the file in.
    const fs::path odd = settings.home() / "odd\xff.bin";
    put(odd, "odd");
    EXPECT_EQ(run({"--files-put", odd.string(), "/sdcard/Download/"}), (Ran{"已上传到 /sdcard/Download/\n", "", 0}));
    EXPECT_EQ(read(phone.sdcard() / "Download/odd\xff.bin"), "odd");
    EXPECT_EQ(pushes(), 1u);

    // Too big for one service record: pushed, never read whole into memory.
    const size_t writes = rpc_requests("14");
    const fs::path big = settings.home() / "big.bin";
    put(big, std::string(17 * 1024 * 1024, 'b'));
    EXPECT_EQ(run({"--files-put", big.string(), "/sdcard/Download"}), (Ran{"已上传到 /sdcard/Download\n", "", 0}));
    EXPECT_EQ(fs::file_size(phone.sdcard() / "Download/big.bin"), 17u * 1024 * 1024);
    EXPECT_EQ(rpc_requests("14"), writes);
    EXPECT_EQ(pushes(), 2u);

    // The service refusing: pushed.
    world.set(phone.serial, "knob:refuse", "rpc");
    put(local, "second");
    EXPECT_EQ(run({"--files-put", local.string(), "/sdcard/Download"}), (Ran{"已上传到 /sdcard/Download\n", "", 0}));
    EXPECT_EQ(read(phone.sdcard() / "Download/up load.txt"), "second");
    EXPECT_EQ(pushes(), 3u);

    EXPECT_EQ(run({"--files-put", (settings.home() / "missing").string(), "/sdcard/Download"}), (Ran{"", "上传失败\n", 1}));
}

// Names are taken as they are: a folder whose name ends in a space is not
// the one without it, and a local file whose name begins with "-" reaches
// the phone as a file, never as an option of adb (small through the
// service, big through a push).
TEST_F(CliPhoneFiles, NamesKeepTheirSpacesAndLeadingDashes) {
    put(phone.sdcard() / "qt/trail /inside.txt", "in");
    put(phone.sdcard() / "qt/trail/outside.txt", "out");
    const Ran listed = run({"--files", "/sdcard/qt/trail "});
    EXPECT_EQ(listed.status, 0) << listed;
    EXPECT_NE(listed.out.find("inside.txt"), std::string::npos) << listed;
    EXPECT_EQ(listed.out.find("outside.txt"), std::string::npos) << listed;

    struct Case {
        std::string name;
        size_t size;
    };
    for (const auto& c : {Case{"-small.txt", 5}, Case{"-big.bin", 17u * 1024 * 1024}}) {
        SCOPED_TRACE(c.name);
        put(settings.home() / c.name, std::string(c.size, 'd'));
        // Named as a user in that folder names it.
        auto r = proc::run({VORN_CLIENT_BIN, "--files-put", c.name, "/sdcard/qt"},
                           {.timeout = std::chrono::seconds(60), .cwd = settings.home().string(), .env = env()});
        EXPECT_EQ((Ran{r.out, r.err, r.status}), (Ran{"已上传到 /sdcard/qt\n", "", 0}));
        std::error_code ec;
        EXPECT_EQ(fs::file_size(phone.sdcard() / "qt" / c.name, ec), c.size);
    }
    for (const auto& argv : world.adb_calls(phone.serial))
        for (const auto& word : argv) EXPECT_NE(word, "-big.bin") << cli_sim::joined(argv);
}

TEST_F(CliPhoneFiles, StorageReportsTheSharedStorageUse) {
    struct Case {
        std::string df;  // the phone's answer to df, escaped for the knob
        std::string out;
        int status;
    };
    const Case cases[] = {
        {"Filesystem 1K-blocks Used Available Use% Mounted on\\n/dev/fuse 1000 250 750 25% /storage/emulated",
         "已用 250.0 KB / 共 1000.0 KB（25%）\n", 0},
        {"Filesystem 1K-blocks Used Available Use% Mounted on\\n/dev/fuse 3145728 1048576 2097152 34% /sdcard",
         "已用 1.0 GB / 共 3.0 GB（33%）\n", 0},
        // No reading is a failure.
        {"", "读不到存储用量\n", 1},
        {"/dev/fuse 0 0 0 0% /sdcard", "读不到存储用量\n", 1},
    };
    for (const auto& c : cases) {
        world.set(phone.serial, "knob:shell.tsv", "^df\t0\t" + c.df + "\n");
        EXPECT_EQ(run({"--storage"}), (Ran{c.out, "", c.status})) << c.df;
    }
}

}  // namespace

// A transfer cut short by a signal, or one whose copy does not match the
// phone's file, leaves nothing under the final name, no temporary beside it,
// no adb still copying, and never spoils the file already there.
namespace {

class CliTransfers : public CliPhoneFiles {
protected:
    // The write end of a FIFO, opened once its reader (the adb copy) opened it.
    static int writer_of(const fs::path& fifo) {
        for (int i = 0; i < 3000; ++i) {
            int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
                return fd;
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }
    // Whether the FIFO's reader went away (its write end reports an error).
    static bool reader_gone(int fd) {
        for (int i = 0; i < 500; ++i) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 20) > 0 && (p.revents & POLLERR)) return true;
        }
        return false;
    }
    static uint64_t size_of(const fs::path& p) {
        std::error_code ec;
        auto n = fs::file_size(p, ec);
        return ec ? 0 : n;
    }
    proc::Child start(const std::vector<std::string>& args) {
        std::vector<std::string> argv{VORN_CLIENT_BIN, "--serial", phone.serial};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string why;
        auto child = proc::spawn(argv, {.in = proc::Stream::discard, .err = proc::Stream::pipe, .env = env()}, &why);
        EXPECT_TRUE(child) << why;
        return child ? std::move(*child) : proc::Child();
    }
};

TEST_F(CliTransfers, ASignalHalfWayLeavesNothingAndSpoilsNothing) {
    const fs::path downloads = settings.home() / "Downloads/android-vorn-files";
    const fs::path phone_dir = phone.sdcard() / "Download";
    const std::string chunk(1 << 20, 'n');
    struct Case {
        bool get;
        int sig;
    };
    for (const Case c : {Case{true, SIGTERM}, Case{true, SIGINT}, Case{false, SIGTERM}, Case{false, SIGINT}}) {
        SCOPED_TRACE(std::string(c.get ? "get " : "put ") + (c.sig == SIGTERM ? "SIGTERM" : "SIGINT"));
        // The source is a FIFO fed by the test: the copy stands half done.
        const fs::path source = c.get ? phone.sdcard() / "big.bin" : settings.home() / "big.bin";
        const fs::path target = c.get ? downloads / "big.bin" : phone_dir / "big.bin";
        put(target, "the good old file");
        fs::remove(source);
        ASSERT_EQ(::mkfifo(source.c_str(), 0644), 0);
        auto child = c.get ? start({"--files-get", "/sdcard/big.bin"})
                           : start({"--files-put", source.string(), "/sdcard/Download"});
        ASSERT_TRUE(child.valid());
        const int fd = writer_of(source);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, chunk.data(), chunk.size()), ssize_t(chunk.size()));
        fs::path part;
        ASSERT_TRUE(wait_for([&] {
            auto parts = filebytes::parts_of(target);
            if (parts.size() == 1) part = parts[0];
            return !part.empty() && size_of(part) >= chunk.size();
        }));
        ::kill(child.pid(), c.sig);
        EXPECT_EQ(child.wait(), 1);
        EXPECT_EQ(drain_err(child), c.get ? "下载失败：/sdcard/big.bin（被中断了）\n" : "上传失败\n");
        EXPECT_TRUE(reader_gone(fd)) << "the adb copy runs on";
        ::close(fd);
        EXPECT_EQ(read(target), "the good old file");
        EXPECT_FALSE(fs::exists(part));
        EXPECT_TRUE(filebytes::parts_of(target).empty());
        fs::remove(source);
    }
}

// The operand is a folder: a pushed file goes into it, also when it does
// not exist yet, and never over a file of the folder's name. The phone
// moves the copy into its place only once its pieces agree with the ones
// taken here: a phone that hashes wrong keeps nothing.
TEST_F(CliTransfers, APushGoesIntoTheFolderAndTakesItsPlaceOnlyOnceThePhoneAgrees) {
    world.set(phone.serial, "knob:refuse", "rpc");
    const fs::path local = settings.home() / "note.txt";
    put(local, "fresh bytes");
    const fs::path taken = phone.sdcard() / "Download/taken.txt";
    put(taken, "a file, not a folder");
    struct Case {
        std::string folder;
        fs::path lands;  // empty: the push fails
    };
    const Case cases[] = {
        {"/sdcard/New", phone.sdcard() / "New/note.txt"},
        {"/sdcard/Download/taken.txt", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        auto got = run({"--files-put", local.string(), c.folder});
        if (!c.lands.empty()) {
            EXPECT_EQ(got, (Ran{"已上传到 " + c.folder + "\n", "", 0}));
            EXPECT_EQ(read(c.lands), "fresh bytes");
            EXPECT_TRUE(filebytes::parts_of(c.lands).empty());
        } else {
            EXPECT_EQ(got, (Ran{"", "上传失败\n", 1}));
        }
        EXPECT_EQ(read(taken), "a file, not a folder");
    }
    // The phone's own hashing disagrees with every byte it was sent.
    const fs::path hasher = phone.dir / "fs/system/bin/sha256sum";
    fs::remove(hasher);
    put(hasher, "#!/bin/sh\ncat >/dev/null\necho \"" + std::string(64, 'f') + "  -\"\n");
    fs::permissions(hasher, fs::perms::owner_all);
    const fs::path older = phone.sdcard() / "Download/note.txt";
    put(older, "older bytes");
    EXPECT_EQ(run({"--files-put", local.string(), "/sdcard/Download"}), (Ran{"", "上传失败\n", 1}));
    EXPECT_EQ(read(older), "older bytes");
    EXPECT_TRUE(filebytes::parts_of(older).empty());
}

// Every file under a phone folder, with its bytes.
std::map<std::string, std::string> tree_of(const fs::path& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        out[fs::relative(it->path(), root).string()] = it->is_regular_file() ? simtest::slurp(it->path()) : "<not a file>";
    return out;
}

// A folder (or a link to one) that holds the upload's name never takes the
// file: the upload fails with its cause before anything is written, and
// leaves nothing there, however often it is tried; a small file through the
// service as well as one pushed and followed in pieces.
TEST_F(CliTransfers, AnUploadOntoAFolderOfItsNameFailsAndLeavesNothing) {
    const fs::path dir = phone.sdcard() / "Download";
    put(dir / "four.bin/inside.txt", "kept");
    put(dir / "elsewhere/x.txt", "x");
    fs::create_directory_symlink("elsewhere", dir / "linked.bin");
    struct Case {
        std::string name;
        size_t size;
        bool refuse_rpc;
    };
    const Case cases[] = {
        {"four.bin", 4096, false},
        {"four.bin", 4096, true},
        {"four.bin", 17u * 1024 * 1024 + 5, false},
        {"linked.bin", 4096, true},
    };
    const auto before = tree_of(phone.sdcard());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + std::to_string(c.size) + (c.refuse_rpc ? " pushed" : ""));
        const fs::path local = settings.home() / c.name;
        put(local, std::string(c.size, 'f'));
        if (c.refuse_rpc) world.set(phone.serial, "knob:refuse", "rpc");
        const size_t pushed = pushes();
        for (const std::string folder : {"/sdcard/Download", "/sdcard/Download/"})
            EXPECT_EQ(run({"--files-put", local.string(), folder}), (Ran{"", "上传失败：手机上已有同名文件夹\n", 1}));
        world.clear(phone.serial, "knob:refuse");
        EXPECT_EQ(pushes(), pushed) << "bytes were sent";
        EXPECT_EQ(tree_of(phone.sdcard()), before);
    }
}

// A folder of the file's name made while the file was on its way (after
// the phone looked for one before the push) takes nothing either: the final
// move never puts the file inside it.
TEST_F(CliTransfers, AFolderMadeDuringTheUploadTakesNothing) {
    world.set(phone.serial, "knob:refuse", "rpc");
    const fs::path dir = phone.sdcard() / "Download";
    fs::create_directories(dir);
    const fs::path hasher = phone.dir / "fs/system/bin/sha256sum";
    const fs::path real = fs::read_symlink(hasher);
    fs::remove(hasher);
    put(hasher, "#!/bin/sh\nmkdir -p /sdcard/Download/late.bin\nexec " + real.string() + " \"$@\"\n");
    fs::permissions(hasher, fs::perms::owner_all);
    for (size_t size : {size_t(4096), size_t(17u * 1024 * 1024 + 5)}) {
        SCOPED_TRACE(size);
        fs::remove_all(dir / "late.bin");
        const fs::path local = settings.home() / "late.bin";
        put(local, std::string(size, 'l'));
        EXPECT_EQ(run({"--files-put", local.string(), "/sdcard/Download"}), (Ran{"", "上传失败：手机上已有同名文件夹\n", 1}));
        EXPECT_TRUE(fs::is_directory(dir / "late.bin"));
        EXPECT_TRUE(fs::is_empty(dir / "late.bin"));
        EXPECT_EQ(tree_of(dir).size(), 1u);
    }
}

TEST_F(CliTransfers, ACopyThatDoesNotMatchThePhonesFileIsNoSuccess) {
    put(phone.sdcard() / "a.txt", "hello");
    const fs::path local = settings.home() / "a.txt";
    put(local, "hello");
    const std::string digest = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
    const fs::path downloads = settings.home() / "Downloads/android-vorn-files";
    struct Case {
        std::string said;  // the phone's answer to the digest and size question, escaped for the knob
        bool good;
        std::string why = "拉下来的文件和手机上的对不上（大小或 SHA-256）";
    };
    const Case cases[] = {
        {digest + "  /sdcard/a.txt\\nregular file|5", true},
        // A phone without sha256sum: the size decides.
        {"regular file|5", true},
        {digest + "  /sdcard/a.txt\\nregular file|6", false},
        {std::string(64, '0') + "  /sdcard/a.txt\\nregular file|5", false},
        {"", false, "手机上读不到这个文件的大小"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        world.set(phone.serial, "knob:shell.tsv", "sha256sum -- \t0\t" + c.said + "\n");
        fs::remove(downloads / "a.txt");
        fs::remove(phone.sdcard() / "Download/a.txt");
        auto got = run({"--files-get", "/sdcard/a.txt"});
        if (c.good) {
            EXPECT_EQ(got, (Ran{(downloads / "a.txt").string() + "\n", "", 0}));
            EXPECT_EQ(read(downloads / "a.txt"), "hello");
        } else {
            EXPECT_EQ(got, (Ran{"", "下载失败：/sdcard/a.txt（" + c.why + "）\n", 1}));
            EXPECT_FALSE(fs::exists(downloads / "a.txt"));
        }
        EXPECT_TRUE(filebytes::parts_of(downloads / "a.txt").empty());
        // A file small enough goes through the service in one piece; the
        // service refusing sends it through the push and its check.
        world.set(phone.serial, "knob:refuse", "rpc");
        // An upload's phone first answers where the file goes.
        world.set(phone.serial, "knob:shell.tsv", "sha256sum -- \t0\tfolder\\n" + c.said + "\n");
        auto sent = run({"--files-put", local.string(), "/sdcard/Download/"});
        world.clear(phone.serial, "knob:refuse");
        if (c.good) {
            EXPECT_EQ(sent, (Ran{"已上传到 /sdcard/Download/\n", "", 0}));
            EXPECT_EQ(read(phone.sdcard() / "Download/a.txt"), "hello");
        } else {
            EXPECT_EQ(sent, (Ran{"", "上传失败\n", 1}));
            EXPECT_FALSE(fs::exists(phone.sdcard() / "Download/a.txt"));
        }
        EXPECT_TRUE(filebytes::parts_of(phone.sdcard() / "Download/a.txt").empty());
    }
}

// A file of several pieces: the phone's own hashing of every piece agrees
// with the copy, into a folder named without its trailing "/" as well; a
// phone whose digest differs for any one piece fails the copy both ways,
// whatever order the pieces are told in.
TEST_F(CliTransfers, EveryPieceOfABigFileIsCheckedAgainstThePhone) {
    const sha256::Layout layout{16u << 20, 1u << 20};
    std::string bytes(2 * layout.piece + 12345, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 131) ^ (i >> 20));
    const fs::path local = settings.home() / "big3.bin";
    put(local, bytes);
    put(phone.sdcard() / "big3.bin", bytes);
    auto digests = sha256::pieces_of_file(local, layout);
    ASSERT_TRUE(digests && digests->size() == 5u);
    // An upload's pieces are larger: this file is two halves of what
    // remains under two of them, the last of 16 MiB.
    auto up_digests = sha256::pieces_of_file(local, sha256::Layout{4 * layout.piece, layout.unit, layout.piece});
    ASSERT_TRUE(up_digests && up_digests->size() == 2u);
    const fs::path fetched = settings.home() / "Downloads/android-vorn-files/big3.bin";
    const fs::path sent = phone.sdcard() / "Download/big3.bin";
    const std::string folder_of[] = {"/sdcard/Download", "/sdcard/Download/"};
    const std::string size = std::to_string(bytes.size());
    struct Case {
        int wrong;         // -2: the phone hashes for itself; -1: it tells the right digests; else the piece it tells wrong
        std::string told;  // the size it says first, which a copy here may follow; the answer's own size decides
    };
    const Case cases[] = {{-2, ""}, {-1, ""}, {-1, "size|" + size}, {-1, "size|5"}, {-1, "size|99999999999999"},
                          {0, ""}, {1, "size|" + size}, {4, ""}};
    for (const auto& [wrong, told] : cases) {
        SCOPED_TRACE(wrong);
        SCOPED_TRACE(told);
        std::string said;
        if (wrong >= -1) {
            said = told.empty() ? "" : told + "\\n";
            for (int k = 4; k >= 0; --k)
                said += std::to_string(k) + " " + (k == wrong ? std::string(64, 'f') : (*digests)[size_t(k)]) + "  -\\n";
            said += "regular file|" + size;
            world.set(phone.serial, "knob:shell.tsv", "sha256sum -- \t0\t" + said + "\n");
        }
        fs::remove(fetched);
        fs::remove(sent);
        const bool good = wrong < 0;
        auto got = run({"--files-get", "/sdcard/big3.bin"});
        EXPECT_EQ(got.status, good ? 0 : 1) << got.err;
        EXPECT_EQ(fs::exists(fetched), good);
        if (good) {
            EXPECT_TRUE(read(fetched) == bytes);
        }
        EXPECT_TRUE(filebytes::parts_of(fetched).empty());
        // The operand names a folder with or without its trailing "/".
        const std::string& folder = folder_of[wrong == -2 ? 0 : 1];
        // An upload's phone first answers where the file goes.
        if (wrong >= -1) {
            said = "folder\\n";
            const int up_wrong = std::min(wrong, int(up_digests->size()) - 1);
            for (int k = int(up_digests->size()) - 1; k >= 0; --k)
                said += std::to_string(k) + " " + (k == up_wrong ? std::string(64, 'f') : (*up_digests)[size_t(k)]) + "  -\\n";
            said += "regular file|" + size;
            world.set(phone.serial, "knob:shell.tsv", "sha256sum -- \t0\t" + said + "\n");
        }
        auto put_ran = run({"--files-put", local.string(), folder});
        EXPECT_EQ(put_ran.status, good ? 0 : 1) << put_ran.err;
        EXPECT_EQ(fs::exists(sent), good);
        if (good) {
            EXPECT_TRUE(read(sent) == bytes);
        }
        EXPECT_TRUE(filebytes::parts_of(sent).empty());
    }
}

// Over a link slow enough that the phone waits for each piece to land, the
// upload is checked piece by piece as it grows: whole bytes arrive, and a
// phone whose hashing gets one piece in the middle wrong fails it and keeps
// the older file of that name.
TEST_F(CliTransfers, AnUploadOverASlowLinkIsCheckedAsEachPieceLands) {
    fs::create_directories(world.home() / "knobs");
    put(world.home() / "knobs" / "link_mbps", "100\n");
    // An upload's pieces: whole ones, then halves down to the last one of
    // one to two tails: here three pieces.
    const sha256::Layout layout{64u << 20, 1u << 20, 16u << 20};
    std::string bytes(layout.piece + 777, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 167) ^ (i >> 19));
    const fs::path local = settings.home() / "slow.bin";
    put(local, bytes);
    const auto digests = sha256::pieces_of_file(local, layout);
    ASSERT_TRUE(digests && digests->size() == 3u);
    const fs::path sent = phone.sdcard() / "Download/slow.bin";
    EXPECT_EQ(run({"--files-put", local.string(), "/sdcard/Download"}), (Ran{"已上传到 /sdcard/Download\n", "", 0}));
    EXPECT_TRUE(read(sent) == bytes);
    EXPECT_TRUE(filebytes::parts_of(sent).empty());

    put(sent, "older bytes");
    const fs::path hasher = phone.dir / "fs/system/bin/sha256sum";
    const fs::path real = fs::read_symlink(hasher);
    fs::remove(hasher);
    put(hasher, "#!/bin/sh\nd=$(" + real.string() + " \"$@\")\ncase \"$d\" in " + (*digests)[1] + "*) echo \"" +
                    std::string(64, 'f') + "  -\" ;; *) echo \"$d\" ;; esac\n");
    fs::permissions(hasher, fs::perms::owner_all);
    EXPECT_EQ(run({"--files-put", local.string(), "/sdcard/Download"}), (Ran{"", "上传失败\n", 1}));
    EXPECT_EQ(read(sent), "older bytes");
    EXPECT_TRUE(filebytes::parts_of(sent).empty());
}

}  // namespace
