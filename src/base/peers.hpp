#pragma once
// Who is on the other end of a connection, and which addresses are this
// computer itself. Listeners that serve one phone admit only that phone; the
// capture proxy never relays back into this computer.

#include <sys/socket.h>

#include <optional>
#include <string>
#include <vector>

namespace peers {

// The peers a listener serving one phone admits.
struct Rule {
    // The phone's own IPv4 addresses (its Wi-Fi address), dotted.
    std::vector<std::string> addresses;
    // A loopback peer that is a process of this same user: what arrives
    // through `adb reverse` (relayed by the adb server).
    bool loopback = false;
};

// The IPv4 peer of a connected socket, dotted; none for anything else.
std::optional<std::string> address_of(int fd);
// Whether the peer of a connected loopback socket belongs to this user, by
// the kernel's table of TCP sockets. A peer that cannot be placed is not.
bool same_user(int fd);
// Whether the rule admits the peer of the connected socket.
bool admits(const Rule& rule, int fd);

// Whether the address is this computer itself: unspecified, loopback,
// link-local, or an address of one of its interfaces.
bool is_this_computer(const sockaddr* address);

}  // namespace peers
