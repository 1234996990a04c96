// The phone storage mount: serving it as a FUSE file system on a folder, and
// unmounting that folder again.

#include <csignal>
#include <pthread.h>
#include <thread>

#include "link/adb.hpp"
#include "link/auth.hpp"
#include "cli/cli_internal.hpp"
#include "base/config.hpp"
#include "files/files.hpp"
#include "files/fusemount.hpp"
#include "session/rpc.hpp"

namespace cli {

namespace {

std::filesystem::path folder_operand(const Operands& ops) {
    const std::string* first = ops.at(1);
    return first && !first->empty() ? std::filesystem::path(*first) : files::mount_point();
}

// An interrupted mount unmounts its folder, which ends the FUSE loop; dying
// at the signal would leave a dead mount that every later access fails on.
void unmount_on_signal(const std::filesystem::path& folder) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Blocked here, so the FUSE threads started later inherit the mask too.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set, folder] {
        for (;;) {
            int sig = 0;
            if (sigwait(&set, &sig) != 0) continue;
            auto r = fusemount::unmount(folder);
            if (r) return;
            err("{}", r.error());
        }
    }).detach();
}

void mount(const std::string& serial, const Operands& ops) {
    const std::filesystem::path folder = folder_operand(ops);
    const std::string host = adb::service_host(serial);
    if (host.empty()) {
        err("读不到手机的 Wi-Fi 地址：先把无线调试连上");
        end(1);
    }
    const auto port = static_cast<uint16_t>(config::get().net_control_port + 6);
    const std::string token = auth::current().value_or("");
    // Without a service that answers, every file would be an I/O error:
    // never mount (nor say "mounted") before the phone can serve it.
    if (!rpc::list(host, port, token, "/sdcard")) {
        err("挂载失败：{}", rpc_failure_text(host, port));
        end(1);
    }
    unmount_on_signal(folder);
    auto served = fusemount::mount(folder, host, port, token);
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
    else if (word == "--mount" && !serial.empty()) mount(serial, ops);
    else return false;
    return true;
}

}  // namespace cli
