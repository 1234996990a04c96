#pragma once
// SHA-256 taken in this process (the processor's own SHA instructions where
// it has them, through libcrypto), over bytes as they come or over a file,
// including a file another program is still writing.

#include <atomic>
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

// One digest for each piece of `piece` bytes of the file, in order (none for
// an empty file); nothing when it cannot be read to its end.
std::optional<std::vector<std::string>> pieces_of_file(const std::filesystem::path& path, uint64_t piece);

// The digest of a file another program writes in order from its first byte
// to its last (a copy landing), taken while it grows so the copy and the
// hashing overlap. Nothing is read before the file exists.
class Follower {
public:
    explicit Follower(std::filesystem::path path);
    ~Follower();
    Follower(const Follower&) = delete;
    Follower& operator=(const Follower&) = delete;
    // The writer has ended: the digest of what the file holds now. Where what
    // was followed is not all of it (the writer replaced or cut the file)
    // the file is read again from its start.
    std::string finish();

private:
    void follow(std::stop_token stop);

    std::filesystem::path path_;
    Hasher hasher_;
    int fd_ = -1;
    uint64_t read_ = 0;
    bool failed_ = false;
    std::atomic<bool> ended_{false};
    std::jthread worker_;
};

}  // namespace sha256
