// The in-process SHA-256: known digests, a file followed while another
// writer makes it, and the files it must not read.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "base/sha256.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// sha256sum's answers for these texts.
constexpr const char* EMPTY = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* HELLO = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";

TEST(Sha256, KnownDigestsInPiecesAndOfFiles) {
    support::TempDir dir;
    {
        sha256::Hasher h;
        EXPECT_EQ(h.hex(), EMPTY);
    }
    {
        sha256::Hasher h;
        h.add("he");
        h.add("");
        h.add("llo");
        EXPECT_EQ(h.hex(), HELLO);
    }
    std::ofstream(dir.path / "a.txt") << "hello";
    EXPECT_EQ(sha256::of_file(dir.path / "a.txt"), HELLO);
    EXPECT_EQ(sha256::of_file(dir.path / "none"), "");
    EXPECT_EQ(sha256::of_file(dir.path), "");
    // A FIFO is no file: hashing it would steal a copy's bytes, or wait forever.
    ASSERT_EQ(::mkfifo((dir.path / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(sha256::of_file(dir.path / "fifo"), "");
}

// A writer that makes the file in pieces, pausing between them, as a copy
// landing does; the follower's digest is the whole file's.
TEST(Sha256, AFollowedFileGivesTheDigestOfAllItHolds) {
    support::TempDir dir;
    std::string whole;
    for (int i = 0; i < 300000; ++i) whole += char('a' + (i * 7) % 26);
    struct Case {
        const char* name;
        bool replaced;  // the writer puts a new file in the place halfway
        bool cut;       // the writer cuts the file shorter at the end
    };
    for (const Case c : {Case{"in order", false, false}, Case{"replaced", true, false}, Case{"cut", false, true}}) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.path / (std::string(c.name) + ".bin");
        sha256::Follower follower(path);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // followed before it exists
        std::string expected;
        {
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ASSERT_GE(fd, 0);
            for (size_t at = 0; at < whole.size(); at += 50000) {
                const std::string piece = whole.substr(at, 50000);
                ASSERT_EQ(::write(fd, piece.data(), piece.size()), ssize_t(piece.size()));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                if (c.replaced && at == 100000) {
                    ::close(fd);
                    std::ofstream(path.string() + ".new") << "another file";
                    fs::rename(path.string() + ".new", path);
                    fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
                    ASSERT_GE(fd, 0);
                }
            }
            if (c.cut) {
                ASSERT_EQ(::ftruncate(fd, 1000), 0);
            }
            ::close(fd);
        }
        EXPECT_EQ(follower.finish(), sha256::of_file(path));
        EXPECT_FALSE(sha256::of_file(path).empty());
    }
}

}  // namespace
