#pragma once
// Loading and unloading sound-server modules. The virtual microphone's pipe
// source is loaded through the module tool `pulse-module`, a small client of
// the PulseAudio library that this program compiles at first use; and a
// diagnostic loads a module directly through that library (PulseAudio and
// PipeWire's PulseAudio service speak the same protocol to it).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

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

// ---- the diagnostic --------------------------------------------------------

// How long the diagnostic waits for the server, connecting and loading.
inline constexpr std::chrono::milliseconds LOAD_TIMEOUT{3000};

// The socket path: PULSE_SERVER "unix:PATH", else $XDG_RUNTIME_DIR/pulse/native.
Result<std::string> socket_path();
// The server's reason for an error code: its text and the code in brackets.
std::string error_reason(int code);

// Loads the module with the argument text through the sound server's own
// client library: the module's number, or why it could not be loaded.
Result<uint32_t> load_module(const std::string& module, const std::string& arguments);

}  // namespace pulse
