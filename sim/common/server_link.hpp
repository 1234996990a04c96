#pragma once
// The per-world adb server: it keeps the forward and reverse tables and the
// relays alive between adb calls. Reached through a unix socket in the world.

#include <optional>
#include <string>
#include <vector>

#include "sim.hpp"

namespace sim {

fs::path server_socket(const fs::path& home);
fs::path server_pid_file(const fs::path& home);

struct ServerReply {
    bool ok = false;
    std::string text;
};

// Sends one request (tab-joined words) and reads the reply; nullopt when no
// server answers.
std::optional<ServerReply> server_request(const fs::path& home, const std::vector<std::string>& words);

// Starts the server when none answers. `started` tells whether this call
// started it. False when it could not be started.
bool ensure_server(const fs::path& home, bool* started);

// Asks the server to end, then makes sure it has (by its pid file).
void stop_server(const fs::path& home);

}  // namespace sim
