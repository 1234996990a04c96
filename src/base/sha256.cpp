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

// Bytes read at a time.
constexpr size_t READ_SIZE = 128 << 10;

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

// The file opened for reading when it is a regular file; -1 otherwise. A
// FIFO is never opened: a reader opening and closing it would let its
// writer start and then break the writer's copy.
int open_regular(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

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
    int fd = open_regular(path);
    if (fd < 0) return {};
    Hasher hasher;
    std::string buffer(READ_SIZE, '\0');
    uint64_t count = 0;
    const bool good = drain(fd, hasher, count, buffer);
    ::close(fd);
    return good ? hasher.hex() : std::string();
}

std::vector<uint64_t> Layout::ends(uint64_t size) const {
    std::vector<uint64_t> out;
    if (unit == 0) return size > 0 ? std::vector<uint64_t>{size} : out;
    const uint64_t units = size / unit + (size % unit != 0), per_piece = std::max<uint64_t>(1, piece / unit);
    const uint64_t tail_units = std::max<uint64_t>(1, tail / unit);
    uint64_t last = 0;  // the size of the last pieces, once they are reached
    for (uint64_t at = 0; at < units;) {
        const uint64_t left = units - at;
        if (left >= 2 * per_piece) {
            at += per_piece;
        } else if (tail > 0) {
            at += left < 2 * tail_units ? left : (left + 1) / 2;
        } else {
            if (last == 0) last = (left + 3) / 4;
            at += std::min(last, left);
        }
        out.push_back(std::min(size, at * unit));
    }
    return out;
}

namespace {

// Hashing lanes, each taking every LANES-th piece in turn, so a lane never
// waits for another.
constexpr size_t LANES = 4;

// The bytes [from, to) of the descriptor into the hasher; false when the
// file ends before `to` or cannot be read.
bool hash_range(int fd, uint64_t from, uint64_t to, Hasher& hasher, std::string& buffer) {
    for (uint64_t at = from; at < to;) {
        ssize_t n = ::pread(fd, buffer.data(), size_t(std::min<uint64_t>(buffer.size(), to - at)), off_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        hasher.add(std::string_view(buffer.data(), size_t(n)));
        at += uint64_t(n);
    }
    return true;
}

}  // namespace

std::optional<std::vector<std::string>> pieces_of_file(const std::filesystem::path& path, const Layout& layout) {
    int fd = open_regular(path);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0) ::close(fd);
        return std::nullopt;
    }
    const std::vector<uint64_t> ends = layout.ends(uint64_t(st.st_size));
    std::vector<std::string> out(ends.size());
    std::atomic<bool> failed{false};
    // The pieces are hashed on a few threads at once, as the phone hashes
    // its own.
    {
        std::vector<std::jthread> threads;
        const size_t lanes = std::min(ends.size(), LANES);
        for (size_t lane = 0; lane < lanes; ++lane)
            threads.emplace_back([&, lane] {
                std::string buffer(READ_SIZE, '\0');
                for (size_t k = lane; k < ends.size() && !failed; k += lanes) {
                    Hasher hasher;
                    // A file cut shorter meanwhile reads as the end.
                    if (!hash_range(fd, k == 0 ? 0 : ends[k - 1], ends[k], hasher, buffer)) {
                        failed = true;
                        break;
                    }
                    out[k] = hasher.hex();
                }
            });
    }
    ::close(fd);
    if (failed) return std::nullopt;
    return out;
}

Follower::Follower(std::filesystem::path path, Layout layout) : path_(std::move(path)), layout_(layout) {
    for (size_t lane = 0; lane < LANES; ++lane)
        lanes_.emplace_back([this, lane](std::stop_token stop) { follow(lane, stop); });
}

Follower::~Follower() {
    for (auto& lane : lanes_) lane.request_stop();
    lanes_.clear();
    if (fd_ >= 0) ::close(fd_);
}

void Follower::expect(uint64_t size) {
    std::lock_guard held(lock_);
    if (expected_.load()) return;
    ends_ = layout_.ends(size);
    expected_.store(true);
}

int64_t Follower::size_now() {
    std::lock_guard held(lock_);
    struct stat st {};
    if (fd_ < 0) {
        // Not there yet, or something other than a file the copy writes.
        if (::stat(path_.c_str(), &st) != 0) return -1;
        fd_ = open_regular(path_);
        if (fd_ < 0) failed_ = true;
    }
    if (fd_ < 0 || failed_ || ::fstat(fd_, &st) != 0) return -1;
    return int64_t(st.st_size);
}

void Follower::follow(size_t lane, std::stop_token stop) {
    std::string buffer(READ_SIZE, '\0');
    // The pieces are known once the size is; until then there is nothing
    // to hash. The end with no size told leaves it all to `finish`.
    while (!expected_.load()) {
        if (ended_.load() || stop.stop_requested()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Set once before `expected_`, never changed after.
    const std::vector<uint64_t>& ends = ends_;
    // The piece under way is hashed as far as the file has grown, so the
    // hashing trails the copy by a read rather than by a piece.
    std::optional<Hasher> hasher;
    for (size_t k = lane; k < ends.size() && !stop.stop_requested();) {
        const uint64_t from = k == 0 ? 0 : ends[k - 1], to = ends[k];
        uint64_t at = from;
        hasher.emplace();
        while (at < to && !stop.stop_requested()) {
            // The end is looked at before the size: an end seen first means
            // the size already counts everything written.
            const bool ended = ended_.load();
            const int64_t size = size_now();
            const uint64_t end = size < 0 ? at : std::min<uint64_t>(to, uint64_t(size));
            // Small reads cost more in calls than they save in waiting.
            if (end > at && (end - at >= READ_SIZE || end == to || ended)) {
                if (!hash_range(fd_, at, end, *hasher, buffer)) {
                    std::lock_guard held(lock_);
                    failed_ = true;
                    return;
                }
                at = end;
                continue;
            }
            // Ended short of this piece: the file is not what was expected.
            if (ended) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (at < to) return;
        std::lock_guard held(lock_);
        if (digests_.size() <= k) digests_.resize(k + 1);
        digests_[k] = hasher->hex();
        hashed_ += to - from;
        k += LANES;
    }
}

std::optional<std::vector<std::string>> Follower::finish() {
    ended_.store(true);
    // Joined, not stopped: a stop (what a jthread's destructor asks) would
    // leave the pieces still to hash undone, and the file read again.
    for (auto& lane : lanes_) lane.join();
    lanes_.clear();
    // What was read counts only when it is the whole file now at the path,
    // as large as expected.
    struct stat followed {}, now {};
    const bool whole = expected_.load() && !failed_ && fd_ >= 0 && ::fstat(fd_, &followed) == 0 &&
                       ::stat(path_.c_str(), &now) == 0 && followed.st_dev == now.st_dev && followed.st_ino == now.st_ino &&
                       digests_.size() == ends_.size() && !ends_.empty() && uint64_t(now.st_size) == ends_.back() &&
                       hashed_ == ends_.back() &&
                       std::none_of(digests_.begin(), digests_.end(), [](const std::string& d) { return d.empty(); });
    if (whole) return digests_;
    return pieces_of_file(path_, layout_);
}

}  // namespace sha256
