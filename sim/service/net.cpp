#include "net.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "phone.hpp"

namespace net {

static bool make_addr(const std::string& addr, uint16_t port, sockaddr_in& sa) {
    sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    return ::inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) == 1;
}

int listen_tcp(const std::string& addr, uint16_t port) {
    sockaddr_in sa;
    if (!make_addr(addr, port, sa)) { errno = EINVAL; return -1; }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 64) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

int bind_udp(const std::string& addr, uint16_t port) {
    sockaddr_in sa;
    if (!make_addr(addr, port, sa)) { errno = EINVAL; return -1; }
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

void set_timeouts(int fd, int recv_ms, int send_ms) {
    timeval r{recv_ms / 1000, (recv_ms % 1000) * 1000}, s{send_ms / 1000, (send_ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &r, sizeof r);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &s, sizeof s);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool read_exact(int fd, void* buf, size_t n) {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        ssize_t got = ::recv(fd, p, n, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= size_t(got);
    }
    return true;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(size_t(n));
    }
    return true;
}

bool LineReader::line(std::string& out, size_t limit) {
    while (true) {
        auto nl = buf_.find('\n');
        if (nl != std::string::npos) {
            if (nl > limit) return false;
            out = buf_.substr(0, nl);
            if (!out.empty() && out.back() == '\r') out.pop_back();
            buf_.erase(0, nl + 1);
            return true;
        }
        if (buf_.size() > limit) return false;
        char chunk[4096];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buf_.append(chunk, size_t(n));
    }
}

std::string LineReader::take_rest() { return std::exchange(buf_, {}); }

void serve(int listen_fd, const std::atomic<bool>& stop, std::function<void(int)> handler) {
    while (!stop) {
        pollfd p{listen_fd, POLLIN, 0};
        int r = ::poll(&p, 1, 200);
        if (r <= 0) continue;
        int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::thread([fd, handler] { handler(fd); }).detach();
    }
}

void hang(int fd, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) > 0) {
            char sink[512];
            if (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) == 0) return;
            if (p.revents & (POLLHUP | POLLERR)) return;
        }
    }
}

bool knobbed(const std::vector<std::string>& keys) {
    for (auto name : {"delay", "hang", "malformed", "oversized", "close", "drip", "flood"})
        if (phone::knob(name, keys).hit) return true;
    return false;
}

bool deliver(int fd, const std::vector<std::string>& keys, std::string_view reply, const Faults& faults) {
    if (auto d = phone::knob("delay", keys); d.hit)
        std::this_thread::sleep_for(std::chrono::milliseconds(d.number(1000)));
    if (auto h = phone::knob("hang", keys); h.hit) {
        hang(fd, int(h.number(60'000)));
        return false;
    }
    if (faults.malformed && phone::knob("malformed", keys).hit) {
        write_all(fd, faults.malformed());
        return false;
    }
    if (faults.oversized && phone::knob("oversized", keys).hit) {
        write_all(fd, faults.oversized());
        return false;
    }
    if (auto c = phone::knob("close", keys); c.hit) {
        auto n = size_t(std::max(0L, c.number(long(reply.size() / 2))));
        write_all(fd, reply.substr(0, std::min(n, reply.size())));
        return false;
    }
    return write_all(fd, reply);
}

}  // namespace net
