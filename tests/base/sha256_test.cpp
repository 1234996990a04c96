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
#include <vector>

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
    // In pieces: "hello" as "he", "ll" and "o", each hashed alone.
    auto pieces = sha256::pieces_of_file(dir.path / "a.txt", sha256::Layout{3, 1});
    ASSERT_TRUE(pieces);
    sha256::Hasher he, ll, o;
    he.add("he");
    ll.add("ll");
    o.add("o");
    EXPECT_EQ(*pieces, (std::vector<std::string>{he.hex(), ll.hex(), o.hex()}));
    EXPECT_EQ(sha256::pieces_of_file(dir.path / "a.txt", sha256::Layout{8, 8}), std::vector<std::string>{HELLO});
    std::ofstream(dir.path / "empty");
    EXPECT_EQ(sha256::pieces_of_file(dir.path / "empty", sha256::Layout{8, 8}), std::vector<std::string>{});
    EXPECT_EQ(sha256::of_file(dir.path / "none"), "");
    EXPECT_EQ(sha256::of_file(dir.path), "");
    // A FIFO is no file: hashing it would steal a copy's bytes, or wait forever.
    ASSERT_EQ(::mkfifo((dir.path / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(sha256::of_file(dir.path / "fifo"), "");
    EXPECT_FALSE(sha256::pieces_of_file(dir.path / "fifo", sha256::Layout{8, 8}));
}

// Whole pieces while two remain, then the rest in four alike, or halving
// until under two tails remain, in whole units but for the file's last
// bytes.
TEST(Sha256, PiecesShrinkTowardTheEnd) {
    struct Case {
        uint64_t size, piece, unit;
        std::vector<uint64_t> ends;
        uint64_t tail = 0;
    };
    const Case cases[] = {
        {0, 16, 1, {}},
        {1, 16, 4, {1}},
        {10, 4, 2, {4, 6, 8, 10}},
        {3, 16, 1, {1, 2, 3}},
        {32, 16, 1, {16, 20, 24, 28, 32}},
        {200, 16, 1, {16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 182, 188, 194, 200}},
        // A copy's megabyte blocks: 32 MiB and a little more.
        {(32ull << 20) + 12345, 16ull << 20, 1ull << 20,
         {16ull << 20, 21ull << 20, 26ull << 20, 31ull << 20, (32ull << 20) + 12345}},
        // With a tail: each next piece half of what remains, until what
        // remains is under two tails, which is the last piece.
        {0, 16, 1, {}, 1},
        {1, 16, 4, {1}, 4},
        {3, 16, 1, {2, 3}, 1},
        {32, 16, 1, {16, 24, 28, 30, 31, 32}, 1},
        {32, 16, 1, {16, 24, 28, 32}, 4},
        {200, 16, 1, {16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 188, 194, 197, 199, 200}, 1},
        {(32ull << 20) + 12345, 16ull << 20, 1ull << 20,
         {16ull << 20, 25ull << 20, 29ull << 20, 31ull << 20, 32ull << 20, (32ull << 20) + 12345}, 1ull << 20},
        {200, 64, 1, {64, 128, 164, 182, 200}, 16},
        {40, 16, 1, {16, 28, 40}, 10},
        // An upload's 200 MB: its last piece of 31 MiB the only one after the copy.
        {200000000, 64ull << 20, 1ull << 20, {64ull << 20, 128ull << 20, 160ull << 20, 200000000}, 16ull << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        SCOPED_TRACE(c.tail);
        EXPECT_EQ((sha256::Layout{c.piece, c.unit, c.tail}.ends(c.size)), c.ends);
    }
}

// A writer that makes the file in pieces, pausing between them, as a copy
// landing does; the follower's digests are those of what the file holds
// at the end, also where the writer replaced or cut it.
TEST(Sha256, AFollowedFileGivesTheDigestsOfAllItHolds) {
    support::TempDir dir;
    std::string whole;
    for (int i = 0; i < 300000; ++i) whole += char('a' + (i * 7) % 26);
    struct Case {
        const char* name;
        bool replaced;  // the writer puts a new file in the place halfway
        bool cut;       // the writer cuts the file shorter at the end
        bool told = true;  // the size it will have is told (after the first write)
    };
    const sha256::Layout layout{16 * 4096, 4096};
    for (const Case c : {Case{"in order", false, false}, Case{"replaced", true, false}, Case{"cut", false, true},
                         Case{"size never told", false, false, false}}) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.path / (std::string(c.name) + ".bin");
        sha256::Follower follower(path, layout);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // followed before it exists
        {
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ASSERT_GE(fd, 0);
            for (size_t at = 0; at < whole.size(); at += 50000) {
                const std::string piece = whole.substr(at, 50000);
                ASSERT_EQ(::write(fd, piece.data(), piece.size()), ssize_t(piece.size()));
                if (at == 0 && c.told) follower.expect(whole.size());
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
        const auto expected = sha256::pieces_of_file(path, layout);
        ASSERT_TRUE(expected);
        EXPECT_EQ(expected->size(), layout.ends(fs::file_size(path)).size());
        EXPECT_GT(expected->size(), c.cut ? 0u : 4u);
        EXPECT_EQ(follower.finish(), expected);
    }
}

}  // namespace
