#include "files/fusemount.hpp"

#include <fcntl.h>
#include <sys/stat.h>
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

TEST(FuseMountPaths, NumbersFollowARenameAndARemovedNameIsForgotten) {
    fusemount::Inodes t;
    t.insert("/", 1);
    const uint64_t dir = t.ino_for("/sdcard/d"), child = t.ino_for("/sdcard/d/x"), deep = t.ino_for("/sdcard/d/e/y");
    const uint64_t sibling = t.ino_for("/sdcard/dd"), target = t.ino_for("/sdcard/n");
    t.move("/sdcard/d", "/sdcard/n");
    EXPECT_EQ(t.ino_for("/sdcard/n"), dir);
    EXPECT_EQ(t.ino_for("/sdcard/n/x"), child);
    EXPECT_EQ(t.by_ino.at(deep), "/sdcard/n/e/y");
    EXPECT_EQ(t.by_ino.at(sibling), "/sdcard/dd");  // a longer name is not below the folder
    EXPECT_EQ(t.by_ino.count(target), 0u);          // what the new name held is gone
    EXPECT_EQ(t.by_path.count("/sdcard/d/x"), 0u);

    t.drop("/sdcard/n");
    EXPECT_EQ(t.by_ino.count(dir), 0u);
    EXPECT_EQ(t.by_ino.count(child), 0u);
    EXPECT_NE(t.ino_for("/sdcard/n"), dir);  // a new thing of that name, a new number
    EXPECT_EQ(t.by_ino.at(sibling), "/sdcard/dd");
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

    // The phone storage served on a folder by a thread of its own. However
    // the test ends, nothing stays mounted and the server thread ends.
    struct Mount {
        fs::path folder;
        Result<void> served;
        std::thread server;
        Mount(fs::path at, const std::string& host)
            : folder(std::move(at)), server([this, host] {
                  served = fusemount::mount(folder, host, uint16_t(config::get().net_control_port + 6),
                                            *auth::current());
              }) {}
        ~Mount() {
            if (!server.joinable()) return;
            (void)fusemount::unmount(folder);
            server.join();
        }
    };
};

TEST_F(FuseOnPhone, KernelRequestsReachThePhone) {
    std::ofstream(phone.sdcard() / "hello 你好.txt") << "hello phone";
    fs::create_directories(phone.sdcard() / "DCIM");
    Mount mount(settings.home() / "手机", host);
    const fs::path& folder = mount.folder;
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
    mount.server.join();
    EXPECT_TRUE(mount.served) << mount.served.error();
    EXPECT_FALSE(mounted(folder));
}

TEST_F(FuseOnPhone, RenamedAndRecreatedNamesWorkAtOnce) {
    Mount mount(settings.home() / "手机", host);
    const fs::path& folder = mount.folder;
    ASSERT_TRUE(wait_for([&] { return mounted(folder); }));
    auto read = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const fs::path sd = folder / "sdcard";

    // A file renamed on the mount is read and written under its new name at once.
    std::ofstream(sd / "a.txt") << "first";
    ASSERT_EQ(read(sd / "a.txt"), "first");
    fs::rename(sd / "a.txt", sd / "b.txt");
    EXPECT_EQ(read(sd / "b.txt"), "first");
    { std::ofstream(sd / "b.txt", std::ios::app) << " more"; }
    EXPECT_EQ(read(phone.sdcard() / "b.txt"), "first more");
    EXPECT_FALSE(fs::exists(sd / "a.txt"));

    // So is everything in a renamed folder.
    fs::create_directory(sd / "d");
    std::ofstream(sd / "d" / "x.txt") << "inside";
    ASSERT_EQ(read(sd / "d" / "x.txt"), "inside");
    fs::rename(sd / "d", sd / "e");
    EXPECT_EQ(read(sd / "e" / "x.txt"), "inside");
    EXPECT_TRUE(fs::is_directory(sd / "e"));

    // A name made again after a removal is the new file, not the old one.
    fs::remove(sd / "b.txt");
    std::ofstream(sd / "b.txt") << "second";
    EXPECT_EQ(read(sd / "b.txt"), "second");

    // A name too long for the phone is refused as such.
    const std::string longest(255, 'n'), too_long(256, 'n');
    { std::ofstream(sd / longest) << "fits"; }
    EXPECT_EQ(read(phone.sdcard() / longest), "fits");
    errno = 0;
    EXPECT_EQ(::open((sd / too_long).c_str(), O_WRONLY | O_CREAT, 0644), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(::mkdir((sd / too_long).c_str(), 0755), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(::rename((sd / longest).c_str(), (sd / too_long).c_str()), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);

    // Names that are not UTF-8 are refused, never turned into U+FFFD: two of
    // them would be one name on the phone, and one would overwrite the other.
    const std::string odd1 = "x\xff.txt", odd2 = "x\xfe.txt";
    for (const auto& odd : {odd1, odd2}) {
        errno = 0;
        EXPECT_EQ(::open((sd / odd).c_str(), O_WRONLY | O_CREAT, 0644), -1);
        EXPECT_EQ(errno, EILSEQ);
        EXPECT_EQ(::mkdir((sd / odd).c_str(), 0755), -1);
        EXPECT_EQ(errno, EILSEQ);
        EXPECT_EQ(::rename((sd / longest).c_str(), (sd / odd).c_str()), -1);
        EXPECT_EQ(errno, EILSEQ);
    }
    EXPECT_FALSE(fs::exists(phone.sdcard() / "x\xef\xbf\xbd.txt"));
    EXPECT_EQ(read(phone.sdcard() / longest), "fits");

    auto unmounted = fusemount::unmount(folder);
    ASSERT_TRUE(unmounted) << unmounted.error();
    mount.server.join();
    EXPECT_TRUE(mount.served) << mount.served.error();
}
