#include "media/capture.hpp"

#include "base/shell_quote.hpp"

#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "link/adb.hpp"
#include "base/helpers.hpp"
#include "base/text.hpp"

namespace capture {

namespace {

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(size_t(n));
    }
    return true;
}

// Copies until end of stream or an error, then closes both handles it was given.
void relay(int from, int to) {
    char buf[16384];
    while (true) {
        ssize_t n = ::recv(from, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || !send_all(to, std::string_view(buf, size_t(n)))) break;
    }
    ::shutdown(to, SHUT_WR);
    ::close(from);
    ::close(to);
}

constexpr int UNREACHABLE = -1;
constexpr int FORBIDDEN = -2;
constexpr std::string_view FORBIDDEN_REPLY = "HTTP/1.1 403 Forbidden\r\n\r\n";

// A descriptor, UNREACHABLE, or FORBIDDEN when the name leads to anything
// that is not outside: the addresses are checked before any is dialled, and
// only the checked ones are dialled, so a name cannot change in between.
int connect_to(const std::string& host, uint16_t port, const Outside& outside) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return UNREACHABLE;
    for (auto* a = found; a; a = a->ai_next) {
        if (!outside(a->ai_addr)) {
            ::freeaddrinfo(found);
            return FORBIDDEN;
        }
    }
    int fd = UNREACHABLE;
    for (auto* a = found; a; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        timeval tv{10, 0};  // bounds the connect
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
        ::close(fd);
        fd = UNREACHABLE;
    }
    ::freeaddrinfo(found);
    return fd;
}

std::string valid_utf8(std::string_view bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size();) {
        size_t n = utf8_char_length(bytes.substr(i));
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

void accept_loop(int listener, std::shared_ptr<Entries> entries, std::shared_ptr<std::atomic<bool>> stop,
                 Policy policy) {
    while (!stop->load()) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
                continue;
            }
            break;
        }
        // Anyone but the phone is closed before a byte is read.
        if (!peers::admits(policy.peers, fd)) {
            ::close(fd);
            continue;
        }
        std::thread(handle, fd, entries, policy.outside).detach();
    }
    ::close(listener);
}

}  // namespace

bool not_this_computer(const sockaddr* address) { return !peers::is_this_computer(address); }

Result<Proxy> Proxy::start(uint16_t port, Policy policy) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(std::strerror(errno));
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        std::string why = std::strerror(errno);
        ::close(fd);
        return fail(why);
    }
    Proxy p;
    p.entries_ = std::make_shared<Entries>();
    p.stop_ = std::make_shared<std::atomic<bool>>(false);
    p.port_ = ntohs(addr.sin_port);
    std::thread(accept_loop, fd, p.entries_, p.stop_, std::move(policy)).detach();
    return p;
}

Proxy::~Proxy() {
    if (stop_) stop_->store(true);
}

std::vector<Entry> Proxy::entries() const {
    if (!entries_) return {};
    std::lock_guard guard(entries_->lock);
    return entries_->list;
}

std::vector<Entry> wait_for(const Proxy& proxy, size_t count, std::chrono::milliseconds duration) {
    auto deadline = std::chrono::steady_clock::now() + duration;
    while (true) {
        auto list = proxy.entries();
        if (list.size() >= count || std::chrono::steady_clock::now() >= deadline) return list;
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
    }
}

Result<std::string> current_proxy(const std::string& serial) {
    return adb::read_value(serial, "settings get global http_proxy");
}

std::string unread_proxy_text(const std::string& why) {
    return fmt::format("读不到手机现在的 http_proxy（{}）：没有改它，也没有抓包", text::escaped(why));
}

void set_proxy(const std::string& serial, const std::string& value) {
    // The value read back from the phone goes through quoting like any operand.
    adb::adb(serial, {"shell", fmt::format("settings put global http_proxy {}", files::quote(value.empty() ? ":0" : value))});
}

std::optional<std::pair<std::string, std::string>> parse_request_line(std::string_view line) {
    std::vector<std::string_view> words;
    for (auto w : adb::fields(line)) words.push_back(w);
    if (words.size() < 3 || !words[2].starts_with("HTTP/")) return std::nullopt;
    return std::pair{std::string(words[0]), std::string(words[1])};
}

std::optional<std::tuple<std::string, uint16_t, std::string>> split_target(std::string_view s) {
    if (s.starts_with("http://")) s.remove_prefix(7);
    else if (s.starts_with("https://")) s.remove_prefix(8);
    else return std::nullopt;
    auto slash = s.find('/');
    std::string path = slash == std::string_view::npos ? "/" : std::string(s.substr(slash));
    auto authority = s.substr(0, slash);
    if (authority.empty()) return std::nullopt;
    auto colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
        auto digits = authority.substr(colon + 1);
        bool all_digits = true;
        for (char c : digits) all_digits = all_digits && c >= '0' && c <= '9';
        if (all_digits) {
            auto host = authority.substr(0, colon);
            if (digits.empty() || digits.size() > 5 || host.empty()) return std::nullopt;
            unsigned long port = std::stoul(std::string(digits));
            if (port > 65535) return std::nullopt;
            return std::tuple{std::string(host), uint16_t(port), path};
        }
    }
    return std::tuple{std::string(authority), uint16_t(80), path};
}

void handle(int fd, std::shared_ptr<Entries> entries, const Outside& outside) {
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string buf(16384, '\0');
    ssize_t n;
    do n = ::recv(fd, buf.data(), buf.size(), 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
        ::close(fd);
        return;
    }
    std::string head = valid_utf8(std::string_view(buf.data(), size_t(n)));
    std::string_view first = head;
    if (auto lf = first.find('\n'); lf != std::string_view::npos) first = first.substr(0, lf);
    if (first.ends_with('\r')) first.remove_suffix(1);
    auto request = parse_request_line(first);
    if (!request) {
        ::close(fd);
        return;
    }
    auto& [method, target] = *request;
    bool tunnel = method == "CONNECT";
    {
        std::lock_guard guard(entries->lock);
        entries->list.push_back({method, target, tunnel});
    }
    if (tunnel) {
        auto where = split_target("http://" + target + "/");
        int up = where ? connect_to(std::get<0>(*where), std::get<1>(*where), outside) : UNREACHABLE;
        if (up == FORBIDDEN) (void)send_all(fd, FORBIDDEN_REPLY);
        if (up < 0) {
            ::close(fd);
            return;
        }
        (void)send_all(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
        int client_dup = ::dup(fd), up_dup = ::dup(up);
        std::thread(relay, fd, up_dup).detach();
        relay(up, client_dup);
        return;
    }
    auto where = split_target(target);
    if (!where) {
        (void)send_all(fd, "HTTP/1.1 400 Bad Request\r\n\r\n");
        ::close(fd);
        return;
    }
    auto& [host, port, path] = *where;
    int up = connect_to(host, port, outside);
    if (up < 0) {
        (void)send_all(fd, up == FORBIDDEN ? FORBIDDEN_REPLY : "HTTP/1.1 502 Bad Gateway\r\n\r\n");
        ::close(fd);
        return;
    }
    // The head after its second space: the version, the header lines and any
    // body bytes, forwarded as they came so a binary body is not mangled.
    std::string_view raw(buf.data(), size_t(n));
    std::string rest = "HTTP/1.1\r\n";
    if (auto s1 = raw.find(' '); s1 != std::string_view::npos)
        if (auto s2 = raw.find(' ', s1 + 1); s2 != std::string_view::npos) rest = std::string(raw.substr(s2 + 1));
    if (!send_all(up, fmt::format("{} {} {}", method, path, rest))) {
        ::close(up);
        ::close(fd);
        return;
    }
    relay(up, fd);
}

std::string run_capture(const std::string& serial, const std::optional<std::string>& dial_host, uint16_t port,
                        std::chrono::milliseconds duration) {
    if (!dial_host) return "找不到本机地址";
    auto proxy = Proxy::start(port, {.peers = phone_peers(serial)});
    if (!proxy) return fmt::format("代理端口 {} 起不来", port);
    auto read = current_proxy(serial);
    if (!read) return unread_proxy_text(read.error());
    const std::string& kept = *read;
    set_proxy(serial, fmt::format("{}:{}", *dial_host, proxy->port()));
    auto list = wait_for(*proxy, SIZE_MAX, duration);
    set_proxy(serial, kept == "null" || kept.empty() ? ":0" : kept);
    std::string firsts;
    for (size_t i = 0; i < list.size() && i < 2; ++i) firsts += (i ? "、" : "") + list[i].target;
    return fmt::format("抓包 {} 条，手机 http_proxy 已还原（{}）", list.size(), firsts);
}

}  // namespace capture
