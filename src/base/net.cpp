#include "base/net.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <fmt/format.h>

namespace net {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for the events until the time-out; retries after signals with
// what is left of it.
Io wait_for(int fd, short events, Ms timeout) {
    const bool forever = timeout < Ms{0};
    const auto deadline = Clock::now() + (forever ? Ms{0} : timeout);
    for (;;) {
        int wait_ms = -1;
        if (!forever) {
            auto left = std::chrono::duration_cast<Ms>(deadline - Clock::now()).count();
            wait_ms = left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
        }
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, wait_ms);
        if (r > 0) return Io::ok;  // errors and hang-ups surface at the next recv/send
        if (r == 0) return Io::timeout;
        if (errno != EINTR) return Io::error;
    }
}

// Moves the iovec window on by n consumed bytes.
void advance(iovec*& iov, int& count, size_t n) {
    while (count > 0 && n >= iov->iov_len) {
        n -= iov->iov_len;
        ++iov;
        --count;
    }
    if (count > 0 && n > 0) {
        iov->iov_base = static_cast<char*>(iov->iov_base) + n;
        iov->iov_len -= n;
    }
}

void skip_empty(iovec*& iov, int& count) {
    while (count > 0 && iov->iov_len == 0) {
        ++iov;
        --count;
    }
}

// With a deadline no wait lasts past it, and one cut short by it is Io::late.
Io read_iov(int fd, iovec* iov, int count, Ms timeout, std::optional<Clock::time_point> deadline = {}) {
    skip_empty(iov, count);
    while (count > 0) {
        msghdr m{};
        m.msg_iov = iov;
        m.msg_iovlen = static_cast<size_t>(count);
        ssize_t r = ::recvmsg(fd, &m, 0);
        if (r > 0) {
            advance(iov, count, static_cast<size_t>(r));
            continue;
        }
        if (r == 0) return Io::closed;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Io::error;
        Ms wait = timeout;
        bool cut_by_deadline = false;
        if (deadline) {
            const auto left = std::chrono::duration_cast<Ms>(*deadline - Clock::now());
            if (left <= Ms{0}) return Io::late;
            if (wait < Ms{0} || left < wait) {
                wait = left;
                cut_by_deadline = true;
            }
        }
        if (Io w = wait_for(fd, POLLIN, wait); w != Io::ok) return w == Io::timeout && cut_by_deadline ? Io::late : w;
    }
    return Io::ok;
}

Io write_iov(int fd, iovec* iov, int count, Ms timeout) {
    skip_empty(iov, count);
    while (count > 0) {
        msghdr m{};
        m.msg_iov = iov;
        m.msg_iovlen = static_cast<size_t>(count);
        ssize_t r = ::sendmsg(fd, &m, MSG_NOSIGNAL);
        if (r >= 0) {
            advance(iov, count, static_cast<size_t>(r));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Io::error;
        if (Io w = wait_for(fd, POLLOUT, timeout); w != Io::ok) return w;
    }
    return Io::ok;
}

iovec iov_of(std::span<char> s) { return iovec{s.data(), s.size()}; }
iovec iov_of(std::string_view s) { return iovec{const_cast<char*>(s.data()), s.size()}; }

void make_nonblocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

using AddrList = std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)>;

AddrList resolve(const std::string& host, uint16_t port, int flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | flags;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) found = nullptr;
    return AddrList(found, ::freeaddrinfo);
}

int open_socket(const addrinfo* a) {
    return ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
}

}  // namespace

Socket::Socket(int fd) : fd_(fd) {
    if (fd_ >= 0) make_nonblocking(fd_);
}

Socket::~Socket() { close(); }

Socket::Socket(Socket&& other) noexcept
    : fd_(other.fd_), read_timeout_(other.read_timeout_), write_timeout_(other.write_timeout_) {
    other.fd_ = -1;
}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        read_timeout_ = other.read_timeout_;
        write_timeout_ = other.write_timeout_;
        other.fd_ = -1;
    }
    return *this;
}

void Socket::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void Socket::set_nodelay() {
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Io Socket::read_exact(std::span<char> buffer) {
    iovec v[1] = {iov_of(buffer)};
    return read_iov(fd_, v, 1, read_timeout_);
}

Io Socket::read_exact(std::span<char> first, std::span<char> second) {
    iovec v[2] = {iov_of(first), iov_of(second)};
    return read_iov(fd_, v, 2, read_timeout_);
}

Io Socket::read_exact(std::span<char> first, std::span<char> second, Deadline deadline) {
    iovec v[2] = {iov_of(first), iov_of(second)};
    return read_iov(fd_, v, 2, read_timeout_, deadline);
}

Socket::Read Socket::read_some(std::span<char> buffer) {
    if (buffer.empty()) return {Io::ok, 0};
    for (;;) {
        ssize_t r = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (r > 0) return {Io::ok, static_cast<size_t>(r)};
        if (r == 0) return {Io::closed, 0};
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return {Io::error, 0};
        if (Io w = wait_for(fd_, POLLIN, read_timeout_); w != Io::ok) return {w, 0};
    }
}

Io Socket::write_all(std::string_view data) {
    iovec v[1] = {iov_of(data)};
    return write_iov(fd_, v, 1, write_timeout_);
}

Io Socket::write_all(std::string_view first, std::string_view second) {
    iovec v[2] = {iov_of(first), iov_of(second)};
    return write_iov(fd_, v, 2, write_timeout_);
}

Result<Socket> connect(const std::string& host, uint16_t port, Ms timeout) {
    const auto deadline = Clock::now() + timeout;
    auto found = resolve(host, port, 0);
    if (!found) return fail(fmt::format("无法解析地址 {}", host));
    for (addrinfo* a = found.get(); a; a = a->ai_next) {
        Socket s(open_socket(a));
        if (!s.valid()) continue;
        int r;
        do {
            r = ::connect(s.fd(), a->ai_addr, a->ai_addrlen);
        } while (r < 0 && errno == EINTR);
        if (r < 0 && errno == EINPROGRESS) {
            Ms left = FOREVER;
            if (timeout >= Ms{0}) {
                left = std::chrono::duration_cast<Ms>(deadline - Clock::now());
                if (left <= Ms{0}) continue;
            }
            if (wait_for(s.fd(), POLLOUT, left) != Io::ok) continue;
            int err = 0;
            socklen_t len = sizeof err;
            if (::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &err, &len) < 0 || err != 0) continue;
            r = 0;
        }
        if (r == 0) return s;
    }
    return fail(fmt::format("无法连接 {}:{}", host, port));
}

std::optional<Socket> Listener::accept(Ms timeout) {
    for (;;) {
        int fd = ::accept4(socket_.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) return Socket(fd);
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return std::nullopt;
        if (wait_for(socket_.fd(), POLLIN, timeout) != Io::ok) return std::nullopt;
    }
}

namespace {

Io read_rest_until(Socket& socket, std::string& out, size_t length, std::optional<Socket::Deadline> deadline) {
    while (out.size() < length) {
        const size_t have = out.size();
        const size_t step = std::min<size_t>(length - have, std::max<size_t>(have, EAGER_BYTES));
        out.resize(have + step);
        const std::span<char> more{out.data() + have, step};
        if (auto io = deadline ? socket.read_exact(more, {}, *deadline) : socket.read_exact(more); io != Io::ok)
            return io;
    }
    return Io::ok;
}

}  // namespace

Io read_rest(Socket& socket, std::string& out, size_t length) { return read_rest_until(socket, out, length, {}); }

Io read_rest(Socket& socket, std::string& out, size_t length, Socket::Deadline deadline) {
    return read_rest_until(socket, out, length, deadline);
}

Fault fault_of(Io io) {
    switch (io) {
    case Io::ok: return Fault::none;
    case Io::timeout: return Fault::silent;
    case Io::late: return Fault::slow;
    case Io::closed:
    case Io::error: return Fault::closed;
    }
    return Fault::closed;
}

Result<Listener> listen(const std::string& host, uint16_t port) {
    auto found = resolve(host, port, AI_PASSIVE);
    if (!found) return fail(fmt::format("无法解析地址 {}", host));
    int why = 0;
    for (addrinfo* a = found.get(); a; a = a->ai_next) {
        Socket s(open_socket(a));
        if (!s.valid()) {
            why = errno;
            continue;
        }
        int one = 1;
        ::setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_storage bound{};
        socklen_t len = sizeof bound;
        if (::bind(s.fd(), a->ai_addr, a->ai_addrlen) == 0 && ::listen(s.fd(), 64) == 0 &&
            ::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&bound), &len) == 0) {
            uint16_t actual = bound.ss_family == AF_INET6
                                  ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                  : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
            return Listener(std::move(s), actual);
        }
        why = errno;
    }
    // Say which port and why: "in use" is the common case and the one a
    // person can act on.
    if (why == EADDRINUSE) return fail(fmt::format("{}:{} 已被别的程序占用", host, port));
    if (why == EACCES) return fail(fmt::format("没有权限监听 {}:{}", host, port));
    if (why != 0) return fail(fmt::format("无法监听 {}:{}：{}", host, port, std::strerror(why)));
    return fail(fmt::format("无法监听 {}:{}", host, port));
}

Server::Server(Listener listener, Handler handler)
    : listener_(std::move(listener)), handler_(std::move(handler)) {
    acceptor_ = std::thread([this] { accept_loop(); });
}

Server::~Server() {
    stop_ = true;
    acceptor_.join();
}

void Server::accept_loop() {
    while (!stop_) {
        // Finished sessions are joined as we go, so a long-lived server
        // does not pile up threads.
        std::erase_if(sessions_, [](Session& s) {
            if (!*s.done) return false;
            s.thread.join();
            return true;
        });
        auto s = listener_.accept(Ms{20});
        if (!s) continue;
        auto done = std::make_shared<std::atomic<bool>>(false);
        sessions_.push_back({std::thread([this, done, sock = std::move(*s)]() mutable {
                                 handler_(sock);
                                 *done = true;
                             }),
                             done});
    }
    for (auto& s : sessions_) s.thread.join();
}

}  // namespace net
