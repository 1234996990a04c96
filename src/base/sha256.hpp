#pragma once
// SHA-256 taken in this process (the processor's own SHA instructions where
// it has them, through libcrypto), over bytes as they come or over a file,
// including a file another program is still writing.

#include <atomic>
#include <mutex>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sha256 {

// A digest fed piece by piece.
class Hasher {
public:
    Hasher();
    ~Hasher();
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;
    void add(std::string_view bytes);
    // Lower-case hexadecimal; empty when the library failed. Once only.
    std::string hex();

private:
    void* ctx_ = nullptr;
};

// The file's digest in lower-case hexadecimal; empty when it cannot be read
// to its end.
std::string of_file(const std::filesystem::path& path);

// How a file is cut into pieces hashed apart, so that several can be hashed
// at once and each as soon as a copy has written it: `piece` bytes each
// while two pieces' worth or more remain, then what remains in four pieces
// alike (fewer when it is fewer than four units); or, with a `tail`, each
// next piece half of what remains (the larger half) until under two tails'
// worth remain, which are the last piece. The last pieces are smaller and
// are hashed side by side, so what is left to hash once a copy has ended
// takes little time: with a tail, a copy whose pieces are hashed as it
// writes them leaves only its last piece, under two tails. Every
// piece but the last is a whole number of units (the phone cuts its pieces
// with dd, one unit a block).
struct Layout {
    uint64_t piece = 0;
    uint64_t unit = 1;
    uint64_t tail = 0;
    // Where each piece of a file of `size` bytes ends, in order.
    std::vector<uint64_t> ends(uint64_t size) const;
};

// One digest for each piece of the file, in order (none for an empty
// file); nothing when it cannot be read to its end.
std::optional<std::vector<std::string>> pieces_of_file(const std::filesystem::path& path, const Layout& layout);

// The digests of the pieces of a file another program writes in order
// from its first byte to its last (a copy landing), as `pieces_of_file`
// gives them, taken while it grows so the copy and the hashing overlap:
// each piece on one of a few threads as the file grows past its bytes.
// The pieces are known once the size the file will have is (`expect`);
// nothing is read before that, nor before the file exists.
class Follower {
public:
    Follower(std::filesystem::path path, Layout layout);
    ~Follower();
    Follower(const Follower&) = delete;
    Follower& operator=(const Follower&) = delete;
    // The size the file will have once written.
    void expect(uint64_t size);
    // The writer has ended: the digests of what the file holds now. Where
    // what was followed is not all of it (the writer replaced or cut the
    // file, or it has another size than expected) the file is read again.
    std::optional<std::vector<std::string>> finish();

private:
    void follow(size_t lane, std::stop_token stop);
    // The file's size now; -1 while it does not exist.
    int64_t size_now();

    std::filesystem::path path_;
    Layout layout_;
    std::mutex lock_;
    int fd_ = -1;
    std::vector<uint64_t> ends_;        // the pieces, once the size is expected
    std::atomic<bool> expected_{false};
    std::vector<std::string> digests_;  // by piece, those hashed so far
    uint64_t hashed_ = 0;               // the bytes of those pieces
    bool failed_ = false;
    std::atomic<bool> ended_{false};
    std::vector<std::jthread> lanes_;
};

}  // namespace sha256
