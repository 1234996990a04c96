// The capture proxy: its parsers, then real connections through it on
// loopback to a small origin server, and the phone's proxy setting restored.

#include "media/capture.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fmt/format.h>

#include <functional>
#include <thread>

#include "base/net.hpp"
#include "support/sim_world.hpp"
#include "support/stranger.hpp"

using namespace std::chrono_literals;

namespace {

int connect_loopback(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
}

std::string read_to_end(int fd) {
    std::string all;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) all.append(buf, size_t(n));
    return all;
}

std::string read_some(int fd, size_t want) {
    std::string got;
    char buf[4096];
    while (got.size() < want) {
        ssize_t n = ::recv(fd, buf, std::min(sizeof buf, want - got.size()), 0);
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    return got;
}

// An origin server on loopback: answers each connection by the function and
// keeps what it received.
class Origin {
public:
    explicit Origin(std::function<std::string(const std::string&)> answer) : answer_(std::move(answer)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 8);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            timeval tv{5, 0};
            ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            char buf[4096];
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            received_ = n > 0 ? std::string(buf, size_t(n)) : "";
            auto reply = answer_(received_);
            ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(c);
        });
    }
    ~Origin() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    uint16_t port() const { return port_; }
    std::string received() {
        thread_.join();
        thread_ = std::thread([] {});
        return received_;
    }

private:
    std::function<std::string(const std::string&)> answer_;
    int fd_;
    uint16_t port_;
    std::string received_;
    std::thread thread_;
};

// The test process stands in for a phone that reaches the proxy through adb
// reverse. Every origin here is on loopback, which the proxy never relays
// to; the relay tests count one origin's port (or everything) as outside.
capture::Policy relaying_to(uint16_t origin_port) {
    return {.peers = {.loopback = true}, .outside = [origin_port](const sockaddr* a) {
                return a->sa_family == AF_INET && ntohs(reinterpret_cast<const sockaddr_in*>(a)->sin_port) == origin_port;
            }};
}
capture::Policy relaying_anywhere() {
    return {.peers = {.loopback = true}, .outside = [](const sockaddr*) { return true; }};
}

std::string through(const capture::Proxy& proxy, const std::string& request) {
    int fd = connect_loopback(proxy.port());
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    auto reply = read_to_end(fd);
    ::close(fd);
    return reply;
}

}  // namespace

TEST(CaptureParse, RequestLinesAndAbsoluteAddresses) {
    using Split = std::tuple<std::string, uint16_t, std::string>;
    struct Case {
        std::string address;
        std::optional<Split> split;
    };
    const Case cases[] = {
        {"http://example.com", Split{"example.com", 80, "/"}},
        {"http://example.com:8080/a/b?q=1&r=2", Split{"example.com", 8080, "/a/b?q=1&r=2"}},
        {"https://secure.example/x", Split{"secure.example", 80, "/x"}},
        {"http://[::1]/", Split{"[::1]", 80, "/"}},
        {"http://[::1]:81/", Split{"[::1]", 81, "/"}},
        {"http://host:65535", Split{"host", 65535, "/"}},
        {"http://host:65536/", std::nullopt},
        {"http://:80/", std::nullopt},
        {"http://host:/", std::nullopt},
        {"http:///path", std::nullopt},
        {"/only/a/path", std::nullopt},
        {"ftp://host/", std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(capture::split_target(c.address), c.split) << c.address;

    using Line = std::pair<std::string, std::string>;
    EXPECT_EQ(capture::parse_request_line("GET http://a/ HTTP/1.1"), (Line{"GET", "http://a/"}));
    EXPECT_EQ(capture::parse_request_line("CONNECT  a:443\tHTTP/1.0 extra"), (Line{"CONNECT", "a:443"}));
    EXPECT_EQ(capture::parse_request_line("GET http://a/"), std::nullopt);
    EXPECT_EQ(capture::parse_request_line("GET http://a/ FTP/1"), std::nullopt);
}

TEST(CaptureProxy, PlainRequestIsRecordedAndForwardedWithItsPathAndHeaders) {
    Origin origin([](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"); });
    auto proxy = capture::Proxy::start(0, relaying_to(origin.port()));
    ASSERT_TRUE(proxy) << proxy.error();
    auto target = fmt::format("http://127.0.0.1:{}/list?page=2", origin.port());
    auto reply = through(*proxy, fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Seen: yes\r\n\r\n", target));
    EXPECT_EQ(reply, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    EXPECT_EQ(origin.received(), "GET /list?page=2 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Seen: yes\r\n\r\n");
    EXPECT_EQ(proxy->entries(), (std::vector<capture::Entry>{{"GET", target, false}}));
}

TEST(CaptureProxy, TunnelRelaysBothWaysAfterItsOkReply) {
    Origin origin([](const std::string& got) { return "echo:" + got; });
    auto proxy = capture::Proxy::start(0, relaying_to(origin.port()));
    ASSERT_TRUE(proxy);
    auto target = fmt::format("127.0.0.1:{}", origin.port());
    int fd = connect_loopback(proxy->port());
    auto request = fmt::format("CONNECT {} HTTP/1.1\r\nHost: {}\r\n\r\n", target, target);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    auto head = read_some(fd, 4);
    EXPECT_EQ(head, "HTTP");
    std::string rest;
    while (!rest.ends_with("\r\n\r\n")) {
        auto more = read_some(fd, 1);
        if (more.empty()) break;
        rest += more;
    }
    EXPECT_TRUE(rest.starts_with("/1.1 200")) << rest;
    ::send(fd, "\x16\x03\x01secret", 9, MSG_NOSIGNAL);
    EXPECT_EQ(read_to_end(fd), std::string("echo:\x16\x03\x01secret"));
    ::close(fd);
    EXPECT_EQ(proxy->entries(), (std::vector<capture::Entry>{{"CONNECT", target, true}}));
}

TEST(CaptureProxy, BadTargetsAreAnsweredAndRecordedBrokenLinesAreNot) {
    auto proxy = capture::Proxy::start(0, relaying_anywhere());
    ASSERT_TRUE(proxy);
    auto unreachable = fmt::format("http://127.0.0.1:{}/", simtest::SimWorld::free_port());
    struct Case {
        std::string request;
        std::string reply;
    };
    const Case cases[] = {
        {"GET /index.html HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n\r\n"},
        {"GET http://127.0.0.1:70000/ HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n\r\n"},
        {"GET " + unreachable + " HTTP/1.1\r\n\r\n", "HTTP/1.1 502 Bad Gateway\r\n\r\n"},
        {fmt::format("CONNECT 127.0.0.1:{} HTTP/1.1\r\n\r\n", simtest::SimWorld::free_port()), ""},
        {"GET http://127.0.0.1/\r\n\r\n", ""},
        {"hello there\r\n", ""},
    };
    for (auto& c : cases) EXPECT_EQ(through(*proxy, c.request), c.reply) << c.request;
    auto entries = proxy->entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0], (capture::Entry{"GET", "/index.html", false}));
    EXPECT_EQ(entries[2].target, unreachable);
    EXPECT_TRUE(entries[3].tunnel);
    // Nothing arrives: a minimum of 0 gives the list at once, a larger one
    // waits out the duration.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(capture::wait_for(*proxy, 0, 10s).size(), 4u);
    EXPECT_EQ(capture::wait_for(*proxy, 5, 300ms).size(), 4u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(CaptureProxy, OnlyThePhoneMayConnect) {
    const peers::Rule wifi_phone{.addresses = {"127.0.0.5"}};
    const peers::Rule usb_phone{.loopback = true};
    struct Case {
        const char* name;
        peers::Rule rule;
        stranger::Visit visit;
        bool served;
    };
    const Case cases[] = {
        {"the Wi-Fi phone", wifi_phone, {.from = "127.0.0.5"}, true},
        {"another address", wifi_phone, {.from = "127.0.0.2"}, false},
        {"this computer, for a Wi-Fi phone", wifi_phone, {.from = "127.0.0.1"}, false},
        {"the USB phone through adb reverse", usb_phone, {.from = "127.0.0.1"}, true},
        {"another user of this computer", usb_phone, {.from = "127.0.0.1", .other_user = true}, false},
    };
    for (const auto& c : cases) {
        if (c.visit.other_user && !stranger::can_be_another_user()) continue;  // needs root to be someone else
        auto proxy = capture::Proxy::start(0, {.peers = c.rule});
        ASSERT_TRUE(proxy) << proxy.error();
        auto reply = stranger::call(proxy->port(), "GET /x HTTP/1.1\r\n\r\n", c.visit);
        ASSERT_TRUE(reply) << c.name;
        // A stranger is closed before a byte is read: no answer, nothing recorded.
        EXPECT_EQ(*reply, c.served ? "HTTP/1.1 400 Bad Request\r\n\r\n" : "") << c.name;
        EXPECT_EQ(proxy->entries().size(), c.served ? 1u : 0u) << c.name;
    }
}

TEST(CaptureProxy, NeverRelaysIntoThisComputer) {
    // A loopback-only service (the automation daemon, adb's server) that
    // the proxy must never become a way into.
    auto service = net::listen("127.0.0.1", 0);
    ASSERT_TRUE(service);
    const uint16_t p = service->port();
    auto proxy = capture::Proxy::start(0, {.peers = {.loopback = true}});
    ASSERT_TRUE(proxy);
    std::vector<std::string> requests = {
        fmt::format("CONNECT 127.0.0.1:{} HTTP/1.1\r\n\r\n", p),
        fmt::format("GET http://127.0.0.1:{}/ HTTP/1.1\r\n\r\n", p),
        fmt::format("CONNECT localhost:{} HTTP/1.1\r\n\r\n", p),
        fmt::format("CONNECT 127.0.0.2:{} HTTP/1.1\r\n\r\n", p),
        fmt::format("CONNECT 0.0.0.0:{} HTTP/1.1\r\n\r\n", p),
        "CONNECT 169.254.169.254:80 HTTP/1.1\r\n\r\n",
        "GET http://169.254.169.254/latest/ HTTP/1.1\r\n\r\n",
    };
    // The computer's own interface addresses too.
    ifaddrs* list = nullptr;
    ASSERT_EQ(::getifaddrs(&list), 0);
    for (auto* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
        requests.push_back(fmt::format("CONNECT {}:{} HTTP/1.1\r\n\r\n", text, p));
    }
    ::freeifaddrs(list);
    for (const auto& r : requests) EXPECT_EQ(through(*proxy, r), "HTTP/1.1 403 Forbidden\r\n\r\n") << r;
    EXPECT_EQ(proxy->entries().size(), requests.size());
    EXPECT_FALSE(service->accept(std::chrono::milliseconds(0))) << "the service was reached";
}

TEST(CaptureProxy, DroppedProxyStopsListening) {
    uint16_t port;
    {
        auto proxy = capture::Proxy::start(0, {});
        ASSERT_TRUE(proxy);
        port = proxy->port();
        auto taken = capture::Proxy::start(port, {});
        EXPECT_FALSE(taken);
    }
    std::this_thread::sleep_for(200ms);
    auto again = capture::Proxy::start(port, {});
    EXPECT_TRUE(again) << again.error();
}

TEST(CaptureRun, PhoneIsPointedAtTheProxyAndPutBack) {
    simtest::SimWorld world;
    auto serial = world.add_phone("CAP1").serial;
    struct Case {
        std::optional<std::string> before;
        std::string after;
    };
    // A value read back from the phone is put back as one word, whatever it holds.
    const Case cases[] = {{std::nullopt, ":0"}, {"10.0.0.9:3128", "10.0.0.9:3128"}, {"h:1;touch x", "h:1;touch x"}};
    for (auto& c : cases) {
        if (c.before) world.set(serial, "settings:global:http_proxy", *c.before);
        auto text = capture::run_capture(serial, "127.0.0.1", 0, 300ms);
        EXPECT_EQ(text, "抓包 0 条，手机 http_proxy 已还原（）");
        EXPECT_EQ(capture::current_proxy(serial).value_or(""), c.after);
        bool pointed = false;
        for (auto& call : world.adb_calls(serial))
            for (auto& w : call) pointed = pointed || w.starts_with("settings put global http_proxy '127.0.0.1:");
        EXPECT_TRUE(pointed);
    }
    EXPECT_EQ(capture::run_capture(serial, std::nullopt, 0, 300ms), "找不到本机地址");

    // Without the phone's own value there is nothing to put back: the phone is left alone.
    world.set(serial, "settings:global:http_proxy", "10.0.0.9:3128");
    world.set(serial, "knob:unreadable_settings", "global http_proxy");
    const size_t calls = world.adb_calls(serial).size();
    EXPECT_EQ(capture::run_capture(serial, "127.0.0.1", 0, 300ms),
              "读不到手机现在的 http_proxy（/system/bin/sh: settings: inaccessible or not found）：没有改它，也没有抓包");
    const auto after = world.adb_calls(serial);
    for (size_t i = calls; i < after.size(); ++i)
        EXPECT_FALSE(after[i].back().starts_with("settings put")) << after[i].back();
    world.clear(serial, "knob:unreadable_settings");
    EXPECT_EQ(capture::current_proxy(serial).value_or(""), "10.0.0.9:3128");
}
