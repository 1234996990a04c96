#include "base/storage.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/helpers.hpp"

namespace storage {

namespace fs = std::filesystem;

namespace {

bool blank(const std::optional<std::string>& v) {
    return !v || v->find_first_not_of(" \t\n\r\f\v") == std::string::npos;
}

std::optional<std::string> process_env(std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

}  // namespace

std::optional<fs::path> dir_from(const EnvLookup& env) {
    if (auto v = env("ANDROID_VORN_DATA"); !blank(v)) return fs::path(*v);
    if (auto v = env("XDG_DATA_HOME"); !blank(v)) return fs::path(*v) / "android-vorn";
    if (auto v = env("HOME"); !blank(v)) return fs::path(*v) / ".local" / "share" / "android-vorn";
    return std::nullopt;
}

std::optional<fs::path> data_dir() {
    static const std::optional<fs::path> CACHED = dir_from(process_env);
    return CACHED;
}

std::optional<fs::path> file(std::string_view name) { return file_under(data_dir(), name); }

std::optional<fs::path> file_under(const std::optional<fs::path>& dir, std::string_view name) {
    if (!dir) return std::nullopt;
    std::error_code ec;
    if (!fs::is_directory(*dir, ec)) {
        // The audit log lives here: the folder is the user's alone.
        if (dir->has_parent_path()) fs::create_directories(dir->parent_path(), ec);
        if (::mkdir(dir->c_str(), 0700) != 0 && !fs::is_directory(*dir, ec)) return std::nullopt;
    }
    return *dir / fs::path(std::string(name));
}

Whole read_whole(const fs::path& path, size_t most) {
    Whole w;
    // Non-blocking open: a FIFO without a writer would block right here.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return w;
        w.status = Whole::Status::refused;
        w.why = fmt::format("{} 读不了：{}", path.string(), std::strerror(errno));
        return w;
    }
    struct stat st {};
    w.status = Whole::Status::refused;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        w.why = fmt::format("{} 不是普通文件", path.string());
        return w;
    }
    const auto too_big = [&] { return fmt::format("{} 超过 {} MB", path.string(), most >> 20); };
    if (static_cast<uint64_t>(st.st_size) > most) {
        ::close(fd);
        w.why = too_big();
        return w;
    }
    w.bytes.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            w.why = fmt::format("{} 读不了：{}", path.string(), std::strerror(errno));
            ::close(fd);
            w.bytes.clear();
            return w;
        }
        if (n == 0) break;
        // A file that grows while it is read is held to the limit too.
        if (w.bytes.size() + static_cast<size_t>(n) > most) {
            ::close(fd);
            w.bytes.clear();
            w.why = too_big();
            return w;
        }
        w.bytes.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    w.status = Whole::Status::ok;
    return w;
}

std::optional<std::string> read_tail(const fs::path& path, size_t most) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    const bool cut = static_cast<uint64_t>(st.st_size) > most;
    if (cut) ::lseek(fd, static_cast<off_t>(st.st_size - static_cast<off_t>(most)), SEEK_SET);
    std::string bytes;
    char buf[65536];
    while (bytes.size() < most) {
        ssize_t n = ::read(fd, buf, std::min(sizeof buf, most - bytes.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    // The first line was entered in the middle: it is not whole.
    if (cut) bytes.erase(0, bytes.find('\n') == std::string::npos ? bytes.size() : bytes.find('\n') + 1);
    return bytes;
}

void keep_private(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077))
        ::chmod(file.c_str(), 0600);
    const fs::path dir = file.parent_path();
    const std::string name = dir.filename().string();
    if (name != ".android-vorn" && name != "android-vorn") return;
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077))
        ::chmod(dir.c_str(), 0700);
}

std::optional<std::string> read_at(const fs::path& path) {
    Whole w = read_whole(path, RECORD_MOST);
    if (w.status == Whole::Status::refused) std::fprintf(stderr, "[storage] %s\n", w.why.c_str());
    if (w.status != Whole::Status::ok || !is_utf8(w.bytes)) return std::nullopt;
    return std::move(w.bytes);
}

Result<void> write_at(const fs::path& path, std::string_view bytes) {
    fs::path parent = path.parent_path();
    if (parent.empty()) parent = ".";
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec && !fs::is_directory(parent)) return fail(fmt::format("建不了目录 {}", parent.string()));
    if (fs::is_regular_file(path, ec)) {
        // A backup that cannot be made does not stop the write.
        fs::copy_file(path, sibling(path, "bak"), fs::copy_options::overwrite_existing, ec);
    }
    return replace_file(path, bytes);
}

fs::path sibling(const fs::path& path, std::string_view extension) {
    std::string name = path.filename().string();
    name += '.';
    name += extension;
    return path.has_filename() ? path.parent_path() / name : path / name;
}

uint64_t temp_stamp(uint64_t count, uint64_t pid) { return count ^ (pid << 24); }

uint64_t next_stamp() {
    static std::atomic<uint64_t> COUNTER{0};
    return temp_stamp(COUNTER.fetch_add(1), static_cast<uint64_t>(::getpid()));
}

namespace {

// Temporary siblings "{name}.tmp-{n}" of writes that never finished: their
// writer (the process id inside the number) has ended, or they are an hour
// old. A write in progress in a live process is left alone.
void sweep_leftovers(const fs::path& path) {
    const std::string prefix = path.filename().string() + ".tmp-";
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix) || !it->is_regular_file(ec)) continue;
        uint64_t stamp = 0;
        const std::string digits = name.substr(prefix.size());
        auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), stamp);
        if (err != std::errc() || end != digits.data() + digits.size()) continue;
        const pid_t writer = static_cast<pid_t>(stamp >> 24);
        const bool writer_gone = writer > 0 && ::kill(writer, 0) != 0 && errno == ESRCH;
        auto written = it->last_write_time(ec);
        const bool old = !ec && now - written > std::chrono::hours(1);
        if (writer_gone || old) fs::remove(it->path(), ec);
    }
}

Result<void> replace_with_mode(const fs::path& path, std::string_view bytes, unsigned mode, bool keep_old_mode) {
    sweep_leftovers(path);
    const fs::path tmp = sibling(path, fmt::format("tmp-{}", next_stamp()));
    // The name is new: never follow or reuse whatever someone put there.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return fail(fmt::format("写不了 {}：{}", tmp.string(), std::strerror(errno)));
    // A private file stays private when it is replaced.
    struct stat old {};
    if (keep_old_mode && ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 07777);
    else if (!keep_old_mode) ::fchmod(fd, mode);
    auto give_up = [&](int e) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return fail(fmt::format("写不了 {}：{}", tmp.string(), std::strerror(e)));
    };
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return give_up(errno);
        if (w == 0) return give_up(EIO);
        done += static_cast<size_t>(w);
    }
    if (::fsync(fd) != 0) return give_up(errno);
    if (::close(fd) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return fail(fmt::format("写不了 {}：{}", tmp.string(), std::strerror(e)));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return fail(fmt::format("替换不了 {}：{}", path.string(), std::strerror(e)));
    }
    return {};
}

}  // namespace

Result<void> replace_file(const fs::path& path, std::string_view bytes, unsigned mode) {
    return replace_with_mode(path, bytes, mode, true);
}

Result<void> replace_private(const fs::path& path, std::string_view bytes) {
    const fs::path dir = path.parent_path();
    std::error_code ec;
    if (!dir.empty() && !fs::is_directory(dir, ec)) {
        fs::create_directories(dir, ec);
        ::chmod(dir.c_str(), 0700);
    }
    return replace_with_mode(path, bytes, 0600, false);
}

}  // namespace storage
