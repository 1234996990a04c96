#include "base/sha256.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <openssl/evp.h>

namespace sha256 {

namespace {

constexpr size_t PIECE = 1 << 20;

EVP_MD_CTX* ctx_of(void* p) { return static_cast<EVP_MD_CTX*>(p); }

}  // namespace

Hasher::Hasher() {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        ctx = nullptr;
    }
    ctx_ = ctx;
}

Hasher::~Hasher() { EVP_MD_CTX_free(ctx_of(ctx_)); }

void Hasher::add(std::string_view bytes) {
    if (ctx_ && EVP_DigestUpdate(ctx_of(ctx_), bytes.data(), bytes.size()) != 1) {
        EVP_MD_CTX_free(ctx_of(ctx_));
        ctx_ = nullptr;
    }
}

std::string Hasher::hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!ctx_ || EVP_DigestFinal_ex(ctx_of(ctx_), md, &n) != 1) return {};
    EVP_MD_CTX_free(ctx_of(ctx_));
    ctx_ = nullptr;
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
        out += DIGITS[md[i] >> 4];
        out += DIGITS[md[i] & 15];
    }
    return out;
}

namespace {

// Reads from the descriptor's position to its end into the hasher; false
// on a read error.
bool drain(int fd, Hasher& hasher, uint64_t& count, std::string& buffer) {
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        hasher.add(std::string_view(buffer.data(), size_t(n)));
        count += uint64_t(n);
    }
}

}  // namespace

std::string of_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    struct stat st {};
    Hasher hasher;
    std::string buffer(PIECE, '\0');
    uint64_t count = 0;
    // A FIFO or a device is no file to hash: reading it would take its bytes.
    const bool good = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && drain(fd, hasher, count, buffer);
    ::close(fd);
    return good ? hasher.hex() : std::string();
}

std::optional<std::vector<std::string>> pieces_of_file(const std::filesystem::path& path, uint64_t piece) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::vector<std::string> out;
    std::string buffer(PIECE, '\0');
    bool good = piece > 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    while (good) {
        Hasher hasher;
        uint64_t in_piece = 0;
        while (in_piece < piece) {
            ssize_t n = ::read(fd, buffer.data(), size_t(std::min<uint64_t>(buffer.size(), piece - in_piece)));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) good = false;
            if (n <= 0) break;
            hasher.add(std::string_view(buffer.data(), size_t(n)));
            in_piece += uint64_t(n);
        }
        if (!good || in_piece == 0) break;
        out.push_back(hasher.hex());
    }
    ::close(fd);
    if (!good) return std::nullopt;
    return out;
}

Follower::Follower(std::filesystem::path path)
    : path_(std::move(path)), worker_([this](std::stop_token stop) { follow(stop); }) {}

Follower::~Follower() {
    worker_.request_stop();
    if (worker_.joinable()) worker_.join();
    if (fd_ >= 0) ::close(fd_);
}

void Follower::follow(std::stop_token stop) {
    std::string buffer(PIECE, '\0');
    while (!stop.stop_requested()) {
        // Read before looking whether the writer ended: an end seen first
        // means everything it wrote is there to read.
        const bool ended = ended_.load();
        if (fd_ < 0) {
            fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            struct stat st {};
            if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
                failed_ = true;
                return;
            }
        }
        if (fd_ >= 0) {
            ssize_t n = ::read(fd_, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                failed_ = true;
                return;
            }
            if (n > 0) {
                hasher_.add(std::string_view(buffer.data(), size_t(n)));
                read_ += uint64_t(n);
                continue;
            }
        }
        if (ended) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string Follower::finish() {
    ended_.store(true);
    if (worker_.joinable()) worker_.join();
    // What was read counts only when it is the whole file now at the path.
    struct stat followed {}, now {};
    const bool whole = !failed_ && fd_ >= 0 && ::fstat(fd_, &followed) == 0 && ::stat(path_.c_str(), &now) == 0 &&
                       followed.st_dev == now.st_dev && followed.st_ino == now.st_ino &&
                       uint64_t(now.st_size) == read_;
    return whole ? hasher_.hex() : of_file(path_);
}

}  // namespace sha256
