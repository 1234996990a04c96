#pragma once
// The capture proxy: a small HTTP proxy that records the request line of
// every connection (plain requests and HTTPS tunnels), forwards the traffic
// so the phone keeps working, and the phone's global proxy setting around it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/peers.hpp"
#include "base/result.hpp"

struct sockaddr;

namespace capture {

struct Entry {
    std::string method;
    std::string target;
    bool tunnel = false;

    friend bool operator==(const Entry&, const Entry&) = default;
};

struct Entries {
    std::mutex lock;
    std::vector<Entry> list;
};

// Whether a request may be relayed to the address. The proxy serves the
// phone's web traffic, never a way into this computer: by default anything
// that is this computer itself is refused.
using Outside = std::function<bool(const sockaddr*)>;
bool not_this_computer(const sockaddr* address);

struct Policy {
    peers::Rule peers;  // who may connect; everyone else is closed unread
    Outside outside = not_this_computer;
};

class Proxy {
public:
    // Listens on all interfaces; port 0 lets the system choose.
    static Result<Proxy> start(uint16_t port, Policy policy);
    Proxy(Proxy&&) = default;
    Proxy& operator=(Proxy&&) = default;
    ~Proxy();

    std::vector<Entry> entries() const;
    uint16_t port() const { return port_; }

private:
    Proxy() = default;
    std::shared_ptr<Entries> entries_;
    std::shared_ptr<std::atomic<bool>> stop_;
    uint16_t port_ = 0;
};

std::vector<Entry> wait_for(const Proxy& proxy, size_t count, std::chrono::milliseconds duration);

// The phone's http_proxy value, or why it could not be read: only a value
// read is ever put back.
Result<std::string> current_proxy(const std::string& serial);
// The sentence for a capture that did not start for want of that value.
std::string unread_proxy_text(const std::string& why);
void set_proxy(const std::string& serial, const std::string& value);

std::optional<std::pair<std::string, std::string>> parse_request_line(std::string_view line);
// host, port, path of an absolute "http://" or "https://" address.
std::optional<std::tuple<std::string, uint16_t, std::string>> split_target(std::string_view address);

// Serves one accepted connection to its end; owns the descriptor. A target
// that is not outside gets "403 Forbidden" (recorded all the same).
void handle(int fd, std::shared_ptr<Entries> entries, const Outside& outside);

// The desktop's capture job: the proxy on `port` for `seconds`, only for
// this phone, the phone pointed at `dial_host`; the notice text.
std::string run_capture(const std::string& serial, const std::optional<std::string>& dial_host, uint16_t port,
                        std::chrono::milliseconds duration);

}  // namespace capture
