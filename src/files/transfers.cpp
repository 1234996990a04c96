#include "files/transfers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include <fmt/format.h>

#include "link/adb.hpp"
#include "files/files.hpp"
#include "base/helpers.hpp"
#include "base/proc.hpp"
#include "session/rpc.hpp"
#include "base/storage.hpp"

namespace transfers {

namespace fs = std::filesystem;

namespace {

// A descriptor closed on every way out.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

fs::path part_of(const fs::path& local) { return storage::sibling(local, "part"); }

fs::path home_folder() {
    const char* home = std::getenv("HOME");
    return home && is_utf8(home) ? fs::path(home) : fs::path();
}

}  // namespace

Transfer upload_of(const fs::path& local, std::string_view phone_folder) {
    Transfer t;
    auto name = local.filename().string();
    t.file_name = name.empty() || !is_utf8(name) ? "文件" : name;
    t.local_path = local;
    t.phone_path = files::join(phone_folder, t.file_name);
    t.direction = "up";
    std::error_code ec;
    auto size = fs::file_size(local, ec);
    t.total = ec ? 0 : size;
    return t;
}

Transfer download_of(std::string_view phone_path) {
    Transfer t;
    t.file_name = files::label(phone_path);
    t.phone_path = std::string(phone_path);
    t.direction = "down";
    // An earlier download of the same name is kept: the new one gets "a (2).jpg".
    const fs::path dir = downloads_dir();
    const fs::path name(t.file_name);
    fs::path target = dir / name;
    std::error_code ec;
    for (int n = 2; fs::exists(fs::symlink_status(target, ec)) && n < 1000; ++n)
        target = dir / fmt::format("{} ({}){}", name.stem().string(), n, name.extension().string());
    t.local_path = target;
    return t;
}

// ---- one chunk ----------------------------------------------------------------

Result<uint64_t> upload_chunk(const std::string& serial, const fs::path& local, const std::string& phone_path,
                              uint64_t offset, uint64_t total) {
    std::string buffer(TRANSFER_CHUNK, '\0');
    Fd f(::open(local.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.fd < 0) return fail("读不了本地文件");
    if (::lseek(f.fd, off_t(offset), SEEK_SET) < 0) return fail("本地文件定位失败");
    size_t got = 0;
    while (got < buffer.size()) {
        ssize_t n = ::read(f.fd, buffer.data() + got, buffer.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(fmt::format("读取失败：{}", std::strerror(errno)));
        if (n == 0) break;
        got += size_t(n);
    }
    buffer.resize(got);
    const auto service = files::service_of(serial);
    if (got == 0) {
        // An empty file still has to exist on the phone.
        if (offset == 0 && total == 0) {
            if (service.host.empty() || !rpc::create(service.host, service.port, service.token, phone_path) ||
                !rpc::truncate(service.host, service.port, service.token, phone_path, 0))
                return fail("手机端写入失败");
        }
        return offset;
    }
    if (service.host.empty() ||
        !rpc::write_chunk(service.host, service.port, service.token, phone_path, offset, buffer))
        return fail("手机端写入失败");
    const uint64_t next = offset + got;
    // Writes land over whatever the phone file held: cut an older, longer
    // file's tail once the last chunk is in.
    if (next >= total && !rpc::truncate(service.host, service.port, service.token, phone_path, next))
        return fail("手机端写入失败");
    return next;
}

Result<Got> download_chunk(const std::string& serial, const std::string& phone_path, const fs::path& local,
                           uint64_t offset) {
    const auto service = files::service_of(serial);
    if (service.host.empty()) return fail("读不到手机地址");
    auto reply = rpc::read_chunk(service.host, service.port, service.token, phone_path, offset,
                                 uint32_t(TRANSFER_CHUNK));
    if (!reply) return fail("手机端读取失败");
    if (!reply->error.empty()) return fail(reply->error);
    std::error_code ec;
    fs::create_directories(local.parent_path(), ec);
    const fs::path part = part_of(local);
    // The first chunk starts the part file afresh.
    Fd f(::open(part.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (offset == 0 ? O_TRUNC : 0), 0666));
    if (f.fd < 0) return fail("写不了本地文件");
    if (::lseek(f.fd, off_t(offset), SEEK_SET) < 0) return fail("本地文件定位失败");
    for (size_t put = 0; put < reply->data.size();) {
        ssize_t n = ::write(f.fd, reply->data.data() + put, reply->data.size() - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("写本地文件失败");
        put += size_t(n);
    }
    Got got{offset + reply->data.size(), reply->total, false};
    got.finished = reply->eof || reply->data.empty() || (got.size != 0 && got.offset >= got.size);
    if (got.finished) {
        if (::fsync(f.fd) != 0 || ::ftruncate(f.fd, off_t(got.offset)) != 0) return fail("写本地文件失败");
        fs::rename(part, local, ec);
        if (ec) return fail("写本地文件失败");
    }
    return got;
}

// ---- whole transfers ----------------------------------------------------------

namespace {

bool service_failure(const std::string& why) {
    return why == "手机端写入失败" || why == "读不到手机地址" || why == "手机端读取失败";
}

// The whole file through adb, for a phone without a reachable service.
Result<void> by_adb(const std::string& serial, Transfer& t) {
    if (t.direction == "up") {
        if (!files::upload(serial, t.local_path, t.phone_path)) return fail("手机端写入失败");
        t.done = t.total;
        return {};
    }
    const fs::path part = part_of(t.local_path);
    std::error_code ec;
    fs::create_directories(t.local_path.parent_path(), ec);
    adb::adb(serial, {"pull", t.phone_path, part.string()});
    if (!fs::is_regular_file(part, ec)) return fail("手机端读取失败");
    t.total = t.done = fs::file_size(part, ec);
    fs::rename(part, t.local_path, ec);
    if (ec) return fail("写本地文件失败");
    return {};
}

Result<void> chunks(const std::string& serial, Transfer& t, const Progress& progress,
                    const std::atomic<bool>* cancel) {
    for (;;) {
        if (cancel && cancel->load()) return fail("已取消");
        if (t.direction == "up") {
            auto next = upload_chunk(serial, t.local_path, t.phone_path, t.done, t.total);
            if (!next) return fail(next.error());
            if (*next == t.done && t.done < t.total) return fail("本地文件变短了");
            t.done = std::max(t.done, *next);
            if (progress) progress(t);
            if (t.done >= t.total) return {};
        } else {
            auto got = download_chunk(serial, t.phone_path, t.local_path, t.done);
            if (!got) return fail(got.error());
            if (got->size != 0) t.total = got->size;
            t.done = got->offset;
            if (progress) progress(t);
            if (got->finished) return {};
        }
    }
}

}  // namespace

Result<void> run(const std::string& serial, Transfer& t, const Progress& progress, const std::atomic<bool>* cancel) {
    t.status = "传输中";
    auto r = chunks(serial, t, progress, cancel);
    if (!r && t.done == 0 && service_failure(r.error())) r = by_adb(serial, t);
    if (!r) {
        t.status = "失败";
        if (t.direction == "down") {
            std::error_code ec;
            fs::remove(part_of(t.local_path), ec);
        }
        record_transfer(failed_record(t, r.error()));
        return r;
    }
    t.status = "完成";
    if (progress) progress(t);
    record_transfer(finished_record(t));
    return {};
}

// ---- history ------------------------------------------------------------------

fs::path downloads_dir() { return files::download_dir(); }

fs::path transfer_log_path() { return home_folder() / ".android-vorn" / "transfers.log"; }

std::string finished_record(const Transfer& t) {
    return fmt::format("{}\t{}\t{}\t完成", t.direction, t.file_name, t.total);
}

std::string failed_record(const Transfer& t, std::string_view why) {
    return fmt::format("\"{}\"\t{}\t{}\t失败：{}", t.direction, t.file_name, t.done, why);
}

void record_transfer(std::string_view record) {
    const fs::path path = transfer_log_path();
    std::error_code ec;
    if (!path.parent_path().empty() && !fs::exists(path.parent_path(), ec)) {
        fs::create_directories(path.parent_path(), ec);
        ::chmod(path.parent_path().c_str(), 0700);
    }
    // Names of the user's files: private from the start.
    Fd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (f.fd < 0) return;
    const std::string line = fmt::format("{}\t{}\n", stamp(), record);
    // One write, so two writers never interleave within a line.
    [[maybe_unused]] auto n = ::write(f.fd, line.data(), line.size());
}

std::vector<std::string> load_transfer_history() {
    auto text = storage::read_at(transfer_log_path());
    std::vector<std::string> out;
    if (!text) return out;
    for (auto line : adb::lines(*text)) out.emplace_back(line);
    std::reverse(out.begin(), out.end());
    if (out.size() > 8) out.resize(8);
    return out;
}

void notify_desktop(const std::string& title, const std::string& body) {
    auto r = proc::run({"notify-send", "--app-name=电脑模式", title, body}, {.timeout = std::chrono::seconds(10)});
    if (!r.success()) std::cerr << fmt::format("[notify] {}: {}\n", title, body);
}

}  // namespace transfers
