#pragma once
// Discovery beacons: the "VORN1" datagrams phones send to UDP 27190, the
// knock listener with its queue `TAPPED`, and the command line's collectors.

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/waits.hpp"

namespace rpc {

inline constexpr uint16_t DISCOVERY_PORT = 27190;

struct Beacon {
    std::string host;  // the sender's IP, filled in by the receiver
    uint16_t port = 0;
    uint16_t video = 0;
    uint16_t control = 0;
    uint32_t proto = 0;
    std::string tag;
    uint32_t tap = 0;
    std::string mode;
    uint32_t cap = 0;

    friend bool operator==(const Beacon&, const Beacon&) = default;
};

std::optional<Beacon> parse_beacon(std::string_view text);

// The first serial "host:port" whose host is exactly `host`.
std::optional<std::string> serial_for_host(const std::vector<std::string>& serials, std::string_view host);

// ---- knocks -------------------------------------------------------------------

inline constexpr size_t TAPPED_MAX = 8;

// Appends a knocking address to `TAPPED` unless eight are already waiting.
void queue_tap(const std::string& sender);
// Takes the whole queue, oldest first, leaving it empty.
std::vector<std::string> take_tapped();

// The same sender is accepted again only after 5 whole seconds.
class KnockFilter {
public:
    explicit KnockFilter(waits::Ms start) : last_at_(start) {}
    bool accept(const std::string& sender, waits::Ms now);

private:
    std::string last_;
    waits::Ms last_at_;
};

// The listener thread: binds UDP 0.0.0.0 at the port (0: a free one) and
// queues knocks until stopped. Not running when the port is taken.
class KnockListener {
public:
    explicit KnockListener(uint16_t port = DISCOVERY_PORT, const waits::Clock& clock = waits::real());
    bool running() const { return thread_.joinable(); }
    uint16_t port() const { return port_; }

private:
    uint16_t port_ = 0;
    std::jthread thread_;
};

// Starts the process's one knock listener (at most once; quietly nothing
// when the port is taken).
void listen_for_knocks(uint16_t port = DISCOVERY_PORT);

// What the pairing page does with the queued knocks on a tick.
struct KnockAdoption {
    std::optional<std::string> attach;  // the known serial to attach
    std::optional<std::string> note;    // the new pairing-page note
};
KnockAdoption adopt_knock(const std::vector<std::string>& tapped, bool pairing_page,
                          const std::vector<std::string>& registry_serials);

// ---- the command line ---------------------------------------------------------

// Beacons heard for a while, one per (host, port); empty when the port is taken.
std::vector<Beacon> discover(std::chrono::milliseconds duration, uint16_t port = DISCOVERY_PORT);

struct WatchOptions {
    uint16_t port = DISCOVERY_PORT;
    std::optional<std::vector<std::string>> serials;  // the known serials; none: the registry's
    std::ostream* out = nullptr;                      // none: standard output
    std::ostream* err = nullptr;                      // none: standard error
    // The service's RPC port a knocking phone is dialled at; 0: the one in
    // the settings (control port + 6). Never a port the beacon names: any
    // app on the phone can send a beacon.
    uint16_t service_port = 0;
};

// Prints knocks until the duration ends (forever without one); with `connect`
// tries the session handshake with each knocking known phone, at the
// service's own RPC port, presenting that phone's own token. The count of
// knocks printed; none when the port could not be bound (said on `err`).
std::optional<size_t> watch_taps(std::optional<std::chrono::milliseconds> duration, bool connect, const WatchOptions& options = {});

}  // namespace rpc
