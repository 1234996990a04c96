#include "files/fusemount.hpp"

#include <sys/statvfs.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/config.hpp"
#include "support/session_sim.hpp"

namespace fs = std::filesystem;

TEST(FuseMountPaths, SplitAndPhonePaths) {
    struct Case {
        std::string path, parent, name, phone;
    };
    const Case cases[] = {
        {"/sdcard", "/", "sdcard", "/sdcard"},
        {"/sdcard/DCIM/a.jpg", "/sdcard/DCIM", "a.jpg", "/sdcard/DCIM/a.jpg"},
        {"/storage/DCIM/a.jpg", "/storage/DCIM", "a.jpg", "/storage/emulated/0/DCIM/a.jpg"},
        {"/tmp", "/", "tmp", "/data/local/tmp"},
        {"/sdcardx", "/", "sdcardx", "/sdcardx"},
        {"bare", "/", "bare", "bare"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fusemount::split_path(c.path), (std::pair{c.parent, c.name})) << c.path;
        EXPECT_EQ(fusemount::to_phone(c.path), c.phone) << c.path;
    }
    EXPECT_EQ(fusemount::child_path("/", "a"), "/a");
    EXPECT_EQ(fusemount::child_path("/sdcard", "a"), "/sdcard/a");

    fusemount::Inodes inodes;
    inodes.insert("/", 1);
    EXPECT_EQ(inodes.ino_for("/a"), 2u);
    EXPECT_EQ(inodes.ino_for("/b"), 3u);
    EXPECT_EQ(inodes.ino_for("/a"), 2u);
    EXPECT_EQ(inodes.by_ino.at(3), "/b");
}

TEST(FuseMountAttrs, BlocksTimesAndStatistics) {
    struct Case {
        uint64_t size, modified, blocks;
        time_t shown;
    };
    for (const auto& c : std::vector<Case>{{0, 0, 0, 1}, {1, 5, 1, 5}, {512, 5, 1, 5}, {513, 5, 2, 5}}) {
        auto st = fusemount::entry_attr({"f", false, c.size, true, 0, c.modified}, 9, 1, 2);
        EXPECT_EQ(uint64_t(st.st_blocks), c.blocks) << c.size;
        EXPECT_EQ(st.st_mtime, c.shown);
        EXPECT_EQ(st.st_mode, S_IFREG | 0644);
        EXPECT_EQ(st.st_nlink, 1u);
    }
    EXPECT_EQ(fusemount::entry_attr({"d", true, 4096, true, 0, 1}, 9, 1, 2).st_mode, S_IFDIR | 0755);

    proto::Listing big;
    big.total = 128ull << 30;
    big.used = 100ull << 30;
    auto s = fusemount::stats_of(big);
    EXPECT_EQ(s.f_blocks, 33554432u);
    EXPECT_EQ(s.f_bfree, 7340032u);
    EXPECT_EQ(s.f_bavail, 7340032u);
    big.used = big.total * 2;
    EXPECT_EQ(fusemount::stats_of(big).f_bfree, 0u);
    auto none = fusemount::stats_of(std::nullopt);
    EXPECT_EQ(none.f_blocks, 0u);
    EXPECT_EQ(none.f_bsize, 4096u);
    EXPECT_EQ(none.f_namemax, 255u);
}

class FuseOnPhone : public session_test::SessionSim {
protected:
    void SetUp() override {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "/dev/fuse is missing: no FUSE mount here";
        if (proc::which("fusermount3").empty() && proc::which("fusermount").empty())
            GTEST_SKIP() << "fusermount3 is missing: no FUSE mount here";
        SessionSim::SetUp();
    }

    static bool mounted(const fs::path& folder) {
        std::ifstream mounts("/proc/self/mounts");
        for (std::string line; std::getline(mounts, line);)
            if (line.find(" " + folder.string() + " fuse.phone ") != std::string::npos) return true;
        return false;
    }
};

TEST_F(FuseOnPhone, KernelRequestsReachThePhone) {
    std::ofstream(phone.sdcard() / "hello 你好.txt") << "hello phone";
    fs::create_directories(phone.sdcard() / "DCIM");
    const fs::path folder = settings.home() / "手机";
    const uint16_t port = uint16_t(config::get().net_control_port + 6);
    Result<void> served;
    std::thread server([&] { served = fusemount::mount(folder, host, port, *auth::current()); });
    // However the test ends, nothing stays mounted and the server thread ends.
    struct Unmount {
        std::thread& server;
        fs::path folder;
        ~Unmount() {
            if (!server.joinable()) return;
            (void)fusemount::unmount(folder);
            server.join();
        }
    } guard{server, folder};
    ASSERT_TRUE(wait_for([&] { return mounted(folder); }));

    std::set<std::string> top;
    for (auto& e : fs::directory_iterator(folder)) top.insert(e.path().filename().string());
    EXPECT_EQ(top, (std::set<std::string>{"sdcard", "storage", "tmp"}));
    EXPECT_FALSE(fs::exists(folder / "other"));

    std::set<std::string> names;
    for (auto& e : fs::directory_iterator(folder / "sdcard")) names.insert(e.path().filename().string());
    EXPECT_TRUE(names.count("hello 你好.txt"));
    EXPECT_TRUE(fs::is_directory(folder / "sdcard" / "DCIM"));
    EXPECT_TRUE(fs::is_directory(folder / "storage" / "DCIM"));

    // Files opened on the mount are closed at once: an open one keeps it busy.
    auto read = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(read(folder / "sdcard" / "hello 你好.txt"), "hello phone");

    const std::string body(300000, 'z');
    {
        std::ofstream out(folder / "sdcard" / "DCIM" / "new.txt", std::ios::binary);
        out << body;
    }
    EXPECT_EQ(fs::file_size(folder / "sdcard" / "DCIM" / "new.txt"), body.size());
    EXPECT_EQ(read(phone.sdcard() / "DCIM" / "new.txt"), body);

    fs::rename(folder / "sdcard" / "DCIM" / "new.txt", folder / "sdcard" / "DCIM" / "renamed.txt");
    EXPECT_TRUE(fs::exists(phone.sdcard() / "DCIM" / "renamed.txt"));
    EXPECT_FALSE(fs::exists(phone.sdcard() / "DCIM" / "new.txt"));

    fs::create_directory(folder / "sdcard" / "made");
    EXPECT_TRUE(fs::is_directory(phone.sdcard() / "made"));

    // Deleting moves into the phone trash.
    fs::remove(folder / "sdcard" / "DCIM" / "renamed.txt");
    EXPECT_FALSE(fs::exists(phone.sdcard() / "DCIM" / "renamed.txt"));
    bool in_trash = false;
    for (auto& e : fs::recursive_directory_iterator(phone.sdcard() / ".vorn-trash"))
        in_trash = in_trash || e.path().filename() == "renamed.txt";
    EXPECT_TRUE(in_trash);

    // Mode changes succeed and change nothing on the phone.
    fs::permissions(folder / "sdcard" / "hello 你好.txt", fs::perms::owner_read);
    EXPECT_TRUE(fs::exists(phone.sdcard() / "hello 你好.txt"));

    struct statvfs vfs{};
    ASSERT_EQ(::statvfs(folder.c_str(), &vfs), 0);
    EXPECT_EQ(vfs.f_bsize, 4096u);

    auto unmounted = fusemount::unmount(folder);
    ASSERT_TRUE(unmounted) << unmounted.error();
    server.join();
    EXPECT_TRUE(served) << served.error();
    EXPECT_FALSE(mounted(folder));
}
