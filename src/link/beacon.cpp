#include "link/beacon.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "link/adb.hpp"
#include "link/auth.hpp"
#include "link/devices.hpp"
#include "base/config.hpp"
#include "base/std_streams.hpp"
#include "base/helpers.hpp"
#include "session/rpc.hpp"
#include "base/text.hpp"

namespace rpc {

using adb::trim;

namespace {

constexpr std::string_view WHITE = " \t\r\n\f\v";
constexpr size_t DATAGRAM_MAX = 512;


// The raw value text of a key; none when the key is missing.
std::optional<std::string_view> raw_value(std::string_view body, std::string_view key) {
    auto at = body.find(fmt::format("\"{}\":", key));
    if (at == std::string_view::npos) return std::nullopt;
    auto rest = body.substr(at + key.size() + 3);
    rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(WHITE)));
    if (!rest.empty() && rest[0] == '"') {
        auto close = rest.find('"', 1);
        if (close == std::string_view::npos) return std::nullopt;
        return rest.substr(1, close - 1);
    }
    return trim(rest.substr(0, rest.find_first_of(",}")));
}

template <class T>
std::optional<T> number(std::optional<std::string_view> raw) {
    if (!raw) return std::nullopt;
    auto s = *raw;
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + uint64_t(c - '0');
        if (v > std::numeric_limits<T>::max()) return std::nullopt;
    }
    return T(v);
}


// A UDP socket bound to 0.0.0.0 at the port; -1 when the port is taken.
int bind_udp(uint16_t port, uint16_t* bound) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof at;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
    if (bound) *bound = ntohs(at.sin_port);
    return fd;
}

struct Datagram {
    std::string text;
    std::string sender;
};

// One datagram within the wait; none on a time-out or an error.
std::optional<Datagram> receive(int fd, std::chrono::milliseconds wait) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, int(wait.count())) <= 0) return std::nullopt;
    char buf[DATAGRAM_MAX];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return std::nullopt;
    char host[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, host, sizeof host);
    return Datagram{text::lossy_utf8_per_byte(std::string_view(buf, size_t(n))), host};
}

std::mutex TAPPED_LOCK;
std::vector<std::string> TAPPED;

}  // namespace

std::optional<Beacon> parse_beacon(std::string_view text) {
    text = trim(text);
    if (text.size() < 5 || text.substr(0, 5) != "VORN1") return std::nullopt;
    auto body = trim(text.substr(5));
    auto port = number<uint16_t>(raw_value(body, "port"));
    if (!port) return std::nullopt;
    Beacon b;
    b.port = *port;
    b.video = number<uint16_t>(raw_value(body, "video")).value_or(0);
    b.control = number<uint16_t>(raw_value(body, "control")).value_or(0);
    b.proto = number<uint32_t>(raw_value(body, "proto")).value_or(0);
    b.tag = std::string(raw_value(body, "tag").value_or(""));
    b.tap = number<uint32_t>(raw_value(body, "tap")).value_or(0);
    b.mode = std::string(raw_value(body, "mode").value_or(""));
    b.cap = number<uint32_t>(raw_value(body, "cap")).value_or(0);
    return b;
}

std::optional<std::string> serial_for_host(const std::vector<std::string>& serials, std::string_view host) {
    for (const auto& s : serials) {
        auto colon = s.rfind(':');
        if (colon != std::string::npos && std::string_view(s).substr(0, colon) == host) return s;
    }
    return std::nullopt;
}

// ---- knocks -------------------------------------------------------------------

void queue_tap(const std::string& sender) {
    std::lock_guard lock(TAPPED_LOCK);
    if (TAPPED.size() < TAPPED_MAX) TAPPED.push_back(sender);
}

std::vector<std::string> take_tapped() {
    std::lock_guard lock(TAPPED_LOCK);
    return std::exchange(TAPPED, {});
}

bool KnockFilter::accept(const std::string& sender, waits::Ms now) {
    if (sender == last_ && now - last_at_ < std::chrono::seconds(5)) return false;
    last_ = sender;
    last_at_ = now;
    return true;
}

KnockListener::KnockListener(uint16_t port, const waits::Clock& clock) {
    int fd = bind_udp(port, &port_);
    if (fd < 0) return;
    thread_ = std::jthread([fd, clock](std::stop_token stop) {
        KnockFilter filter(clock.now());
        while (!stop.stop_requested()) {
            // A short wait only so that a stop is noticed.
            auto d = receive(fd, std::chrono::milliseconds(200));
            if (!d) continue;
            auto b = parse_beacon(d->text);
            if (!b || b->tap == 0) continue;
            if (filter.accept(d->sender, clock.now())) queue_tap(d->sender);
        }
        ::close(fd);
    });
}

void listen_for_knocks(uint16_t port) {
    static std::atomic<bool> STARTED{false};
    if (STARTED.exchange(true)) return;
    // Lives for the whole process.
    static KnockListener* listener = new KnockListener(port);
    (void)listener;
}

KnockAdoption adopt_knock(const std::vector<std::string>& tapped, bool pairing_page,
                          const std::vector<std::string>& registry_serials) {
    KnockAdoption a;
    if (tapped.empty() || !pairing_page) return a;
    for (const auto& address : tapped) {
        if (auto serial = serial_for_host(registry_serials, address)) {
            a.note = fmt::format("{} 敲了两下，正在连接…", address);
            a.attach = serial;
            return a;
        }
        a.note = fmt::format("检测到 {} 的敲击，但这台手机还没连过——先在列表里连一次", address);
    }
    return a;
}

// ---- the command line ---------------------------------------------------------

std::vector<Beacon> discover(std::chrono::milliseconds duration, uint16_t port) {
    std::vector<Beacon> out;
    int fd = bind_udp(port, nullptr);
    if (fd < 0) return out;
    auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline) {
        auto d = receive(fd, std::chrono::milliseconds(300));
        if (!d) continue;
        auto b = parse_beacon(d->text);
        if (!b) continue;
        b->host = d->sender;
        bool seen = std::any_of(out.begin(), out.end(), [&](auto& o) { return o.host == b->host && o.port == b->port; });
        if (!seen) out.push_back(std::move(*b));
    }
    ::close(fd);
    return out;
}

std::optional<size_t> watch_taps(std::optional<std::chrono::milliseconds> duration, bool connect,
                                 const WatchOptions& options) {
    std::ostream& out = options.out ? *options.out : std_streams::out();
    std::ostream& err = options.err ? *options.err : std_streams::err();
    int fd = bind_udp(options.port, nullptr);
    if (fd < 0) {
        err << fmt::format("端口 {:d} 被占用（已经有别的发现进程在跑？）\n", options.port);
        return std::nullopt;
    }
    out << fmt::format("等待双击信标（udp/{:d}）…\n", options.port) << std::flush;
    std::vector<std::string> serials;
    if (connect) {
        if (options.serials) {
            serials = *options.serials;
        } else {
            for (const auto& k : devices::Registry::load().known) serials.push_back(k.serial);
        }
    }
    const uint16_t service_port =
        options.service_port ? options.service_port
                             : uint16_t(std::min<uint32_t>(config::get().net_control_port + 6u, 65535u));
    auto now = [] { return std::chrono::duration_cast<waits::Ms>(std::chrono::steady_clock::now().time_since_epoch()); };
    auto start = now();
    KnockFilter filter(start - std::chrono::seconds(60));
    size_t count = 0;
    while (!duration || now() - start < *duration) {
        auto d = receive(fd, std::chrono::milliseconds(300));
        if (!d) continue;
        auto b = parse_beacon(d->text);
        if (!b || b->tap == 0 || !filter.accept(d->sender, now())) continue;
        // Anyone on the network can send a beacon: its tag is shown, never
        // sent to the terminal as control bytes.
        out << fmt::format("[敲击] {}:{:d} tap={:d}s tag={}\n", text::escaped(d->sender), b->port, b->tap,
                           text::escaped(b->tag));
        // A token goes only to the address of a phone we already know (anyone
        // on the LAN can send a beacon), and only that phone's own token: the
        // token file holds whichever phone was booted last.
        if (connect) {
            if (auto serial = serial_for_host(serials, d->sender)) {
                auto token = auth::for_phone(*serial);
                if (!token)
                    out << fmt::format("     → 不知道 {} 的令牌，没有连接（先在这台电脑上连它一次）\n", text::escaped(d->sender));
                else if (rpc::connect(d->sender, service_port, *token))
                    out << fmt::format("     → 已连接 {}:{:d}\n", text::escaped(d->sender), service_port);
                else
                    out << fmt::format("     → 连不上 {}:{:d}（令牌不对？会话没在跑？）\n", text::escaped(d->sender), service_port);
            }
        }
        out << std::flush;
        ++count;
    }
    ::close(fd);
    return count;
}

}  // namespace rpc
