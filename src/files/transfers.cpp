#include "files/transfers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <fstream>
#include <iostream>

#include <fmt/format.h>

#include "link/adb.hpp"
#include "files/files.hpp"
#include "base/helpers.hpp"
#include "base/proc.hpp"
#include "session/proto.hpp"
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

// ---- whole transfers ----------------------------------------------------------

namespace {

bool service_failure(const std::string& why) {
    return why == "手机端写入失败" || why == "读不到手机地址" || why == "手机端读取失败";
}

bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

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

// Fills the buffer from the offset up to its size or the end of the file.
Result<size_t> read_at(int fd, std::string& buffer, uint64_t offset) {
    size_t got = 0;
    while (got < buffer.size()) {
        ssize_t n = ::pread(fd, buffer.data() + got, buffer.size() - got, off_t(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == ESPIPE || errno == EINVAL)) return fail("本地文件定位失败");
        if (n < 0) return fail(fmt::format("读取失败：{}", std::strerror(errno)));
        if (n == 0) break;
        got += size_t(n);
    }
    return got;
}

Result<void> write_at(int fd, std::string_view data, uint64_t offset) {
    for (size_t put = 0; put < data.size();) {
        ssize_t n = ::pwrite(fd, data.data() + put, data.size() - put, off_t(offset + put));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == ESPIPE || errno == EINVAL)) return fail("本地文件定位失败");
        if (n <= 0) return fail("写本地文件失败");
        put += size_t(n);
    }
    return {};
}

bool acked(const std::optional<rpc::Frame>& reply) {
    return reply && reply->type == rpc::type::ack && proto::decode_ack(reply->payload);
}

Result<void> upload(const std::string& serial, Transfer& t, const Progress& progress,
                    const std::atomic<bool>* cancel) {
    Fd f(::open(t.local_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.fd < 0) return fail("读不了本地文件");
    // One look-up and one connection for the whole file.
    const auto service = files::service_of(serial);
    if (service.host.empty()) return fail("手机端写入失败");
    auto link = rpc::Connection::open(service.host, service.port, service.token);
    if (!link) return fail("手机端写入失败");
    if (t.total == 0) {
        // An empty file still has to exist on the phone, and empty.
        if (!acked(link->ask(rpc::type::create, proto::text(1, t.phone_path))) ||
            !acked(link->ask(rpc::type::truncate, proto::text(1, t.phone_path) + proto::varint(2, 0))))
            return fail("手机端写入失败");
        if (progress) progress(t);
        return {};
    }
    std::string buffer(TRANSFER_CHUNK, '\0');
    std::deque<uint64_t> ends;  // where each chunk in flight ends, oldest first
    uint64_t next = t.done;
    bool more = true;
    for (;;) {
        // Each request is on its way once sent, so one buffer serves them all.
        while (more && ends.size() < IN_FLIGHT && next < t.total) {
            buffer.resize(TRANSFER_CHUNK);
            auto got = read_at(f.fd, buffer, next);
            if (!got) return fail(got.error());
            if (*got == 0) {
                more = false;
                break;
            }
            buffer.resize(*got);
            if (!link->send(rpc::type::write_chunk, rpc::write_chunk_head(t.phone_path, next, *got), buffer))
                return fail("手机端写入失败");
            next += *got;
            ends.push_back(next);
        }
        if (ends.empty()) break;
        if (cancelled(cancel)) return fail("已取消");
        if (!acked(link->receive())) return fail("手机端写入失败");
        t.done = std::max(t.done, ends.front());
        ends.pop_front();
        if (progress) progress(t);
    }
    if (t.done < t.total) return fail("本地文件变短了");
    // Writes land over whatever the phone file held: cut an older, longer
    // file's tail.
    if (!acked(link->ask(rpc::type::truncate, proto::text(1, t.phone_path) + proto::varint(2, t.done))))
        return fail("手机端写入失败");
    return {};
}

Result<void> download(const std::string& serial, Transfer& t, const Progress& progress,
                      const std::atomic<bool>* cancel) {
    // One look-up and one connection for the whole file.
    const auto service = files::service_of(serial);
    if (service.host.empty()) return fail("读不到手机地址");
    auto link = rpc::Connection::open(service.host, service.port, service.token);
    if (!link) return fail("手机端读取失败");
    const fs::path part = part_of(t.local_path);
    std::optional<Fd> f;  // opened at the first good reply, so the phone's reason comes first
    std::deque<uint64_t> asked;  // offsets of the requests in flight, oldest first
    uint64_t next = t.done;
    for (;;) {
        // Until the size is known every request is a guess; past the end the
        // phone answers with empty pieces, which are never waited for.
        while (asked.size() < IN_FLIGHT && (t.total == 0 || next < t.total)) {
            if (!link->send(rpc::type::read_chunk, rpc::read_chunk_request(t.phone_path, next, uint32_t(TRANSFER_CHUNK))))
                return fail("手机端读取失败");
            asked.push_back(next);
            next += TRANSFER_CHUNK;
        }
        if (cancelled(cancel)) return fail("已取消");
        auto reply = link->receive();
        if (!reply || reply->type != rpc::type::read_chunk) return fail("手机端读取失败");
        std::string_view data;
        auto chunk = proto::decode_chunk(reply->payload, data);
        if (!chunk.error.empty()) return fail(chunk.error);
        const uint64_t at = asked.front();
        asked.pop_front();
        if (!f) {
            std::error_code ec;
            fs::create_directories(t.local_path.parent_path(), ec);
            f.emplace(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
            if (f->fd < 0) return fail("写不了本地文件");
        }
        if (auto w = write_at(f->fd, data, at); !w) return fail(w.error());
        t.done = at + data.size();
        if (chunk.total != 0) t.total = chunk.total;
        if (progress) progress(t);
        if (chunk.eof || data.empty() || (t.total != 0 && t.done >= t.total)) break;
        if (data.size() < TRANSFER_CHUNK) {
            // A short piece before the end: the requests behind it asked at
            // the wrong offsets. Let them come back unused and go on from here.
            for (; !asked.empty(); asked.pop_front())
                if (!link->receive()) return fail("手机端读取失败");
            next = t.done;
        }
    }
    if (::fsync(f->fd) != 0 || ::ftruncate(f->fd, off_t(t.done)) != 0) return fail("写本地文件失败");
    std::error_code ec;
    fs::rename(part, t.local_path, ec);
    if (ec) return fail("写本地文件失败");
    return {};
}

}  // namespace

Result<void> run(const std::string& serial, Transfer& t, const Progress& progress, const std::atomic<bool>* cancel) {
    t.status = "传输中";
    auto r = t.direction == "up" ? upload(serial, t, progress, cancel) : download(serial, t, progress, cancel);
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
