#include "sandbox.hpp"

#include <dirent.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

namespace sim {

static std::string err(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// The phone's shell is an unprivileged user on a real phone: whatever runs
// in it (a stub tool, or a host program named by path) must not set the
// host's clock, reconfigure its network, mount, load modules or reboot it,
// even when the tests run as root. Dropped from every set, so no program
// started inside gets them back. Best effort: without the right to drop
// them nothing changes.
static void drop_host_powers() {
    static constexpr int POWERS[] = {CAP_SYS_TIME, CAP_NET_ADMIN, CAP_SYS_ADMIN, CAP_SYS_MODULE,
                                     CAP_SYS_BOOT, CAP_SYS_RAWIO, CAP_MKNOD,     CAP_WAKE_ALARM};
    for (int cap : POWERS) ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return;
    for (int cap : POWERS) {
        const uint32_t bit = 1u << (cap % 32);
        auto& d = data[cap / 32];
        d.effective &= ~bit;
        d.permitted &= ~bit;
        d.inheritable &= ~bit;
    }
    ::syscall(SYS_capset, &header, data);
}

static std::string bind(const std::string& from, const std::string& to, bool recursive) {
    unsigned long flags = MS_BIND | (recursive ? MS_REC : 0);
    if (::mount(from.c_str(), to.c_str(), nullptr, flags, nullptr) != 0) return err("bind", to);
    return {};
}

std::string enter_sandbox(const Phone& phone) {
    char cwd_buf[4096];
    std::string cwd = ::getcwd(cwd_buf, sizeof cwd_buf) ? cwd_buf : "/";

    if (::unshare(CLONE_NEWNS) != 0) return err("unshare", "mount namespace");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return err("private", "/");

    std::string root = (phone.dir / ".root").string();
    ::mkdir(root.c_str(), 0755);
    if (::mount("tmpfs", root.c_str(), "tmpfs", 0, "mode=755,size=64k") != 0) return err("tmpfs", root);

    // The phone's own folders hide whatever the host has under these names.
    static const std::set<std::string> phone_owned = {"sdcard", "storage", "data", "system"};
    DIR* d = ::opendir("/");
    if (!d) return err("opendir", "/");
    while (auto* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == ".." || phone_owned.count(name)) continue;
        std::string host = "/" + name, inside = root + "/" + name;
        struct stat st;
        if (::lstat(host.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            ssize_t n = ::readlink(host.c_str(), target, sizeof target - 1);
            if (n > 0) {
                target[n] = 0;
                if (::symlink(target, inside.c_str()) != 0) { /* best effort */ }
            }
        } else if (S_ISDIR(st.st_mode)) {
            ::mkdir(inside.c_str(), 0755);
            if (auto e2 = bind(host, inside, true); !e2.empty()) {
                ::closedir(d);
                return e2;
            }
        }
    }
    ::closedir(d);

    auto fsdir = phone.fs_dir().string();
    struct Mount {
        std::string from, to;
    };
    const Mount mounts[] = {
        {fsdir + "/sdcard", "/sdcard"},
        {fsdir + "/sdcard", "/storage/emulated/0"},
        {fsdir + "/data/local/tmp", "/data/local/tmp"},
        {fsdir + "/system/bin", "/system/bin"},
    };
    for (auto& m : mounts) {
        std::error_code ec;
        fs::create_directories(m.from, ec);
        fs::create_directories(root + m.to, ec);
        if (auto e2 = bind(m.from, root + m.to, false); !e2.empty()) return e2;
    }
    // /storage/self/primary is the other common alias of the shared storage.
    {
        std::error_code ec;
        fs::create_directories(root + "/storage/self", ec);
        ::symlink("/storage/emulated/0", (root + "/storage/self/primary").c_str());
    }
    // The skeleton itself is read-only, as a phone's root is.
    ::mount(nullptr, root.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_BIND, nullptr);

    if (::chdir(root.c_str()) != 0) return err("chdir", root);
    if (::chroot(".") != 0) return err("chroot", root);
    if (::chdir(cwd.c_str()) != 0 && ::chdir("/") != 0) return err("chdir", "/");
    drop_host_powers();
    return {};
}

void set_phone_env(const Phone& phone) {
    const char* path = std::getenv("PATH");
    std::string p = "/system/bin";
    if (path && *path) p += std::string(":") + path;
    ::setenv("PATH", p.c_str(), 1);
    ::setenv("VORN_SIM_PHONE", phone.dir.c_str(), 1);
    ::setenv("VORN_SIM_SERIAL", phone.serial.c_str(), 1);
    ::setenv("VORN_SIM_BIN", bin_dir().c_str(), 1);
    ::setenv("ANDROID_DATA", "/data", 1);
    ::setenv("ANDROID_ROOT", "/system", 1);
    ::setenv("EXTERNAL_STORAGE", "/sdcard", 1);
    ::setenv("TMPDIR", "/data/local/tmp", 1);
    ::setenv("HOME", "/", 1);
    ::setenv("USER", "shell", 1);
}

}  // namespace sim
