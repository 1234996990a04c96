#pragma once
// A stranger on this computer: a connection to a loopback listener from a
// chosen source address, and (when the tests run as root) from a process of
// another user. The connection is made in a child process that does nothing
// but system calls, so the test process's threads are never in its way.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace stranger {

// Whether the tests can act as a second user: they run as root.
inline bool can_be_another_user() { return ::geteuid() == 0; }

struct Visit {
    const char* from = "127.0.0.1";  // the source address the connection is bound to
    bool other_user = false;         // connect as "nobody" (uid and gid 65534)
    const char* to = "127.0.0.1";
};

// What came back: none when the connection could not be made; otherwise every
// byte the listener sent until it closed (or 5 s of silence).
inline std::optional<std::string> call(uint16_t port, std::string_view send, Visit visit = {}) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        ::close(pipe_fds[0]);
        const int out = pipe_fds[1];
        if (visit.other_user &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(3);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in source{}, target{};
        source.sin_family = target.sin_family = AF_INET;
        target.sin_port = htons(port);
        if (fd < 0 || ::inet_pton(AF_INET, visit.from, &source.sin_addr) != 1 ||
            ::inet_pton(AF_INET, visit.to, &target.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
            ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0)
            ::_exit(2);
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        for (size_t done = 0; done < send.size();) {
            const ssize_t n = ::send(fd, send.data() + done, send.size() - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += size_t(n);
        }
        ::shutdown(fd, SHUT_WR);
        char buf[4096];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
            if (::write(out, buf, size_t(n)) != n) break;
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return got;
}

}  // namespace stranger
