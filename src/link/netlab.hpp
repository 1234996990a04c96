#pragma once
// adb's port mappings: forwards (computer port to phone port) and reverses
// (phone port to computer port), each checked against adb's own list after
// it was asked for.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace netlab {

struct Mapping {
    std::string serial;
    uint16_t local = 0;
    uint16_t remote = 0;

    friend bool operator==(const Mapping&, const Mapping&) = default;
};

// "tcp:N" with N in 0..65535 (an optional "+"); none for anything else.
std::optional<uint16_t> port(std::string_view column);
std::vector<Mapping> parse_list(std::string_view text);

std::vector<Mapping> forwards(const std::string& serial);
std::vector<Mapping> reverses(const std::string& serial);
// The mapping made and seen in adb's list; the port it listens on (the one
// adb picked when asked for port 0).
Result<uint16_t> forward(const std::string& serial, uint16_t local, uint16_t remote);
Result<uint16_t> reverse(const std::string& serial, uint16_t phone, uint16_t computer);
// Removes one mapping; fails with adb's words when there was none to remove.
Result<void> forward_remove(const std::string& serial, uint16_t port);
Result<void> reverse_remove(const std::string& serial, uint16_t port);

}  // namespace netlab
