// The phone file words: pulling and pushing files, the shell commands that
// copy, move, rename, make folders, trash and restore, the storage use, and
// the mount: serving the phone storage as a FUSE file system on a folder and
// unmounting that folder again.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <pthread.h>
#include <stop_token>
#include <thread>

#include "link/adb.hpp"
#include "link/auth.hpp"
#include "cli/cli_internal.hpp"
#include "base/config.hpp"
#include "files/files.hpp"
#include "files/fusemount.hpp"
#include "base/helpers.hpp"
#include "session/rpc.hpp"

namespace cli {

namespace {

std::filesystem::path folder_operand(const Operands& ops) {
    const std::string* first = ops.at(1);
    return first && !first->empty() ? std::filesystem::path(*first) : files::mount_point();
}

// An interrupted mount unmounts its folder and then ends the serving run;
// dying at the signal would leave a dead mount that every later access
// fails on.
void unmount_on_signal(const std::filesystem::path& folder, std::stop_source serving) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Blocked here, so the FUSE threads started later inherit the mask too.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set, folder, serving]() mutable {
        int sig = 0;
        while (sigwait(&set, &sig) != 0) {
        }
        auto r = fusemount::unmount(folder);
        if (r) {
            // The kernel may still hold the connection for a copy of the
            // mount elsewhere: the serving threads are told to end.
            serving.request_stop();
            return;
        }
        // The folder is no longer (or not only) this mount: detached or
        // unmounted from outside while something still held a file, the
        // session would serve on unseen. A lazy unmount lets go of what is
        // left, and the run ends here.
        (void)fusemount::unmount(folder, true);
        err("{}", r.error());
        err("{} 已经不在挂载中：挂载结束", folder.string());
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(1);
    }).detach();
}

uint16_t rpc_port() { return static_cast<uint16_t>(config::get().net_control_port + 6); }

// Changes stay on the shared storage and /data/local/tmp.
void allowed_or_end(std::string_view path) {
    if (files::allowed(path)) return;
    err("只能改共享存储与 /data/local/tmp");
    end(1);
}

// Operands 1 and 2; fewer than two end with the usage line of the word.
std::pair<std::string, std::string> two_paths(std::string_view word, const Operands& ops) {
    if (!ops.at(2)) {
        err("用法：{} <源> <目标>", word);
        end(1);
    }
    return {*ops.at(1), *ops.at(2)};
}

void run_or_end(const std::string& serial, const std::string& command, std::string_view failed) {
    auto ran = files::run(serial, command);
    if (!ran) {
        err("{}{}", failed, ran.error());
        end(1);
    }
}

void get(const std::string& serial, const Operands& ops) {
    if (!ops.at(1)) {
        err("用法：--files-get <手机上的路径>");
        end(1);
    }
    auto saved = files::download(serial, *ops.at(1));
    if (!saved) {
        err("下载失败：{}（{}）", *ops.at(1), saved.error());
        end(1);
    }
    out("{}", saved->string());
}

// The local file's name as the phone will see it: empty when the path names
// no file or the name is not UTF-8.
std::string local_name(const std::filesystem::path& local) {
    std::string name = local.filename().string();
    if (name == "." || name == ".." || !is_utf8(name)) return {};
    return name;
}

// The whole file when it fits in one service record; none otherwise, and
// then the push does the work without holding the file in memory.
std::optional<std::string> whole_file(const std::filesystem::path& local, size_t room) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(local, ec)) return std::nullopt;
    const auto size = std::filesystem::file_size(local, ec);
    if (ec || size > room) return std::nullopt;
    std::ifstream in(local, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A read that broke off must not reach the phone as the whole file.
    if (in.bad() || bytes.size() != size) return std::nullopt;
    return bytes;
}

void put(const std::string& serial, const Operands& ops) {
    if (!ops.at(2)) {
        err("用法：--files-put <本机路径> <手机目录>");
        end(1);
    }
    const std::filesystem::path local(*ops.at(1));
    const std::string& folder = *ops.at(2);
    // The push refuses other folders; the service must not reach them either.
    allowed_or_end(folder);
    const std::string target = files::join(folder, local_name(local));
    constexpr size_t RECORD_OVERHEAD = 64;
    const size_t taken = target.size() + RECORD_OVERHEAD;
    const size_t room = rpc::MAX_RECORD > taken ? rpc::MAX_RECORD - taken : 0;
    bool sent = false;
    if (auto bytes = whole_file(local, room)) {
        const std::string host = adb::service_host(serial);
        if (!host.empty()) sent = rpc::write_file(host, rpc_port(), auth::for_phone(serial).value_or(""), target, *bytes);
    }
    // The operand names a folder: the file goes into it, as the service
    // writes it, and never over a file of the folder's name.
    if (!sent) {
        auto pushed = files::upload(serial, local, folder.ends_with('/') ? folder : folder + "/");
        if (!pushed) {
            err("{}", pushed.error());
            end(1);
        }
    }
    out("已上传到 {}", folder);
}

void copy_or_move(std::string_view word, const std::string& serial, const Operands& ops) {
    auto [from, to] = two_paths(word, ops);
    allowed_or_end(from);
    allowed_or_end(to);
    run_or_end(serial, word == "--files-cp" ? files::copy_command(from, to) : files::rename_command(from, to), "失败：");
    out("{} → {}", from, to);
}

void rename_or_restore(std::string_view word, const std::string& serial, const Operands& ops) {
    auto [from, to] = two_paths(word, ops);
    allowed_or_end(to);
    if (word == "--files-rename") {
        const std::string host = adb::service_host(serial);
        if (!host.empty() && rpc::rename(host, rpc_port(), auth::for_phone(serial).value_or(""), from, to)) {
            out("{} → {}", from, to);
            return;
        }
    }
    run_or_end(serial, word == "--files-rename" ? files::rename_command(from, to) : files::restore_command(from, to),
               "失败：");
    out("{} → {}", from, to);
}

void make_folder(const std::string& serial, const Operands& ops) {
    if (!ops.at(1)) {
        err("用法：--files-mkdir <手机上的目录>");
        end(1);
    }
    const std::string& folder = *ops.at(1);
    allowed_or_end(folder);
    run_or_end(serial, files::mkdir_command(folder), "创建失败：");
    out("已创建 {}", folder);
}

void trash(const std::string& serial, const Operands& ops) {
    if (!ops.at(1)) {
        err("用法：--files-rm <路径>（删到回收站）");
        end(1);
    }
    allowed_or_end(*ops.at(1));
    auto [command, trashed] = files::trash_command(*ops.at(1), stamp());
    run_or_end(serial, command, "失败：");
    out("已移入回收站：{}", trashed);
}

void storage(const std::string& serial) {
    auto use = files::storage(serial);
    // A total of 0 is no reading either, and has no share to print.
    if (!use || use->second == 0) {
        out("读不到存储用量");
        end(1);
    }
    out("已用 {} / 共 {}（{:.0f}%）", files::human_size(use->first), files::human_size(use->second),
        static_cast<double>(use->first) / static_cast<double>(use->second) * 100.0);
}

void mount(const std::string& serial, const Operands& ops) {
    const std::filesystem::path folder = folder_operand(ops);
    const std::string host = adb::service_host(serial);
    if (host.empty()) {
        err("读不到手机的 Wi-Fi 地址：先把无线调试连上");
        end(1);
    }
    const auto port = rpc_port();
    const std::string token = auth::for_phone(serial).value_or("");
    // Without a service that answers, every file would be an I/O error:
    // never mount (nor say "mounted") before the phone can serve it.
    if (!rpc::list(host, port, token, "/sdcard")) {
        err("挂载失败：{}", rpc_failure_text(host, port));
        end(1);
    }
    std::stop_source serving;
    unmount_on_signal(folder, serving);
    auto served = fusemount::mount(folder, host, port, token, serving.get_token());
    if (!served) {
        err("挂载失败：{}", served.error());
        end(1);
    }
}

void umount(const Operands& ops) {
    const std::filesystem::path folder = folder_operand(ops);
    if (!fusemount::unmount(folder)) {
        err("卸载失败：{} 可能没挂载过", folder.string());
        end(1);
    }
    out("已卸载 {}", folder.string());
}

}  // namespace

bool run_files_command(std::string_view word, const std::string& serial, const Operands& ops) {
    if (word == "--umount") umount(ops);
    // Every other word needs the phone.
    else if (serial.empty()) return false;
    else if (word == "--mount") mount(serial, ops);
    else if (word == "--files-get") get(serial, ops);
    else if (word == "--files-put") put(serial, ops);
    else if (word == "--files-cp" || word == "--files-mv") copy_or_move(word, serial, ops);
    else if (word == "--files-rename" || word == "--files-restore") rename_or_restore(word, serial, ops);
    else if (word == "--files-mkdir") make_folder(serial, ops);
    else if (word == "--files-rm") trash(serial, ops);
    else if (word == "--storage") storage(serial);
    else return false;
    return true;
}

}  // namespace cli
