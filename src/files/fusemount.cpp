#define FUSE_USE_VERSION 312
#include "files/fusemount.hpp"

#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stop_token>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/helpers.hpp"
#include "base/std_streams.hpp"
#include "base/proc.hpp"
#include "session/rpc.hpp"
#include "base/text.hpp"

namespace fusemount {

namespace fs = std::filesystem;

namespace {

constexpr double VALID = 2.0;
constexpr const char* ROOTS[][2] = {
    {"sdcard", "/sdcard"}, {"storage", "/storage/emulated/0"}, {"tmp", "/data/local/tmp"}};

bool is_root_folder(std::string_view path) {
    for (const auto& r : ROOTS)
        if (path.size() == std::string_view(r[0]).size() + 1 && path[0] == '/' && path.substr(1) == r[0]) return true;
    return false;
}

struct stat folder_attr(uint64_t ino, uint32_t uid, uint32_t gid) {
    struct stat st{};
    st.st_ino = ino;
    st.st_mode = S_IFDIR | 0755;
    st.st_nlink = 2;
    st.st_uid = uid;
    st.st_gid = gid;
    st.st_blksize = 4096;
    st.st_atime = st.st_mtime = st.st_ctime = ::time(nullptr);
    return st;
}

}  // namespace

std::pair<std::string, std::string> split_path(std::string_view path) {
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return {"/", std::string(path)};
    if (slash == 0) return {"/", std::string(path.substr(1))};
    return {std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

std::string to_phone(std::string_view path) {
    for (const auto& r : ROOTS) {
        const std::string top = std::string("/") + r[0];
        if (path == top) return r[1];
        if (path.size() > top.size() && path.substr(0, top.size()) == top && path[top.size()] == '/')
            return std::string(r[1]) + std::string(path.substr(top.size()));
    }
    return std::string(path);
}

std::string child_path(std::string_view parent, std::string_view name) {
    if (parent == "/") return fmt::format("/{}", name);
    return fmt::format("{}/{}", parent, name);
}

void Inodes::insert(const std::string& path, uint64_t ino) {
    by_path[path] = ino;
    by_ino[ino] = path;
}

uint64_t Inodes::ino_for(const std::string& path) {
    if (auto it = by_path.find(path); it != by_path.end()) return it->second;
    const uint64_t ino = next++;
    insert(path, ino);
    return ino;
}

namespace {

// The path itself and every path below it, in the ordered table.
template <class Each>
void under(std::map<std::string, uint64_t>& by_path, const std::string& path, Each&& each) {
    std::vector<std::pair<std::string, uint64_t>> found;
    if (auto it = by_path.find(path); it != by_path.end()) found.emplace_back(*it);
    const std::string below = path == "/" ? path : path + "/";
    for (auto it = by_path.lower_bound(below); it != by_path.end() && it->first.starts_with(below); ++it)
        found.emplace_back(*it);
    for (auto& [p, ino] : found) each(p, ino);
}

}  // namespace

void Inodes::drop(const std::string& path) {
    under(by_path, path, [&](const std::string& p, uint64_t ino) {
        by_path.erase(p);
        if (auto it = by_ino.find(ino); it != by_ino.end() && it->second == p) by_ino.erase(it);
    });
}

void Inodes::move(const std::string& from, const std::string& to) {
    if (from == to) return;
    drop(to);
    under(by_path, from, [&](const std::string& p, uint64_t ino) {
        by_path.erase(p);
        insert(to + p.substr(from.size()), ino);
    });
}

struct stat entry_attr(const proto::DirEntry& entry, uint64_t ino, uint32_t uid, uint32_t gid) {
    struct stat st{};
    st.st_ino = ino;
    st.st_mode = entry.is_dir ? (S_IFDIR | 0755) : (S_IFREG | 0644);
    st.st_nlink = entry.is_dir ? 2 : 1;
    st.st_size = off_t(entry.size);
    st.st_blocks = blkcnt_t((entry.size + 511) / 512);
    st.st_uid = uid;
    st.st_gid = gid;
    st.st_blksize = 4096;
    const time_t t = entry.modified == 0 ? 1 : time_t(entry.modified);
    st.st_atime = st.st_mtime = st.st_ctime = t;
    return st;
}

struct statvfs stats_of(const std::optional<proto::Listing>& sdcard) {
    struct statvfs s{};
    s.f_bsize = 4096;
    s.f_frsize = 4096;
    s.f_namemax = 255;
    if (sdcard && sdcard->total > 0) {
        const uint64_t blocks = sdcard->total / 4096, used = sdcard->used / 4096;
        s.f_blocks = blocks;
        s.f_bfree = s.f_bavail = used < blocks ? blocks - used : 0;
    }
    return s;
}

PhoneFs::PhoneFs(std::string host_, uint16_t port_, std::string token_)
    : host(std::move(host_)), token(std::move(token_)), port(port_), uid(::geteuid()), gid(::getegid()) {
    inodes_.insert("/", FUSE_ROOT_ID);
}

std::optional<proto::Listing> PhoneFs::listing(const std::string& path) {
    {
        std::lock_guard lock(listings_mutex_);
        if (auto it = listings_.find(path); it != listings_.end()) {
            auto age = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                        it->second.fetched);
            if (age.count() <= 1) return it->second.listing;
        }
    }
    auto reply = rpc::list(host, port, token, to_phone(path));
    if (!reply || !reply->error.empty()) return std::nullopt;
    std::lock_guard lock(listings_mutex_);
    listings_[path] = CachedListing{*reply, std::chrono::steady_clock::now()};
    return reply;
}

void PhoneFs::forget_listing(const std::string& path) {
    const auto parent = split_path(path).first;
    std::lock_guard lock(listings_mutex_);
    listings_.erase(path);
    listings_.erase(parent);
}

std::optional<struct stat> PhoneFs::attr_of(const std::string& path, uint64_t ino) {
    if (path == "/" || is_root_folder(path)) return folder_attr(ino, uid, gid);
    const auto [parent, name] = split_path(path);
    if (parent == "/") return std::nullopt;
    auto list = listing(parent);
    if (!list) return std::nullopt;
    for (const auto& e : list->entries) {
        auto slash = e.name.rfind('/');
        if ((slash == std::string::npos ? e.name : e.name.substr(slash + 1)) == name)
            return entry_attr(e, ino, uid, gid);
    }
    return std::nullopt;
}

std::optional<std::string> PhoneFs::path_of(uint64_t ino) {
    std::lock_guard lock(inodes_mutex_);
    if (auto it = inodes_.by_ino.find(ino); it != inodes_.by_ino.end()) return it->second;
    return std::nullopt;
}

uint64_t PhoneFs::ino_for(const std::string& path) {
    std::lock_guard lock(inodes_mutex_);
    return inodes_.ino_for(path);
}

void PhoneFs::moved(const std::string& from, const std::string& to) {
    std::lock_guard lock(inodes_mutex_);
    inodes_.move(from, to);
}

void PhoneFs::removed(const std::string& path) {
    std::lock_guard lock(inodes_mutex_);
    inodes_.drop(path);
}

// ---- the callbacks ------------------------------------------------------------

namespace {

PhoneFs& fs_of(fuse_req_t req) { return *static_cast<PhoneFs*>(fuse_req_userdata(req)); }

std::string kernel_name(const char* name) { return std::string(name); }

// Names the phone cannot take are refused as such, not left to fail there
// as an I/O error: longer than its file systems allow, or not UTF-8 (which
// its storage cannot hold, and a stand-in character would make two such
// names one). 0 for a name that may go.
constexpr size_t NAME_MAX_BYTES = 255;
int refused(const char* name) {
    if (std::strlen(name) > NAME_MAX_BYTES) return ENAMETOOLONG;
    if (!is_utf8(name)) return EILSEQ;
    return 0;
}

// The child path of a parent inode and a name; none for an unknown parent.
std::optional<std::string> child_of(PhoneFs& pfs, fuse_ino_t parent, const char* name) {
    auto p = pfs.path_of(parent);
    if (!p) return std::nullopt;
    return child_path(*p, kernel_name(name));
}

bool reply_entry_for(fuse_req_t req, PhoneFs& pfs, const std::string& path) {
    const uint64_t ino = pfs.ino_for(path);
    auto attr = pfs.attr_of(path, ino);
    if (!attr) return false;
    fuse_entry_param e{};
    e.ino = ino;
    e.generation = 0;
    e.attr = *attr;
    e.attr_timeout = VALID;
    e.entry_timeout = VALID;
    fuse_reply_entry(req, &e);
    return true;
}

void on_lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    if (int e = refused(name)) return void(fuse_reply_err(req, e));
    auto& pfs = fs_of(req);
    auto pp = pfs.path_of(parent);
    if (!pp) return void(fuse_reply_err(req, ENOENT));
    const std::string n = kernel_name(name), path = child_path(*pp, n);
    if (*pp == "/") {
        if (!is_root_folder(path)) return void(fuse_reply_err(req, ENOENT));
    } else {
        auto list = pfs.listing(*pp);
        bool found = false;
        if (list)
            for (const auto& e : list->entries) found = found || e.name.substr(e.name.rfind('/') + 1) == n;
        if (!found) return void(fuse_reply_err(req, ENOENT));
    }
    if (!reply_entry_for(req, pfs, path)) fuse_reply_err(req, ENOENT);
}

void on_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
    auto& pfs = fs_of(req);
    auto path = pfs.path_of(ino);
    auto attr = path ? pfs.attr_of(*path, ino) : std::nullopt;
    if (!attr) return void(fuse_reply_err(req, ENOENT));
    fuse_reply_attr(req, &*attr, VALID);
}

void on_readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info*) {
    auto& pfs = fs_of(req);
    auto path = pfs.path_of(ino);
    if (!path) return void(fuse_reply_err(req, ENOENT));
    struct Item {
        std::string name;
        uint64_t ino;
        bool dir;
    };
    std::vector<Item> items = {{".", ino, true}, {"..", ino, true}};
    if (*path == "/") {
        for (const auto& r : ROOTS) items.push_back({r[0], pfs.ino_for(child_path("/", r[0])), true});
    } else {
        auto list = pfs.listing(*path);
        if (!list) return void(fuse_reply_err(req, EIO));
        for (const auto& e : list->entries) {
            std::string n = e.name.substr(e.name.rfind('/') + 1);
            const uint64_t child = pfs.ino_for(child_path(*path, n));
            items.push_back({std::move(n), child, e.is_dir});
        }
    }
    std::string buffer(size, '\0');
    size_t used = 0;
    for (size_t i = size_t(std::max<off_t>(off, 0)); i < items.size(); ++i) {
        struct stat st{};
        st.st_ino = items[i].ino;
        st.st_mode = items[i].dir ? S_IFDIR : S_IFREG;
        size_t need = fuse_add_direntry(req, buffer.data() + used, size - used, items[i].name.c_str(), &st,
                                        off_t(i + 1));
        if (need > size - used) break;
        used += need;
    }
    fuse_reply_buf(req, buffer.data(), used);
}

void on_open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    auto& pfs = fs_of(req);
    auto path = pfs.path_of(ino);
    if (!path) return void(fuse_reply_err(req, ENOENT));
    if (fi->flags & O_TRUNC) {
        if (!rpc::truncate(pfs.host, pfs.port, pfs.token, to_phone(*path), 0)) return void(fuse_reply_err(req, EIO));
        pfs.forget_listing(*path);
    }
    fi->fh = 0;
    fuse_reply_open(req, fi);
}

void on_read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info*) {
    auto& pfs = fs_of(req);
    auto path = pfs.path_of(ino);
    if (!path) return void(fuse_reply_err(req, ENOENT));
    auto chunk = rpc::read_chunk(pfs.host, pfs.port, pfs.token, to_phone(*path), uint64_t(off), uint32_t(size));
    if (!chunk || !chunk->error.empty()) return void(fuse_reply_err(req, EIO));
    fuse_reply_buf(req, chunk->data.data(), std::min(size, chunk->data.size()));
}

void on_write(fuse_req_t req, fuse_ino_t ino, const char* buf, size_t size, off_t off, fuse_file_info*) {
    auto& pfs = fs_of(req);
    auto path = pfs.path_of(ino);
    if (!path) return void(fuse_reply_err(req, ENOENT));
    if (!rpc::write_chunk(pfs.host, pfs.port, pfs.token, to_phone(*path), uint64_t(off), std::string_view(buf, size)))
        return void(fuse_reply_err(req, EIO));
    pfs.forget_listing(*path);
    fuse_reply_write(req, size);
}

// Creates a file or folder and answers with its entry.
template <class Make, class Reply>
void make(fuse_req_t req, fuse_ino_t parent, const char* name, Make&& made, Reply&& reply) {
    if (int e = refused(name)) return void(fuse_reply_err(req, e));
    auto& pfs = fs_of(req);
    auto path = child_of(pfs, parent, name);
    if (!path) return void(fuse_reply_err(req, ENOENT));
    if (!made(pfs, to_phone(*path))) return void(fuse_reply_err(req, EIO));
    pfs.forget_listing(split_path(*path).first);
    const uint64_t ino = pfs.ino_for(*path);
    auto attr = pfs.attr_of(*path, ino);
    if (!attr) return void(fuse_reply_err(req, ENOENT));
    fuse_entry_param e{};
    e.ino = ino;
    e.attr = *attr;
    e.attr_timeout = VALID;
    e.entry_timeout = VALID;
    reply(e);
}

void on_create(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t, fuse_file_info* fi) {
    make(
        req, parent, name,
        [](PhoneFs& p, const std::string& phone) { return rpc::create(p.host, p.port, p.token, phone); },
        [&](const fuse_entry_param& e) {
            fi->fh = 0;
            fuse_reply_create(req, &e, fi);
        });
}

void on_mkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t) {
    make(
        req, parent, name,
        [](PhoneFs& p, const std::string& phone) { return rpc::mkdir(p.host, p.port, p.token, phone); },
        [&](const fuse_entry_param& e) { fuse_reply_entry(req, &e); });
}

void on_rename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newparent, const char* newname,
               unsigned int) {
    if (int e = refused(name); e != 0 || (e = refused(newname)) != 0) return void(fuse_reply_err(req, e));
    auto& pfs = fs_of(req);
    auto from = child_of(pfs, parent, name), to = child_of(pfs, newparent, newname);
    if (!from || !to) return void(fuse_reply_err(req, ENOENT));
    if (!rpc::rename(pfs.host, pfs.port, pfs.token, to_phone(*from), to_phone(*to)))
        return void(fuse_reply_err(req, EIO));
    // The kernel now knows the moved inode by its new name: so must we, or
    // the new name would read the old path until its entry expired.
    pfs.moved(*from, *to);
    pfs.forget_listing(split_path(*from).first);
    pfs.forget_listing(split_path(*to).first);
    fuse_reply_err(req, 0);
}

// Unlink and rmdir: into the phone trash, never erased.
void on_remove(fuse_req_t req, fuse_ino_t parent, const char* name) {
    if (int e = refused(name)) return void(fuse_reply_err(req, e));
    auto& pfs = fs_of(req);
    auto path = child_of(pfs, parent, name);
    if (!path) return void(fuse_reply_err(req, ENOENT));
    if (!rpc::trash(pfs.host, pfs.port, pfs.token, to_phone(*path))) return void(fuse_reply_err(req, EIO));
    pfs.removed(*path);
    pfs.forget_listing(split_path(*path).first);
    fuse_reply_err(req, 0);
}

void on_setattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int to_set, fuse_file_info*) {
    auto& pfs = fs_of(req);
    auto path = pfs.path_of(ino);
    if (!path) return void(fuse_reply_err(req, ENOENT));
    if (to_set & FUSE_SET_ATTR_SIZE) {
        if (!rpc::truncate(pfs.host, pfs.port, pfs.token, to_phone(*path), uint64_t(attr->st_size)))
            return void(fuse_reply_err(req, EIO));
        pfs.forget_listing(*path);
    }
    auto now = pfs.attr_of(*path, ino);
    if (!now) return void(fuse_reply_err(req, ENOENT));
    fuse_reply_attr(req, &*now, VALID);
}

void on_statfs(fuse_req_t req, fuse_ino_t) {
    auto s = stats_of(fs_of(req).listing("/sdcard"));
    fuse_reply_statfs(req, &s);
}

const fuse_lowlevel_ops OPS = [] {
    fuse_lowlevel_ops ops{};
    ops.lookup = on_lookup;
    ops.getattr = on_getattr;
    ops.setattr = on_setattr;
    ops.readdir = on_readdir;
    ops.open = on_open;
    ops.read = on_read;
    ops.write = on_write;
    ops.create = on_create;
    ops.mkdir = on_mkdir;
    ops.rename = on_rename;
    ops.unlink = on_remove;
    ops.rmdir = on_remove;
    ops.statfs = on_statfs;
    return ops;
}();

}  // namespace

namespace {

// Wakes every thread polling it, for good: nobody reads it back.
void raise_flag(int flag) {
    const uint64_t one = 1;
    while (::write(flag, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// One of the threads serving the kernel's requests, until the connection
// ends or `stop` is raised. The device is read without blocking, after a
// poll that also watches `stop`: unmounting the folder here does not end the
// kernel's connection while another mount namespace (a sandbox, a container
// started meanwhile) holds a copy of the mount, and a thread blocked in
// reading would wait for that copy to go.
int serve(fuse_session* se, int stop) {
    pollfd watched[2] = {{fuse_session_fd(se), POLLIN, 0}, {stop, POLLIN, 0}};
    fuse_buf buf{};
    int error = 0;
    while (!fuse_session_exited(se)) {
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            error = -errno;
            break;
        }
        if (watched[1].revents != 0) break;
        // Several threads see one request; those that lose the race read nothing.
        const int got = fuse_session_receive_buf(se, &buf);
        if (got == -EAGAIN || got == -EINTR) continue;
        if (got <= 0) {
            // 0: the connection ended (the kernel let go of the mount).
            error = got;
            break;
        }
        fuse_session_process_buf(se, &buf);
    }
    std::free(buf.mem);
    // One thread's end is every thread's.
    raise_flag(stop);
    return error;
}

}  // namespace

Result<void> run(const std::string& host, uint16_t port, const std::string& token, const fs::path& folder,
                 std::stop_token stop) {
    std::error_code ec;
    // A folder made here is the user's alone; it stays when unmounted.
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(fmt::format("建不了目录 {}：{}", folder.string(), std::strerror(errno)));
    if (!fs::is_directory(folder, ec)) return fail(fmt::format("建不了目录 {}：不是目录", folder.string()));

    PhoneFs pfs(host, port, token);
    const char* argv[] = {"vorn-client", "-o", "fsname=android-vorn,subtype=phone,default_permissions"};
    fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
    fuse_session* se = fuse_session_new(&args, &OPS, sizeof OPS, &pfs);
    fuse_opt_free_args(&args);
    if (!se) return fail("建不了 FUSE 会话");
    const int ended = ::eventfd(0, EFD_CLOEXEC);
    if (ended < 0) {
        fuse_session_destroy(se);
        return fail(fmt::format("挂载不了 {}：{}", folder.string(), std::strerror(errno)));
    }
    if (fuse_session_mount(se, folder.c_str()) != 0) {
        ::close(ended);
        fuse_session_destroy(se);
        return fail(fmt::format("挂载不了 {}", folder.string()));
    }
    const int device = fuse_session_fd(se);
    (void)::fcntl(device, F_SETFL, ::fcntl(device, F_GETFL) | O_NONBLOCK);
    std_streams::err() << fmt::format("手机已挂载到 {}（可读写，卸载用 --umount）\n", text::escaped(folder.string()));

    constexpr int WORKERS = 4;
    std::vector<int> errors(WORKERS, 0);
    {
        std::stop_callback on_stop(stop, [ended] { raise_flag(ended); });
        std::vector<std::jthread> workers;
        for (int i = 0; i < WORKERS; ++i) workers.emplace_back([&, i] { errors[i] = serve(se, ended); });
    }
    ::close(ended);
    // Closes the device too: a copy of the mount left in another namespace
    // then fails at once instead of waiting on a server that is gone.
    fuse_session_unmount(se);
    fuse_session_destroy(se);
    for (int e : errors)
        if (e < 0) return fail(fmt::format("挂载中断：{}", std::strerror(-e)));
    return {};
}

Result<void> mount(const fs::path& folder, const std::string& host, uint16_t port, const std::string& token,
                   std::stop_token stop) {
    return run(host, port, token, folder, std::move(stop));
}

Result<void> unmount(const fs::path& folder, bool lazy) {
    const std::string flags = lazy ? "-uz" : "-u";
    auto r = proc::run({"fusermount3", flags, folder.string()}, {.timeout = std::chrono::seconds(10)});
    if (!r.started) r = proc::run({"fusermount", flags, folder.string()}, {.timeout = std::chrono::seconds(10)});
    if (!r.started) return fail("找不到 fusermount3");
    if (!r.success())
        return fail(fmt::format("卸载失败：{}", std::string(text::trim(r.err.empty() ? r.out : r.err))));
    return {};
}

}  // namespace fusemount
