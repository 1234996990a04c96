// The phone's sha256sum. A phone's toolbox hashes with its crypto library
// on the processor's SHA instructions; the host's coreutils here does not,
// and at a fifth of that speed it would make every digest check look like
// the phone's cost when a real phone hashes faster than its link copies.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <openssl/evp.h>

#include "tools.hpp"

namespace tools {

namespace {

// The lower-case hexadecimal digest of everything the descriptor gives;
// empty with errno set on a read error.
std::string digest_of(int fd) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::string buffer(1 << 20, '\0');
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            EVP_MD_CTX_free(ctx);
            return {};
        }
        if (n == 0) break;
        EVP_DigestUpdate(ctx, buffer.data(), size_t(n));
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    EVP_MD_CTX_free(ctx);
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < len; ++i) hex += {DIGITS[md[i] >> 4], DIGITS[md[i] & 15]};
    return hex;
}

}  // namespace

// "sha256sum [--] [FILE...]": one line "DIGEST  NAME" a file, standard input
// ("-") without files; a file that cannot be read is told on standard error
// and makes the status 1.
int sha256sum(const Args& a) {
    Args names;
    bool options = true;
    for (const auto& x : a) {
        if (options && x == "--") options = false;
        else if (options && x.size() > 1 && x[0] == '-') continue;
        else names.push_back(x);
    }
    if (names.empty()) names.push_back("-");
    int status = 0;
    for (const auto& name : names) {
        const int fd = name == "-" ? 0 : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        std::string hex = fd < 0 ? std::string() : digest_of(fd);
        const int error = errno;
        if (fd > 0) ::close(fd);
        if (hex.empty()) {
            err("sha256sum: " + name + ": " + std::strerror(error) + "\n");
            status = 1;
            continue;
        }
        out(hex + "  " + name + "\n");
    }
    return status;
}

}  // namespace tools
