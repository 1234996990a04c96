#include "server_link.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace sim {

fs::path server_socket(const fs::path& home) { return home / "adb-server.sock"; }
fs::path server_pid_file(const fs::path& home) { return home / "adb-server.pid"; }

static int connect_unix(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    auto p = path.string();
    if (p.size() >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return fd;
}

std::optional<ServerReply> server_request(const fs::path& home, const std::vector<std::string>& words) {
    int fd = connect_unix(server_socket(home));
    if (fd < 0) return std::nullopt;
    std::string line;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i) line += '\t';
        line += escape_field(words[i]);
    }
    line += '\n';
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) {
        ::close(fd);
        return std::nullopt;
    }
    std::string reply;
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        reply.append(buf, size_t(n));
    }
    ::close(fd);
    auto nl = reply.find('\n');
    if (nl == std::string::npos) return std::nullopt;
    return ServerReply{reply.substr(0, nl) == "OK", reply.substr(nl + 1)};
}

bool ensure_server(const fs::path& home, bool* started) {
    if (started) *started = false;
    if (server_request(home, {"ping"})) return true;
    // One starter at a time; the others find the fresh server after the lock.
    int lock = ::open((home / "adb-server.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0) return false;
    ::flock(lock, LOCK_EX);
    bool ok = server_request(home, {"ping"}).has_value();
    if (!ok) {
        auto exe = bin_dir() / "vorn-sim-adb-server";
        pid_t pid = ::fork();
        if (pid == 0) {
            ::setsid();
            // The daemon forks once more so it is not our child to reap.
            if (::fork() != 0) ::_exit(0);
            int devnull = ::open("/dev/null", O_RDWR);
            int log = ::open((home / "adb-server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2(devnull, 0);
            ::dup2(log >= 0 ? log : devnull, 1);
            ::dup2(log >= 0 ? log : devnull, 2);
            ::execl(exe.c_str(), "vorn-sim-adb-server", home.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid > 0) ::waitpid(pid, nullptr, 0);
        for (int i = 0; i < 500 && !ok; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ok = server_request(home, {"ping"}).has_value();
        }
        if (ok && started) *started = true;
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return ok;
}

void stop_server(const fs::path& home) {
    server_request(home, {"kill"});
    int pid = std::atoi(read_text(server_pid_file(home), "0").c_str());
    if (pid <= 0) return;
    for (int i = 0; i < 200 && pid_alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Only our own server: the pid may have been reused since.
    auto cmd = read_file("/proc/" + std::to_string(pid) + "/cmdline").value_or("");
    if (pid_alive(pid) && cmd.find("vorn-sim-adb-server") != std::string::npos) ::kill(pid, SIGKILL);
    std::error_code ec;
    fs::remove(server_pid_file(home), ec);
}

}  // namespace sim
