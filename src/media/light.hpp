#pragma once
// The phone's light and proximity sensor events on the service RPC link:
// subscribing, asking the current state, setting the brightness and the
// slit, the event record and its one-line description, and trigger rules
// that tie events to desktop actions run through `sh -c`. Each operation
// opens its own connection and closes it before it returns.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/net.hpp"

namespace light {

struct Event {
    uint8_t kind = 0;
    uint64_t stamp = 0;
    float lux = 0, coupling = 0;
    std::string detail;
    uint64_t duration_ms = 0;
    float red = 0, green = 0, blue = 0;
    int32_t brightness = 0;
    bool flag = false;
    float extra12 = 0, extra13 = 0, extra14 = 0;

    std::string describe() const;
};

struct Rule {
    std::string filter;
    std::string action;
    uint8_t kind = 0;
    friend bool operator==(const Rule&, const Rule&) = default;
};

struct Slit {
    uint32_t width = 6, colour = 0xFFFFFFFF, alpha = 255, f4 = 0;
    std::string label = "static";
    uint64_t f6 = 400;
    std::string text;
};

bool write_frame(net::Socket& socket, uint8_t type, std::string_view payload);
std::optional<std::pair<uint8_t, std::string>> read_one(net::Socket& socket);
std::optional<Event> decode(std::string_view payload);

std::optional<Event> state(const std::string& host, uint16_t port, const std::string& token);
bool set(const std::string& host, uint16_t port, const std::string& token, uint32_t brightness,
         std::optional<bool> keep_on);
bool slit(const std::string& host, uint16_t port, const std::string& token, const Slit& request);

struct Watched {
    bool subscribed = false;
    uint64_t events = 0;
};
// Prints "[光] ..." per event (unless quiet) and starts the matching rules'
// commands without waiting; seconds 0 runs until the link ends.
Watched watch(const std::string& host, uint16_t port, const std::string& token, uint32_t flags, uint64_t seconds,
              const std::vector<Rule>& rules, bool quiet);

std::optional<Rule> parse_rule(std::string_view text);
std::vector<Rule> parse_rule_list(std::string_view text);
std::string resolve(std::string_view action);

}  // namespace light
