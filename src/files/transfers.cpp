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

#include <fmt/format.h>

#include "link/adb.hpp"
#include "files/files.hpp"
#include "base/helpers.hpp"
#include "base/std_streams.hpp"
#include "base/proc.hpp"
#include "session/proto.hpp"
#include "session/rpc.hpp"
#include "base/storage.hpp"
#include "base/text.hpp"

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

using files::part_of;

// At most this much of a download waits for the disk, so no one sync takes long.
constexpr uint64_t SYNC_EVERY = 32ull << 20;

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

Transfer download_of(std::string_view phone_path, const std::function<bool(const fs::path&)>& also_taken) {
    Transfer t;
    t.file_name = files::label(phone_path);
    t.phone_path = std::string(phone_path);
    t.direction = "down";
    // An earlier download of the same name is kept: the new one gets "a (2).jpg".
    const fs::path dir = downloads_dir();
    const fs::path name(t.file_name);
    fs::path target = dir / name;
    std::error_code ec;
    auto taken = [&](const fs::path& p) {
        return fs::exists(fs::symlink_status(p, ec)) || (also_taken && also_taken(p));
    };
    for (int n = 2; taken(target) && n < 1000; ++n)
        target = dir / fmt::format("{} ({}){}", name.stem().string(), n, name.extension().string());
    t.local_path = target;
    return t;
}

// ---- transfers in steps -------------------------------------------------------

namespace {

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

}  // namespace

// What a transfer keeps between its steps.
struct Mover::Link {
    std::optional<rpc::Connection> rpc;
    std::optional<Fd> file;        // an upload's source, a download's ".part"
    std::string buffer;            // an upload's one chunk
    rpc::Frame reply;              // a download's reply, its storage kept for the next one
    std::deque<uint64_t> pending;  // in flight, oldest first: an upload's chunk ends, a download's offsets
    uint64_t next = 0;             // where the next request starts
    bool more = true;              // an upload's file may hold more
    bool landed = false;           // a download's last byte is in its ".part"
    uint64_t synced = 0;           // a download's bytes before this are on the disk
};

Mover::Mover(std::string serial, Transfer transfer)
    : serial_(std::move(serial)),
      t_(std::move(transfer)),
      part_(part_of(t_.local_path)),
      phone_part_(files::phone_part_of(t_.phone_path)) {}

Mover::~Mover() {
    link_.reset();
    if (t_.direction == "down" && !finished_.load()) {
        std::error_code ec;
        fs::remove(part_, ec);
    }
}

Result<void> Mover::open() {
    auto link = std::make_unique<Link>();
    link->next = t_.done;
    const bool up = t_.direction == "up";
    if (up) {
        link->file.emplace(::open(t_.local_path.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st {};
        // A folder opens too, and would arrive on the phone as an empty file.
        if (link->file->fd < 0 || ::fstat(link->file->fd, &st) != 0 || !S_ISREG(st.st_mode))
            return fail("读不了本地文件");
    }
    // One look-up and one connection for the whole file.
    auto service = files::service_of(serial_);
    if (service.host.empty()) return fail(up ? "手机端写入失败" : "读不到手机地址");
    link->rpc = rpc::with_phone_token(serial_, service.token, [&](const std::string& token) {
        return rpc::Connection::open(service.host, service.port, token);
    });
    if (!link->rpc) return fail(up ? "手机端写入失败" : "手机端读取失败");
    // A folder that holds the upload's name would never take the file:
    // nothing is written then. Only a folder lists without an error.
    if (up && !t_.done) {
        auto reply = link->rpc->ask(rpc::type::list, proto::text(1, t_.phone_path));
        if (reply && reply->type == rpc::type::list && proto::decode_listing(reply->payload).error.empty())
            return fail("手机上已有同名文件夹");
    }
    link_ = std::move(link);
    return {};
}

Result<Step> Mover::advance(std::chrono::steady_clock::time_point deadline, const Progress& each_chunk) {
    if (failed_) return fail(*failed_);
    if (finished_.load()) return Step{t_.done, t_.total, true};
    t_.status = "传输中";
    Result<bool> ended = [&]() -> Result<bool> {
        if (cancelled_.load()) return fail("已取消");
        if (!link_)
            if (auto opened = open(); !opened) return fail(opened.error());
        return t_.direction == "up" ? upload_step(deadline, each_chunk) : download_step(deadline, each_chunk);
    }();
    if (!ended) {
        failed_ = ended.error();
        const bool wrote = link_ && t_.direction == "up";
        link_.reset();
        // What an upload wrote so far goes; the phone keeps what it had.
        if (wrote) (void)files::run(serial_, fmt::format("rm -f -- {}", files::quote(phone_part_)));
        return fail(*failed_);
    }
    if (*ended) {
        link_.reset();
        finished_.store(true);
    }
    return Step{t_.done, t_.total, *ended};
}

Result<bool> Mover::upload_step(std::chrono::steady_clock::time_point deadline, const Progress& each_chunk) {
    Link& l = *link_;
    // The file grows under its ".part" name and takes its own once whole, so
    // an upload cut short never leaves half a file nor spoils an older one.
    const std::string& part = phone_part_;
    auto into_place = [&]() -> Result<bool> {
        if (!acked(l.rpc->ask(rpc::type::truncate, proto::text(1, part) + proto::varint(2, t_.done))) ||
            !acked(l.rpc->ask(rpc::type::rename, proto::text(1, part) + proto::text(2, t_.phone_path))))
            return fail("手机端写入失败");
        return true;
    };
    if (t_.total == 0) {
        // An empty file still has to exist on the phone, and empty.
        if (!acked(l.rpc->ask(rpc::type::create, proto::text(1, part)))) return fail("手机端写入失败");
        if (auto placed = into_place(); !placed) return placed;
        if (each_chunk) each_chunk(t_);
        return true;
    }
    for (;;) {
        // Each request is on its way once sent, so one buffer serves them all.
        while (l.more && l.pending.size() < IN_FLIGHT && l.next < t_.total) {
            l.buffer.resize(TRANSFER_CHUNK);
            auto got = read_at(l.file->fd, l.buffer, l.next);
            if (!got) return fail(got.error());
            if (*got == 0) {
                l.more = false;
                break;
            }
            l.buffer.resize(*got);
            if (!l.rpc->send(rpc::type::write_chunk, rpc::write_chunk_head(part, l.next, *got), l.buffer))
                return fail("手机端写入失败");
            l.next += *got;
            l.pending.push_back(l.next);
        }
        if (l.pending.empty()) break;
        if (cancelled_.load()) return fail("已取消");
        if (!acked(l.rpc->receive())) return fail("手机端写入失败");
        t_.done = std::max(t_.done, l.pending.front());
        l.pending.pop_front();
        if (each_chunk) each_chunk(t_);
        // The requests in flight stay on their way while the step reports.
        const bool rest = !l.pending.empty() || (l.more && l.next < t_.total);
        if (rest && std::chrono::steady_clock::now() >= deadline) return false;
    }
    if (t_.done < t_.total) return fail("本地文件变短了");
    // Writes land over whatever a leftover ".part" held: cut its tail.
    return into_place();
}

Result<bool> Mover::download_step(std::chrono::steady_clock::time_point deadline, const Progress& each_chunk) {
    Link& l = *link_;
    const fs::path& part = part_;
    while (!l.landed) {
        // Until the size is known every request is a guess; past the end the
        // phone answers with empty pieces, which are never waited for.
        while (l.pending.size() < IN_FLIGHT && (t_.total == 0 || l.next < t_.total)) {
            if (!l.rpc->send(rpc::type::read_chunk, rpc::read_chunk_request(t_.phone_path, l.next, uint32_t(TRANSFER_CHUNK))))
                return fail("手机端读取失败");
            l.pending.push_back(l.next);
            l.next += TRANSFER_CHUNK;
        }
        if (cancelled_.load()) return fail("已取消");
        if (!l.rpc->receive(l.reply) || l.reply.type != rpc::type::read_chunk) return fail("手机端读取失败");
        std::string_view data;
        auto chunk = proto::decode_chunk(l.reply.payload, data);
        if (!chunk.error.empty()) return fail(chunk.error);
        const uint64_t at = l.pending.front();
        l.pending.pop_front();
        if (!l.file) {
            // Opened at the first good reply, so the phone's reason comes first.
            std::error_code ec;
            fs::create_directories(t_.local_path.parent_path(), ec);
            l.file.emplace(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
            if (l.file->fd < 0) return fail("写不了本地文件");
        }
        if (auto w = write_at(l.file->fd, data, at); !w) return fail(w.error());
        t_.done = at + data.size();
        // A download faster than the disk would leave most of the file to
        // the final sync, and the bar would stand still for seconds: every
        // few megabytes the disk is set to write what came, while the
        // chunks go on coming; only the stretch before that one is waited
        // for, so at most two stretches are ever unwritten.
        if (t_.done >= l.synced + SYNC_EVERY) {
            if (::sync_file_range(l.file->fd, off_t(l.synced), off_t(t_.done - l.synced), SYNC_FILE_RANGE_WRITE) != 0 ||
                (l.synced > 0 && ::sync_file_range(l.file->fd, 0, off_t(l.synced), SYNC_FILE_RANGE_WAIT_BEFORE) != 0))
                return fail("写本地文件失败");
            l.synced = t_.done;
        }
        if (chunk.total != 0) t_.total = chunk.total;
        if (each_chunk) each_chunk(t_);
        if (chunk.eof || data.empty() || (t_.total != 0 && t_.done >= t_.total)) {
            // The last byte ends the step, so it shows before the final sync
            // and the rename, which the next step does.
            l.landed = true;
            return false;
        }
        if (data.size() < TRANSFER_CHUNK) {
            // A short piece before the end: the requests behind it asked at
            // the wrong offsets. Let them come back unused and go on from here.
            for (; !l.pending.empty(); l.pending.pop_front())
                if (!l.rpc->receive(l.reply)) return fail("手机端读取失败");
            l.next = t_.done;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
    }
    if (::fsync(l.file->fd) != 0 || ::ftruncate(l.file->fd, off_t(t_.done)) != 0) return fail("写本地文件失败");
    std::error_code ec;
    fs::rename(part, t_.local_path, ec);
    if (ec) return fail("写本地文件失败");
    return true;
}

// ---- whole transfers ----------------------------------------------------------

Result<void> run(const std::string& serial, Transfer& t, const Progress& progress, const std::atomic<bool>* cancel) {
    Result<Step> step = fail("");
    {
        Mover mover(serial, t);
        auto each = [&](const Transfer& x) {
            if (progress) progress(x);
            if (cancel && cancel->load()) mover.cancel();
        };
        if (cancel && cancel->load()) mover.cancel();
        do step = mover.advance(std::chrono::steady_clock::time_point::max(), each);
        while (step && !step->finished);
        t = mover.transfer();
    }
    if (!step) {
        t.status = "失败";
        record_transfer(failed_record(t, step.error()));
        return fail(step.error());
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
    if (!r.success()) std_streams::err() << fmt::format("[notify] {}: {}\n", text::escaped(title), text::escaped(body));
}

}  // namespace transfers
