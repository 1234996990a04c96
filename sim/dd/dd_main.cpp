// The phone's dd, a program of its own. The phone cuts a file into pieces
// with "dd if=F bs=N skip=S count=C" and hashes each: here the bytes go from
// the file into the pipe without passing through this process (splice), so
// the simulated phone's copying weighs on the computer as little as a real
// phone's, which has processors of its own. Anything else it is asked is
// the host's dd's to do.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// "NAME=NUMBER" with a plain decimal number.
bool number_of(const char* arg, const char* name, uint64_t& out) {
    const size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0 || arg[n] != '=' || arg[n + 1] == '\0') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(arg + n + 1, &end, 10);
    if (errno != 0 || *end != '\0' || arg[n + 1] == '-') return false;
    out = v;
    return true;
}

[[noreturn]] void host_dd(char** argv) {
    for (const char* dd : {"/usr/bin/dd", "/bin/dd"}) ::execv(dd, argv);
    std::fprintf(stderr, "dd: %s\n", std::strerror(errno));
    std::exit(1);
}

// Writes every byte of the buffer; false on an error.
bool write_all(const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(1, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("VORN_SIM_PHONE") == nullptr) {
        std::fprintf(stderr, "dd: not inside a simulated phone\n");
        return 1;
    }
    std::string input;
    uint64_t block = 512, skip = 0, count = UINT64_MAX;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strncmp(a, "if=", 3) == 0 && a[3] != '\0') input = a + 3;
        else if (!number_of(a, "bs", block) && !number_of(a, "skip", skip) && !number_of(a, "count", count)) host_dd(argv);
    }
    if (input.empty() || block == 0) host_dd(argv);
    const int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        std::fprintf(stderr, "dd: %s: %s\n", input.c_str(), std::strerror(errno));
        return 1;
    }
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) host_dd(argv);
    loff_t at = loff_t(skip * block);
    uint64_t left = count == UINT64_MAX ? UINT64_MAX : count * block, copied = 0;
    bool spliced = true;
    static char buffer[1 << 20];
    while (left > 0) {
        const size_t want = size_t(left < (1u << 20) ? left : (1u << 20));
        ssize_t n = -1;
        if (spliced) {
            n = ::splice(in, &at, 1, nullptr, want, SPLICE_F_MOVE);
            // Not a pipe, or a file the kernel cannot splice from.
            if (n < 0 && (errno == EINVAL || errno == ESPIPE)) {
                spliced = false;
                continue;
            }
        } else {
            n = ::pread(in, buffer, want, at);
            if (n > 0 && !write_all(buffer, size_t(n))) n = -1;
            if (n > 0) at += n;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::fprintf(stderr, "dd: %s\n", std::strerror(errno));
            return 1;
        }
        if (n == 0) break;
        copied += uint64_t(n);
        if (left != UINT64_MAX) left -= uint64_t(n);
    }
    const uint64_t whole = copied / block, partial = copied % block != 0;
    std::fprintf(stderr, "%" PRIu64 "+%" PRIu64 " records in\n%" PRIu64 "+%" PRIu64 " records out\n%" PRIu64 " bytes copied\n",
                 whole, partial, whole, partial, copied);
    return 0;
}
