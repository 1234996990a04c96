#pragma once
// The phone's storage as a FUSE file system: three root folders ("sdcard",
// "storage", "tmp") standing for phone locations, every request turned into
// one request of the phone-side service. Deleting moves into the phone trash.

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "session/proto.hpp"
#include "base/result.hpp"

namespace fusemount {

// (parent, name) at the last "/"; "/" is the parent of top-level paths.
std::pair<std::string, std::string> split_path(std::string_view path);
// The phone path of a mount path: "/sdcard/x" → "/sdcard/x", "/storage/x" →
// "/storage/emulated/0/x", "/tmp/x" → "/data/local/tmp/x"; others unchanged.
std::string to_phone(std::string_view path);
// "/{}" under "/", else "{}/{}".
std::string child_path(std::string_view parent, std::string_view name);

// Inode numbers: given on first sight, never removed or reused.
struct Inodes {
    std::map<std::string, uint64_t> by_path;
    std::map<uint64_t, std::string> by_ino;
    uint64_t next = 2;

    void insert(const std::string& path, uint64_t ino);
    uint64_t ino_for(const std::string& path);
    // After a rename the kernel keeps each moved inode under its new name:
    // the numbers of the path and everything below it follow it to the new
    // path, and whatever the new path held before is forgotten.
    void move(const std::string& from, const std::string& to);
    // After an unlink or rmdir: the path and everything below it are
    // forgotten, so a new file of that name gets a number of its own.
    void drop(const std::string& path);
};

struct CachedListing {
    proto::Listing listing;
    std::chrono::steady_clock::time_point fetched;
};

// The attributes of a listed entry (permission bits, blocks, times).
struct stat entry_attr(const proto::DirEntry& entry, uint64_t ino, uint32_t uid, uint32_t gid);
// The file-system statistics from the "/sdcard" listing, when it came.
struct statvfs stats_of(const std::optional<proto::Listing>& sdcard);

class PhoneFs {
public:
    PhoneFs(std::string host, uint16_t port, std::string token);

    // The folder's listing, cached for just under 2 seconds.
    std::optional<proto::Listing> listing(const std::string& path);
    // Drops the cached listings of the path and of its parent.
    void forget_listing(const std::string& path);
    std::optional<struct stat> attr_of(const std::string& path, uint64_t ino);

    std::optional<std::string> path_of(uint64_t ino);
    uint64_t ino_for(const std::string& path);
    void moved(const std::string& from, const std::string& to);
    void removed(const std::string& path);

    const std::string host;
    const std::string token;
    const uint16_t port;
    const uint32_t uid;
    const uint32_t gid;

private:
    std::mutex inodes_mutex_;
    Inodes inodes_;
    std::mutex listings_mutex_;
    std::map<std::string, CachedListing> listings_;
};

// Mounts the phone's storage on the folder (created when missing) and serves
// it until the kernel lets go of the mount (the folder unmounted from
// outside) or `stop` is requested (once the folder was unmounted by this
// process); blocks all that time. A stop wakes every serving thread, also
// while another mount namespace still holds a copy of the mount, which then
// fails from that moment on.
Result<void> run(const std::string& host, uint16_t port, const std::string& token,
                 const std::filesystem::path& folder, std::stop_token stop = {});
// The same, for the mount command.
Result<void> mount(const std::filesystem::path& folder, const std::string& host, uint16_t port,
                   const std::string& token, std::stop_token stop = {});
// "fusermount3 -u", or "fusermount -u" when the first cannot be started;
// `lazy` adds "-z" (detached now, let go once no file is held).
Result<void> unmount(const std::filesystem::path& folder, bool lazy = false);

}  // namespace fusemount
