#include "link/mdns.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <deque>

namespace mdns {

namespace {

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

struct Cursor {
    std::string_view bytes;
    size_t at = 0;

    bool has(size_t n) const { return at <= bytes.size() && bytes.size() - at >= n; }
    uint16_t u16(size_t pos) const {
        return uint16_t((uint8_t(bytes[pos]) << 8) | uint8_t(bytes[pos + 1]));
    }
};

// A possibly compressed name starting at `pos`; `end` gets the position after
// it in the record. Jumps are bounded so a loop of pointers ends.
std::optional<std::string> read_name(std::string_view bytes, size_t pos, size_t* end) {
    std::string name;
    bool jumped = false;
    for (int hops = 0; hops < 64;) {
        if (pos >= bytes.size()) return std::nullopt;
        uint8_t len = uint8_t(bytes[pos]);
        if (len == 0) {
            if (!jumped) *end = pos + 1;
            if (name.empty()) name.push_back('.');
            return name;
        }
        if ((len & 0xC0) == 0xC0) {
            if (pos + 1 >= bytes.size()) return std::nullopt;
            if (!jumped) *end = pos + 2;
            jumped = true;
            pos = size_t((len & 0x3F) << 8) | uint8_t(bytes[pos + 1]);
            ++hops;
            continue;
        }
        if (len & 0xC0) return std::nullopt;
        if (pos + 1 + len > bytes.size()) return std::nullopt;
        name.append(bytes.substr(pos + 1, len));
        name += '.';
        if (name.size() > 1024) return std::nullopt;
        pos += 1 + len;
    }
    return std::nullopt;
}

void put_u16(std::string& out, uint16_t v) {
    out += char(v >> 8);
    out += char(v & 0xFF);
}

}  // namespace

std::string query_packet(std::string_view type) {
    std::string out(12, '\0');
    out[5] = 1;  // one question
    size_t start = 0;
    while (start < type.size()) {
        size_t dot = type.find('.', start);
        if (dot == std::string_view::npos) dot = type.size();
        auto label = type.substr(start, std::min<size_t>(dot - start, 63));
        if (!label.empty()) {
            out += char(label.size());
            out.append(label);
        }
        start = dot + 1;
    }
    out += '\0';
    put_u16(out, rr::PTR);
    put_u16(out, 1);  // class IN
    return out;
}

std::optional<std::vector<Record>> parse_packet(std::string_view bytes) {
    Cursor c{bytes};
    if (!c.has(12)) return std::nullopt;
    uint16_t questions = c.u16(4);
    size_t records = size_t(c.u16(6)) + c.u16(8) + c.u16(10);
    c.at = 12;
    for (uint16_t i = 0; i < questions; ++i) {
        size_t end = 0;
        if (!read_name(bytes, c.at, &end)) return std::nullopt;
        c.at = end;
        if (!c.has(4)) return std::nullopt;
        c.at += 4;
    }
    std::vector<Record> out;
    for (size_t i = 0; i < records; ++i) {
        size_t end = 0;
        auto name = read_name(bytes, c.at, &end);
        if (!name) return std::nullopt;
        c.at = end;
        if (!c.has(10)) return std::nullopt;
        Record r;
        r.name = std::move(*name);
        r.type = c.u16(c.at);
        size_t length = c.u16(c.at + 8);
        c.at += 10;
        if (!c.has(length)) return std::nullopt;
        size_t data = c.at;
        switch (r.type) {
        case rr::PTR: {
            auto target = read_name(bytes, data, &end);
            if (!target) return std::nullopt;
            r.target = std::move(*target);
            break;
        }
        case rr::SRV: {
            if (length < 7) return std::nullopt;
            r.port = c.u16(data + 4);
            auto target = read_name(bytes, data + 6, &end);
            if (!target) return std::nullopt;
            r.target = std::move(*target);
            break;
        }
        case rr::A: {
            if (length != 4) return std::nullopt;
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, bytes.data() + data, text, sizeof text);
            r.address = {false, text};
            break;
        }
        case rr::AAAA: {
            if (length != 16) return std::nullopt;
            char text[INET6_ADDRSTRLEN];
            inet_ntop(AF_INET6, bytes.data() + data, text, sizeof text);
            r.address = {true, text};
            break;
        }
        default:
            break;
        }
        c.at = data + length;
        out.push_back(std::move(r));
    }
    return out;
}

Resolver::Resolver(std::string type) : type_(std::move(type)) {
    if (type_.empty() || type_.back() != '.') type_ += '.';
}

std::vector<Service> Resolver::feed(const std::vector<Record>& records) {
    auto find = [](auto& list, std::string_view key) {
        return std::find_if(list.begin(), list.end(), [&](auto& e) { return same_name(e.first, key); });
    };
    for (const auto& r : records) {
        if (r.type == rr::PTR && same_name(r.name, type_)) {
            bool known = std::any_of(instances_.begin(), instances_.end(),
                                     [&](auto& i) { return same_name(i, r.target); });
            if (!known) instances_.push_back(r.target);
        } else if (r.type == rr::SRV) {
            auto it = find(srv_, r.name);
            if (it == srv_.end()) srv_.emplace_back(r.name, Srv{r.target, r.port});
            else it->second = Srv{r.target, r.port};
        } else if (r.type == rr::A || r.type == rr::AAAA) {
            auto it = find(hosts_, r.name);
            if (it == hosts_.end()) it = hosts_.insert(hosts_.end(), {r.name, {}});
            if (std::find(it->second.begin(), it->second.end(), r.address) == it->second.end())
                it->second.push_back(r.address);
        }
    }
    std::vector<Service> fresh;
    for (const auto& instance : instances_) {
        auto srv = find(srv_, instance);
        if (srv == srv_.end()) continue;
        auto host = find(hosts_, srv->second.host);
        if (host == hosts_.end() || host->second.empty()) continue;
        Service s{instance, srv->second.port, host->second};
        auto told = std::find_if(told_.begin(), told_.end(), [&](auto& t) { return same_name(t.name, instance); });
        if (told != told_.end() && *told == s) continue;
        if (told != told_.end()) *told = s;
        else told_.push_back(s);
        fresh.push_back(std::move(s));
    }
    return fresh;
}

namespace {

constexpr uint16_t MDNS_PORT = 5353;
constexpr const char* MDNS_GROUP = "224.0.0.251";

class QuerierBrowse : public Browse {
public:
    QuerierBrowse(int fd, std::string type) : fd_(fd), type_(type), resolver_(std::move(type)) {
        send_query();
    }
    ~QuerierBrowse() override { ::close(fd_); }

    std::optional<Event> next(std::chrono::milliseconds wait) override {
        auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            if (!ready_.empty()) {
                Event e{Event::Kind::Resolved, std::move(ready_.front())};
                ready_.pop_front();
                return e;
            }
            auto now = std::chrono::steady_clock::now();
            if (now >= next_query_) send_query();
            if (now >= deadline) return std::nullopt;
            auto slice = std::min(deadline, next_query_) - now;
            pollfd p{fd_, POLLIN, 0};
            int n = ::poll(&p, 1, int(std::chrono::duration_cast<std::chrono::milliseconds>(slice).count()) + 1);
            if (n <= 0) continue;
            char buf[9000];
            ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
            if (got <= 0) continue;
            if (auto records = parse_packet(std::string_view(buf, size_t(got))))
                for (auto& s : resolver_.feed(*records)) ready_.push_back(std::move(s));
        }
    }

private:
    void send_query() {
        auto packet = query_packet(type_);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(MDNS_PORT);
        inet_pton(AF_INET, MDNS_GROUP, &to.sin_addr);
        ::sendto(fd_, packet.data(), packet.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
        // Ask again after 1 s, then less and less often, as responders expect.
        interval_ = interval_.count() == 0 ? std::chrono::seconds(1) : std::min(interval_ * 2, std::chrono::seconds(60));
        next_query_ = std::chrono::steady_clock::now() + interval_;
    }

    int fd_;
    std::string type_;
    Resolver resolver_;
    std::deque<Service> ready_;
    std::chrono::steady_clock::time_point next_query_;
    std::chrono::seconds interval_{0};
};

class Querier : public Browser {
public:
    std::unique_ptr<Browse> browse(std::string_view type) override {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return nullptr;
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(MDNS_PORT);
        at.sin_addr.s_addr = htonl(INADDR_ANY);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
            // Another responder holds 5353 exclusively: ask from a port of our
            // own and take the unicast answers.
            at.sin_port = 0;
            if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
                ::close(fd);
                return nullptr;
            }
        }
        ip_mreq group{};
        inet_pton(AF_INET, MDNS_GROUP, &group.imr_multiaddr);
        group.imr_interface.s_addr = htonl(INADDR_ANY);
        setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group);
        unsigned char ttl = 255;
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        return std::make_unique<QuerierBrowse>(fd, std::string(type));
    }
};

}  // namespace

std::unique_ptr<Browser> open_querier() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    ::close(fd);
    return std::make_unique<Querier>();
}

}  // namespace mdns
