// The per-world adb server: holds the forward and reverse tables and relays
// TCP connections: forwards from 127.0.0.1:LOCAL to the phone's address:REMOTE,
// reverses from the phone's address:PORT to 127.0.0.1:PORT. Ends on "kill",
// on SIGTERM, or when its world folder disappears.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "server_link.hpp"
#include "sim.hpp"

namespace {

using namespace sim;

fs::path HOME;
std::atomic<bool> STOP{false};

struct Listener {
    std::string serial;
    std::string local;   // "tcp:P" on the side that listens
    std::string remote;  // "tcp:P" on the side we dial
    bool reverse = false;
    int fd = -1;
    std::thread thread;
};

std::mutex MU;
std::vector<std::unique_ptr<Listener>> LISTENERS;

std::optional<int> tcp_port(const std::string& spec) {
    if (!starts_with(spec, "tcp:")) return std::nullopt;
    auto digits = spec.substr(4);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    int p = std::stoi(digits);
    if (p > 65535) return std::nullopt;
    return p;
}

sockaddr_in inet(const std::string& host, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    return a;
}

int dial(const std::string& host, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    auto a = inet(host, port);
    timeval tv{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    timeval none{0, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// One forwarded connection: both sockets, closed when both directions end.
struct Pair {
    int a, b;
    Pair(int a, int b) : a(a), b(b) {}
    Pair(const Pair&) = delete;
    Pair& operator=(const Pair&) = delete;
    ~Pair() {
        ::close(a);
        ::close(b);
    }
};

// Copies one direction of a forward until its end, then passes the end on.
// A real USB link moves the bytes without this computer touching them, so
// the bytes go through a pipe with splice(2): the kernel hands the pages on
// instead of copying them out to here and back in, which would make the
// simulated link cost a core of its own next to the copy it stands in for.
void pump(int from, int to, std::shared_ptr<Pair> pair) {
    int p[2] = {-1, -1};
    bool failed = ::pipe2(p, O_CLOEXEC) != 0;
    if (!failed) ::fcntl(p[1], F_SETPIPE_SZ, 1 << 20);  // stays at the default where refused
    LinkPace pace(HOME);
    while (!failed) {
        ssize_t n = ::splice(from, nullptr, p[1], nullptr, 1 << 20, SPLICE_F_MOVE);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) break;
        failed = n < 0;
        if (n > 0) pace.moved(uint64_t(n));
        while (n > 0) {
            ssize_t w = ::splice(p[0], nullptr, to, nullptr, size_t(n), SPLICE_F_MOVE);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                failed = true;
                break;
            }
            n -= w;
        }
    }
    if (failed) {
        // Either side broken ends both directions, as a dropped link does.
        ::shutdown(pair->a, SHUT_RDWR);
        ::shutdown(pair->b, SHUT_RDWR);
    } else {
        ::shutdown(to, SHUT_WR);
    }
    for (int end : p)
        if (end >= 0) ::close(end);
}

// Relays both ways until both directions have ended.
void relay(int a, int b) {
    int one = 1;
    ::setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto pair = std::make_shared<Pair>(a, b);
    std::thread(pump, b, a, pair).detach();
    pump(a, b, std::move(pair));
}

void accept_loop(Listener* l) {
    for (;;) {
        int c = ::accept4(l->fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        std::string host;
        int port = tcp_port(l->remote).value_or(-1);
        if (l->reverse) {
            host = "127.0.0.1";
        } else {
            auto phone = find_phone(HOME, l->serial);
            if (phone && phone->state == "device" && phone->listed()) host = phone->addr;
        }
        int t = host.empty() || port < 0 ? -1 : dial(host, port);
        if (t < 0) {
            ::close(c);
            continue;
        }
        std::thread(relay, c, t).detach();
    }
}

// Binds a listener; returns the fd or an error text.
int bind_tcp(const std::string& host, int port, std::string& error) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    auto a = inet(host, port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) {
        int e = errno;
        error = "cannot bind to " + host + ":" + std::to_string(port) + ": " + std::strerror(e) + " (" +
                std::to_string(e) + ")";
        ::close(fd);
        return -1;
    }
    return fd;
}

void stop_listener(std::unique_ptr<Listener>& l) {
    if (l->fd < 0) return;
    ::shutdown(l->fd, SHUT_RDWR);
    if (l->thread.joinable()) l->thread.join();
    ::close(l->fd);
}

Listener* find(bool reverse, const std::string& serial, const std::string& local) {
    for (auto& l : LISTENERS)
        if (l->reverse == reverse && l->local == local && (!reverse || l->serial == serial)) return l.get();
    return nullptr;
}

struct Reply {
    bool ok;
    std::string text;
};

Reply add(bool reverse, const std::string& serial, const std::string& local, const std::string& remote,
          bool no_rebind) {
    auto port = tcp_port(local);
    if (!port || !tcp_port(remote)) return {false, "cannot bind listener: bad socket specification"};
    auto phone = find_phone(HOME, serial);
    if (!phone) return {false, "device '" + serial + "' not found"};
    std::lock_guard lock(MU);
    if (auto* existing = find(reverse, serial, local)) {
        if (no_rebind) return {false, "cannot rebind existing socket"};
        // Rebinding keeps the listening socket and points it elsewhere.
        existing->serial = serial;
        existing->remote = remote;
        return {true, ""};
    }
    // A reverse to the same port needs no relay here: the simulated phone
    // shares the computer's loopback, so its dial to 127.0.0.1:P already
    // reaches the computer. Holding the phone's address:P would instead keep
    // the computer from listening on all interfaces at P, as it may.
    if (reverse && *port == *tcp_port(remote)) {
        auto l = std::make_unique<Listener>();
        l->serial = serial;
        l->local = local;
        l->remote = remote;
        l->reverse = true;
        LISTENERS.push_back(std::move(l));
        return {true, ""};
    }
    std::string error;
    std::string host = reverse ? phone->addr : "127.0.0.1";
    // A computer with no free local port left: a port of adb's own choosing
    // cannot be had either.
    if (*port == 0 && std::filesystem::exists(HOME / "knobs" / "no_free_ports"))
        return {false, "cannot bind listener: cannot bind to " + host + ":0: Address already in use (98)"};
    int fd = bind_tcp(host, *port, error);
    if (fd < 0) return {false, "cannot bind listener: " + error};
    std::string shown;
    std::string local_spec = local;
    if (*port == 0) {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        int real = ntohs(a.sin_port);
        local_spec = "tcp:" + std::to_string(real);
        shown = std::to_string(real) + "\n";
    }
    auto l = std::make_unique<Listener>();
    l->serial = serial;
    l->local = local_spec;
    l->remote = remote;
    l->reverse = reverse;
    l->fd = fd;
    l->thread = std::thread(accept_loop, l.get());
    LISTENERS.push_back(std::move(l));
    return {true, shown};
}

Reply list(bool reverse, const std::string& serial) {
    std::lock_guard lock(MU);
    std::string out;
    for (auto& l : LISTENERS)
        if (l->reverse == reverse && (serial.empty() || l->serial == serial))
            out += l->serial + " " + l->local + " " + l->remote + "\n";
    return {true, out};
}

Reply remove(bool reverse, const std::string& serial, const std::string& local, bool all) {
    std::lock_guard lock(MU);
    bool found = false;
    for (auto it = LISTENERS.begin(); it != LISTENERS.end();) {
        auto& l = *it;
        bool match = l->reverse == reverse && (serial.empty() || l->serial == serial) && (all || l->local == local);
        if (!match) {
            ++it;
            continue;
        }
        found = true;
        stop_listener(l);
        it = LISTENERS.erase(it);
    }
    if (!found && !all) return {false, "listener '" + local + "' not found"};
    return {true, ""};
}

Reply handle(const std::vector<std::string>& w) {
    auto arg = [&](size_t i) { return i < w.size() ? w[i] : std::string(); };
    const auto& cmd = arg(0);
    bool reverse = starts_with(cmd, "reverse");
    if (cmd == "ping") return {true, ""};
    if (cmd == "kill") {
        STOP = true;
        return {true, ""};
    }
    if (cmd == "forward" || cmd == "reverse") return add(reverse, arg(1), arg(2), arg(3), arg(4) == "1");
    if (cmd == "forward-list" || cmd == "reverse-list") return list(reverse, arg(1));
    if (cmd == "forward-remove" || cmd == "reverse-remove") return remove(reverse, arg(1), arg(2), false);
    if (cmd == "forward-remove-all" || cmd == "reverse-remove-all") return remove(reverse, arg(1), "", true);
    return {false, "unknown request"};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    HOME = argv[1];
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGTERM, [](int) { STOP = true; });

    auto path = server_socket(HOME);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.string().size() >= sizeof addr.sun_path) return 1;
    std::strcpy(addr.sun_path, path.c_str());
    ::unlink(path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) return 1;
    write_file(server_pid_file(HOME), std::to_string(::getpid()) + "\n");

    while (!STOP) {
        pollfd p{fd, POLLIN, 0};
        int n = ::poll(&p, 1, 500);
        // The world was torn down without us: end rather than linger.
        if (!fs::exists(HOME / "devices.tsv") && !fs::exists(HOME / "world.conf")) break;
        if (n <= 0) continue;
        int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        timeval tv{5, 0};
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string line;
        char ch;
        while (::recv(c, &ch, 1, 0) == 1 && ch != '\n') line += ch;
        auto words = split(line, '\t');
        for (auto& word : words) word = unescape_field(word);
        auto r = handle(words);
        std::string out = std::string(r.ok ? "OK" : "FAIL") + "\n" + r.text;
        ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
        ::close(c);
    }
    {
        std::lock_guard lock(MU);
        for (auto& l : LISTENERS) stop_listener(l);
        LISTENERS.clear();
    }
    ::unlink(path.c_str());
    std::error_code ec;
    fs::remove(server_pid_file(HOME), ec);
    return 0;
}
