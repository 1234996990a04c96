// The loopback daemon: one JSON request per line in, one answer per line out,
// a thread per connection and a heartbeat that keeps the phone's session up.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "link/adb.hpp"
#include "automation/agent.hpp"
#include "session/apps.hpp"
#include "link/auth.hpp"
#include "base/config.hpp"
#include "base/helpers.hpp"
#include "base/peers.hpp"
#include "base/text.hpp"

namespace agent {

std::string arg_text(const json::Value& v) {
    if (auto s = v.as_string()) return *s;
    if (auto b = v.as_bool()) return *b ? "true" : "false";
    if (auto d = v.as_number()) {
        if (std::trunc(*d) == *d) {
            // Clamped to the signed 64-bit range; 2^63 itself is out of it.
            if (*d >= 9223372036854775808.0) return std::to_string(std::numeric_limits<int64_t>::max());
            if (*d <= -9223372036854775808.0) return std::to_string(std::numeric_limits<int64_t>::min());
            return std::to_string(static_cast<int64_t>(*d));
        }
        char buf[512];
        auto r = std::to_chars(buf, buf + sizeof buf, *d, std::chars_format::fixed);
        return std::string(buf, r.ptr);
    }
    return "";
}

std::string reply_line(const json::Value& answer) {
    std::string line = json::to_text(answer) + "\n";
    for (auto& c : line)
        if (c == '\n') c = ' ';
    line += '\n';
    return line;
}

json::Value serve_one(const std::string& serial, std::string_view line) {
    auto parsed = json::parse(line, {.refuse_repeated_names = true});
    if (!parsed) return error_value("BAD_JSON", fmt::format("请求不是 JSON：{}", parsed.error().text()));
    const json::Value& request = *parsed;
    const json::Object* members = request.as_object();
    const json::Value* command = request.get("command");
    if (!members || members->empty() || !command || !command->is_string())
        return error_value("BAD_ARGS", "缺 command（例如 \"--tap\"）");

    Globals g;
    g.json = true;
    g.serial = serial;
    if (auto s = request.get("serial"); s && s->as_string() && !s->as_string()->empty()) g.serial = *s->as_string();
    if (auto d = request.get("display"); d && d->as_number()) {
        double n = *d->as_number();
        if (std::trunc(n) == n && n >= 0 && n <= 9e15)
            g.display = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(n)));
    }
    if (auto c = request.get("confirm"); c && c->as_string()) g.confirm = *c->as_string();
    if (auto r = request.get("dry_run"); r && r->as_bool() && *r->as_bool()) g.dry_run = true;

    Args args;
    if (auto a = request.get("args"); a && a->as_array())
        for (const auto& e : *a->as_array()) args.push_back(arg_text(e));
    // A NUL cannot travel in a program's arguments: the phone would get a
    // text cut short at it (an unfinished quote, another serial).
    auto has_nul = [](const std::string& t) { return t.find('\0') != std::string::npos; };
    if (std::any_of(args.begin(), args.end(), has_nul) || has_nul(*g.serial) || (g.confirm && has_nul(*g.confirm)))
        return error_value("BAD_ARGS", "参数里不能有空字符（\\u0000）");

    auto inner = parse_globals(args);
    if (inner.display) g.display = inner.display;
    if (inner.confirm) g.confirm = inner.confirm;
    if (inner.serial) g.serial = inner.serial;
    if (inner.dry_run) g.dry_run = true;

    const std::string& word = *command->as_string();
    // Requests for other phones run beside this one in the same process.
    auth::WorkingFor working_for(*g.serial);
    auto value = execute(*g.serial, g, word, args);
    if (!value) return error_value("UNKNOWN_COMMAND", fmt::format("agent 不处理 {}", word));
    return std::move(*value);
}

bool looks_like_http(std::string_view line) {
    static constexpr std::string_view METHODS[] = {"GET ",    "POST ",  "PUT ",     "HEAD ", "DELETE ",
                                                   "OPTIONS ", "PATCH ", "CONNECT ", "TRACE "};
    for (auto m : METHODS)
        if (line.starts_with(m)) return true;
    return line.find(" HTTP/1.") != std::string_view::npos || line.find(" HTTP/2") != std::string_view::npos;
}

bool peer_is_same_user(int fd) { return peers::same_user(fd); }

namespace {
// The connection whose request this thread runs; -1 outside the daemon.
thread_local int REQUESTER = -1;
}  // namespace

bool requester_gone() {
    if (REQUESTER < 0) return false;
    char c = 0;
    // A next request waiting in the buffer is no hang-up; only the end of
    // the stream or a broken connection is.
    const ssize_t n = ::recv(REQUESTER, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

struct Daemon::State {
    std::mutex lock;
    std::condition_variable named;
    std::optional<std::string> serial;  // none until the phone is looked up
    std::optional<std::string> lookup_failure;  // why the last look-up found no phone
    std::chrono::milliseconds idle{IDLE_LIMIT};
    std::atomic<bool> stop{false};

    // The places, by connection number. A place is taken from the
    // connection that has waited longest for its next request when all are
    // held, so idle connections can never keep their user out; only
    // connections in the middle of a request keep theirs.
    struct Place {
        int fd = -1;
        std::chrono::steady_clock::time_point idle_since;
        bool working = false;
    };
    std::mutex places_lock;
    std::map<uint64_t, Place> places;
    uint64_t next_place = 1;

    // A place for the connection; none when every place is working.
    std::optional<uint64_t> admit(int fd) {
        std::lock_guard held(places_lock);
        const auto now = std::chrono::steady_clock::now();
        if (places.size() >= MAX_CONNECTIONS) {
            auto oldest = places.end();
            for (auto it = places.begin(); it != places.end(); ++it)
                if (!it->second.working && (oldest == places.end() || it->second.idle_since < oldest->second.idle_since))
                    oldest = it;
            if (oldest == places.end()) return std::nullopt;
            // Its thread still owns the socket (it leaves its place before it
            // closes), so the descriptor is still that connection's.
            ::shutdown(oldest->second.fd, SHUT_RDWR);
            places.erase(oldest);
        }
        const uint64_t id = next_place++;
        places[id] = Place{fd, now, false};
        return id;
    }
    // Whether the connection still has its place; a request that came in
    // as the place was taken is not served.
    bool begin_request(uint64_t id) {
        std::lock_guard held(places_lock);
        auto it = places.find(id);
        if (it == places.end()) return false;
        it->second.working = true;
        return true;
    }
    void end_request(uint64_t id) {
        std::lock_guard held(places_lock);
        if (auto it = places.find(id); it != places.end()) {
            it->second.working = false;
            it->second.idle_since = std::chrono::steady_clock::now();
        }
    }
    void leave(uint64_t id) {
        std::lock_guard held(places_lock);
        places.erase(id);
    }
};

std::string busy_line() {
    return reply_line(error_value(
        "BUSY", fmt::format("daemon 正忙：已经有 {} 个连接（上限），先关掉用完的连接再连", MAX_CONNECTIONS)));
}

namespace {

// Serves one connection until the peer leaves, breaks the protocol, stays
// silent for the idle limit or the daemon stops.
void serve_connection(net::Socket& socket, Daemon::State& state, uint64_t place) {
    AuditHandOff hand_off;
    socket.set_read_timeout(net::Ms{250});
    socket.set_write_timeout(net::Ms{10000});
    std::string pending;
    bool first = true;
    char buffer[8192];
    auto waiting_since = std::chrono::steady_clock::now();
    while (!state.stop) {
        if (std::chrono::steady_clock::now() - waiting_since > state.idle) return;
        auto r = socket.read_some(buffer);
        if (r.status == net::Io::timeout) continue;
        if (r.status != net::Io::ok) return;
        pending.append(buffer, r.n);
        size_t from = 0;
        while (true) {
            size_t nl = pending.find('\n', from);
            if (nl == std::string::npos) break;
            std::string_view line(pending.data() + from, nl - from);
            from = nl + 1;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line.size() > MAX_LINE || !is_utf8(line)) return;
            if (first && looks_like_http(line)) return;
            first = false;
            if (line.find_first_not_of(" \t\r\f\v") == std::string_view::npos) continue;
            if (!state.begin_request(place)) return;
            std::optional<std::string> serial, failure;
            {
                std::unique_lock held(state.lock);
                while (!state.serial && !state.lookup_failure && !state.stop)
                    state.named.wait_for(held, std::chrono::milliseconds(250));
                serial = state.serial;
                failure = state.lookup_failure;
            }
            if (!serial && !failure) return;
            REQUESTER = socket.fd();
            auto reply = reply_line(serial ? serve_one(*serial, line) : error_value("NO_ANSWER", *failure));
            REQUESTER = -1;
            if (socket.write_all(reply) != net::Io::ok) return;
            state.end_request(place);
            waiting_since = std::chrono::steady_clock::now();
        }
        pending.erase(0, from);
        if (pending.size() > MAX_LINE) return;
    }
}

}  // namespace

Daemon::Daemon(net::Listener listener, std::string serial, std::chrono::milliseconds idle)
    : Daemon(std::move(listener), idle) {
    set_serial(std::move(serial));
}

void Daemon::set_serial(std::string serial) {
    std::lock_guard held(state_->lock);
    state_->serial = std::move(serial);
    state_->lookup_failure.reset();
    state_->named.notify_all();
}

void Daemon::set_lookup_failure(std::string cause) {
    std::lock_guard held(state_->lock);
    state_->lookup_failure = std::move(cause);
    state_->named.notify_all();
}

Daemon::Daemon(net::Listener listener, std::chrono::milliseconds idle) : state_(std::make_shared<State>()) {
    state_->idle = idle;
    auto state = state_;
    server_ = std::make_unique<net::Server>(std::move(listener), [state](net::Socket& socket) {
        if (peer_is_same_user(socket.fd())) {
            if (auto place = state->admit(socket.fd())) {
                serve_connection(socket, *state, *place);
                // The place is free before the peer sees the close.
                state->leave(*place);
            } else {
                // Turned away with a word, not a silent close.
                socket.set_write_timeout(net::Ms{1000});
                (void)socket.write_all(busy_line());
            }
        }
        socket.close();
    });
}

Daemon::~Daemon() {
    state_->stop = true;
    server_.reset();
    flush_audit();
}

uint16_t Daemon::port() const { return server_->port(); }

size_t Daemon::requests_in_progress() const {
    std::lock_guard held(state_->places_lock);
    return size_t(std::count_if(state_->places.begin(), state_->places.end(),
                                [](const auto& place) { return place.second.working; }));
}

void serve(std::function<Result<std::string>()> find_phone, uint16_t port) {
    auto listener = net::listen("127.0.0.1", port);
    if (!listener) {
        std::fputs(fmt::format("端口 {:d} 起不来：{}\n", port, text::escaped(listener.error())).c_str(), stderr);
        std::exit(1);
    }
    std::fputs(fmt::format("[serve] 监听 127.0.0.1:{:d}（一个 JSON 一行）\n", port).c_str(), stderr);
    Daemon daemon(std::move(*listener));
    auto found = find_phone();
    std::string told;
    while (!found) {
        if (found.error() != told)
            std::fputs(fmt::format("[serve] 找不到手机：{}；每个请求先回答这个失败，再接着找\n", text::escaped(found.error())).c_str(), stderr);
        told = found.error();
        daemon.set_lookup_failure(found.error());
        std::this_thread::sleep_for(std::chrono::seconds(2));
        found = find_phone();
    }
    const std::string serial = std::move(*found);
    daemon.set_serial(serial);
    std::jthread heartbeat;
    uint64_t interval = config::get().agent_keepalive_secs;
    if (interval != 0) {
        std::string host = adb::service_host(serial);
        std::string token = auth::for_phone(serial).value_or("");
        uint16_t control = config::get().net_control_port;
        heartbeat = std::jthread([serial, host, token, control, interval](std::stop_token stop) {
            // The beats go to the daemon's phone, whichever phone the
            // requests looked up since.
            auth::WorkingFor working_for(serial);
            while (!stop.stop_requested()) {
                std::this_thread::sleep_for(std::chrono::seconds(interval));
                if (host.empty()) continue;
                std::optional<std::string_view> t;
                if (!token.empty()) t = token;
                (void)apps::line_at(host, control, t, "stats");  // failures are silent
            }
        });
        std::fputs(fmt::format("[serve] 每 {:d} 秒心跳一次，保持手机会话不超时退出\n", interval).c_str(), stderr);
    }
    while (true) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace agent
