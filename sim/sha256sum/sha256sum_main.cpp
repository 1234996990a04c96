// The phone's sha256sum, a program of its own. A phone's toolbox hashes with
// its crypto library on the processor's SHA instructions and starts in about
// a millisecond; the host's coreutils hashes at a fifth of that speed, and
// the stub tools program takes several milliseconds to start (its size, its
// libraries). Either would make every digest of a piece look dearer on the
// phone than it is.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The one-shot SHA-256 functions go straight to the hashing code, without
// the provider look-up behind EVP that a program started once a piece pays
// each time. Nothing here needs the C++ library, whose loading would cost
// as much again.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

namespace {

char buffer[1 << 20];

// The lower-case hexadecimal digest of everything the descriptor gives into
// `hex`; false with errno set on a read error.
bool digest_of(int fd, char (&hex)[2 * SHA256_DIGEST_LENGTH + 1]) {
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        SHA256_Update(&ctx, buffer, size_t(n));
    }
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256_Final(md, &ctx);
    static constexpr char DIGITS[] = "0123456789abcdef";
    for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
        hex[2 * i] = DIGITS[md[i] >> 4];
        hex[2 * i + 1] = DIGITS[md[i] & 15];
    }
    hex[2 * SHA256_DIGEST_LENGTH] = '\0';
    return true;
}

}  // namespace

// "sha256sum [--] [FILE...]": one line "DIGEST  NAME" a file, standard input
// ("-") without files; a file that cannot be read is told on standard error
// and makes the status 1.
int main(int argc, char** argv) {
    if (std::getenv("VORN_SIM_PHONE") == nullptr) {
        std::fprintf(stderr, "sha256sum: not inside a simulated phone\n");
        return 1;
    }
    int status = 0, files = 0;
    bool options = true;
    // Options are skipped; "--" ends them. No name at all means "-".
    for (int i = 1; i <= argc; ++i) {
        const char* name = i < argc ? argv[i] : nullptr;
        if (name && options && std::strcmp(name, "--") == 0) {
            options = false;
            continue;
        }
        if (name && options && name[0] == '-' && name[1] != '\0') continue;
        if (!name && files > 0) break;
        if (!name) name = "-";
        ++files;
        const bool in = std::strcmp(name, "-") == 0;
        const int fd = in ? 0 : ::open(name, O_RDONLY | O_CLOEXEC);
        // A piece comes through a pipe from dd: a pipe as large as a read
        // spares both a wake-up every 64 KiB.
        if (in) (void)::fcntl(0, F_SETPIPE_SZ, int(sizeof buffer));
        char hex[2 * SHA256_DIGEST_LENGTH + 1];
        const bool good = fd >= 0 && digest_of(fd, hex);
        const int error = errno;
        if (fd > 0) ::close(fd);
        if (!good) {
            std::fprintf(stderr, "sha256sum: %s: %s\n", name, std::strerror(error));
            status = 1;
            continue;
        }
        std::printf("%s  %s\n", hex, name);
    }
    return status;
}
