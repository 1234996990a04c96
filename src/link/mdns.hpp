#pragma once
// Multicast DNS service browsing behind a small interface: a browse of one
// service type gives "resolved" events (full instance name, port, addresses).
// The real browser is a querier of our own over UDP 5353; tests use a fake.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mdns {

struct Address {
    bool v6 = false;
    std::string text;  // dotted IPv4, or IPv6 without brackets or zone

    friend bool operator==(const Address&, const Address&) = default;
};

struct Service {
    std::string name;  // full instance name, "inst._adb-tls-connect._tcp.local."
    uint16_t port = 0;
    std::vector<Address> addresses;

    friend bool operator==(const Service&, const Service&) = default;
};

struct Event {
    enum class Kind { Resolved, Other };
    Kind kind = Kind::Other;
    Service service;
};

// One running browse; destroying it stops listening.
class Browse {
public:
    virtual ~Browse() = default;
    // The next event, waiting at most `wait`; none on a time-out.
    virtual std::optional<Event> next(std::chrono::milliseconds wait) = 0;
};

class Browser {
public:
    virtual ~Browser() = default;
    // Starts browsing one service type ("_adb-tls-connect._tcp.local.");
    // null when the browse cannot start.
    virtual std::unique_ptr<Browse> browse(std::string_view type) = 0;
};

// The querier of our own; null when no UDP socket can be had.
std::unique_ptr<Browser> open_querier();

// ---- the wire ---------------------------------------------------------------

namespace rr {
inline constexpr uint16_t A = 1;
inline constexpr uint16_t PTR = 12;
inline constexpr uint16_t TXT = 16;
inline constexpr uint16_t AAAA = 28;
inline constexpr uint16_t SRV = 33;
}  // namespace rr

// One resource record of an answer, the parts browsing needs.
struct Record {
    std::string name;    // owner name, labels joined by "." with a final "."
    uint16_t type = 0;
    std::string target;  // PTR: the instance; SRV: the host name
    uint16_t port = 0;   // SRV
    Address address;     // A, AAAA
};

// A PTR question for the service type, as one query packet (id 0, no flags).
std::string query_packet(std::string_view type);

// The answer, authority and additional records of a packet; none when the
// packet is cut short or malformed (a compression loop, a label past the end).
std::optional<std::vector<Record>> parse_packet(std::string_view bytes);

// Gathers records of several packets and tells which instances of one
// service type became resolvable (or changed port or addresses).
class Resolver {
public:
    explicit Resolver(std::string type);
    std::vector<Service> feed(const std::vector<Record>& records);

private:
    struct Srv {
        std::string host;
        uint16_t port = 0;
    };
    std::string type_;
    std::vector<std::string> instances_;
    std::vector<std::pair<std::string, Srv>> srv_;
    std::vector<std::pair<std::string, std::vector<Address>>> hosts_;
    std::vector<Service> told_;
};

}  // namespace mdns
