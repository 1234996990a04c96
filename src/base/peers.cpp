#include "base/peers.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "base/text.hpp"

namespace peers {

namespace {

bool local_v4(in_addr_t host_order) {
    const uint32_t a = host_order;
    return (a >> 24) == 127 ||          // loopback
           (a >> 24) == 0 ||            // "this network", the unspecified address
           (a >> 16) == 0xA9FE ||       // link-local 169.254/16
           a == 0xFFFFFFFFu;            // limited broadcast
}

bool same_v6(const in6_addr& a, const in6_addr& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

std::optional<std::string> address_of(int fd) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET)
        return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text)) return std::nullopt;
    return std::string(text);
}

bool same_user(int fd) {
    sockaddr_in peer{}, self{};
    socklen_t pl = sizeof peer, sl = sizeof self;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0 || peer.sin_family != AF_INET) return false;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &sl) != 0) return false;
    // The kernel's table prints each address as the raw 32-bit word and the port as a number.
    auto key = [](const sockaddr_in& a) {
        return fmt::format("{:08X}:{:04X}", static_cast<uint32_t>(a.sin_addr.s_addr), ntohs(a.sin_port));
    };
    // The peer's own socket: its local end is our remote one and the other way round.
    const std::string local = key(peer), remote = key(self);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the header
    while (std::getline(table, line)) {
        const auto words = text::fields(line);
        if (words.size() < 8 || words[1] != local || words[2] != remote) continue;
        uint64_t uid = 0;
        auto [end, ec] = std::from_chars(words[7].data(), words[7].data() + words[7].size(), uid);
        return ec == std::errc() && uid == static_cast<uint64_t>(::geteuid());
    }
    return false;
}

bool admits(const Rule& rule, int fd) {
    auto address = address_of(fd);
    if (!address) return false;
    if (std::find(rule.addresses.begin(), rule.addresses.end(), *address) != rule.addresses.end()) return true;
    in_addr a{};
    if (!rule.loopback || ::inet_pton(AF_INET, address->c_str(), &a) != 1 || (ntohl(a.s_addr) >> 24) != 127)
        return false;
    return same_user(fd);
}

bool is_this_computer(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        const auto& v4 = *reinterpret_cast<const sockaddr_in*>(address);
        if (local_v4(ntohl(v4.sin_addr.s_addr))) return true;
    } else if (address->sa_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6) || IN6_IS_ADDR_LINKLOCAL(&v6)) return true;
        if (IN6_IS_ADDR_V4MAPPED(&v6) || IN6_IS_ADDR_V4COMPAT(&v6)) {
            sockaddr_in inner{};
            inner.sin_family = AF_INET;
            std::memcpy(&inner.sin_addr, v6.s6_addr + 12, 4);
            return is_this_computer(reinterpret_cast<const sockaddr*>(&inner));
        }
    } else {
        return true;  // nothing else is ever relayed to
    }
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return true;  // unknown interfaces: assume the worst
    bool own = false;
    for (auto* i = list; i && !own; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != address->sa_family) continue;
        if (address->sa_family == AF_INET)
            own = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr ==
                  reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr;
        else
            own = same_v6(reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr,
                          reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
    }
    ::freeifaddrs(list);
    return own;
}

}  // namespace peers
