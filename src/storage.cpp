#include "storage.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

namespace storage {

namespace fs = std::filesystem;

fs::path sibling(const fs::path& path, std::string_view extension) {
    std::string name = path.filename().string();
    name += '.';
    name += extension;
    return path.has_filename() ? path.parent_path() / name : path / name;
}

uint64_t next_stamp() {
    static std::atomic<uint64_t> COUNTER{0};
    return COUNTER.fetch_add(1) ^ (static_cast<uint64_t>(::getpid()) << 24);
}

Result<void> replace_file(const fs::path& path, std::string_view bytes) {
    const fs::path tmp = sibling(path, fmt::format("tmp-{}", next_stamp()));
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(fmt::format("写不了 {}：{}", tmp.string(), std::strerror(errno)));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            int e = errno;
            ::close(fd);
            return fail(fmt::format("写不了 {}：{}", tmp.string(), std::strerror(e)));
        }
        done += static_cast<size_t>(w);
    }
    if (::fsync(fd) != 0) {
        int e = errno;
        ::close(fd);
        return fail(fmt::format("写不了 {}：{}", tmp.string(), std::strerror(e)));
    }
    ::close(fd);
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return fail(fmt::format("替换不了 {}：{}", path.string(), std::strerror(e)));
    }
    return {};
}

}  // namespace storage
