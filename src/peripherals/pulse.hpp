#pragma once
// Loading and unloading sound-server modules. The virtual microphone's pipe
// source is loaded through the module tool `pulse-module`, a small client of
// the PulseAudio library that this program compiles at first use; and a
// diagnostic loads a module by speaking request records on the server's
// local socket itself.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/net.hpp"
#include "base/result.hpp"

namespace pulse {

// $HOME/.cache/android-vorn/pulse-module; none without HOME.
std::optional<std::filesystem::path> tool_path();
// The module tool's C source, fixed when this program is built.
std::filesystem::path tool_source();
// The module tool, built again when it is missing or older than its source;
// none when it can be neither found nor built.
std::optional<std::filesystem::path> module_tool();

// The pipe source reading the FIFO, named as given: its module number.
Result<uint32_t> load_pipe_source(const std::string& fifo, const std::string& source);
Result<void> unload_module(uint32_t number);
// The argument text of the pipe source.
std::string pipe_source_arguments(const std::string& fifo, const std::string& source);

// ---- the diagnostic's own records ------------------------------------------

struct Packet {
    uint32_t tag = 0;
    uint8_t command = 0;
    std::string fields;
};

// One record: length (5 + fields), tag, command, fields; big-endian.
std::string packet(uint32_t tag, uint8_t command, std::string_view fields);
// Typed fields appended to a field buffer.
void tag_u32(std::string& fields, uint32_t value);
void tag_string(std::string& fields, std::string_view text);
void tag_bytes(std::string& fields, std::string_view bytes);
// The next record; nothing on a read failure or a length outside 5..1 MiB.
std::optional<Packet> read_packet(net::Socket& socket);
// The reason of an error reply's fields.
std::string error_reason(std::string_view fields);
// The socket path: PULSE_SERVER "unix:PATH", else $XDG_RUNTIME_DIR/pulse/native.
Result<std::string> socket_path();

// The module's number, or why it could not be loaded.
Result<uint32_t> load_module(const std::string& module, const std::string& arguments);

}  // namespace pulse
