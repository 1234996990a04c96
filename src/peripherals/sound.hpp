#pragma once
// What the microphone and speaker bridges ask of the sound server through its
// tools: one runner for the PipeWire and PulseAudio programs, and the graph
// as `pw-dump` prints it (an array of objects whose "info.props" hold the
// node's properties).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/proc.hpp"

namespace sound {

// Every sound-server tool gets this long; a server that does not answer must
// not hold a bridge thread or a job for ever.
inline constexpr std::chrono::seconds TOOL_TIMEOUT{10};

// Runs the program with empty input; its standard output (invalid UTF-8
// replaced) when it started and exited with status 0, nothing otherwise.
std::optional<std::string> command(const std::string& program, const std::vector<std::string>& args);

// The graph: the parsed output of "pw-dump"; an empty array when the tool
// fails or prints something that is not an array.
json::Value graph();
json::Value parse_graph(std::string_view text);
// The graph, or none when pw-dump failed or did not answer in its time (a
// server that does not answer, as a session manager started again may leave
// it): a graph that could not be read tells nothing of what is in it.
std::optional<json::Value> read_graph();

// An object's "info"."props" object, when it has one.
const json::Value* props_of(const json::Value& object);
// Its props' "node.name" text.
std::optional<std::string> node_name(const json::Value& object);
// Its "id" when that is a whole number from 0 to 9e15.
std::optional<uint64_t> node_id(const json::Value& object);
// A props text member equal to the given text.
bool prop_is(const json::Value& props, std::string_view key, std::string_view value);
// Whether a session manager serves the graph: it publishes the "default"
// metadata (the default devices) and links streams to devices; without it
// nothing links a capture that asks for a target.
bool session_manager_in(const json::Value& graph);
// Whether a link of the graph ends at the node (as_input: sound goes into
// it) or starts from it.
bool linked(const json::Value& graph, uint64_t node, bool as_input);
// Whether PulseAudio's service (or PipeWire's) takes connections at its
// socket: without it nothing can play into a sink through pulse.
bool pulse_service_up();
// "pw-cli destroy ID"; the outcome is not looked at.
void destroy(uint64_t id);

// A null sink named so, made through the PulseAudio service where it runs
// ("module-null-sink" with the arguments after its name), else as a PipeWire
// node with the properties (what "pw-cli create-node adapter" takes): the
// module's number when the service made it. Unloading that module at the
// end is a removal the session manager copes with; destroying the node
// under it killed the session manager now and then.
std::optional<uint32_t> make_null_sink(const std::string& name, const std::vector<std::string>& arguments,
                                       const std::string& node_props);
// The PulseAudio module that made the node (its "pulse.module.id").
std::optional<uint32_t> module_of(const json::Value& object);
// Removes a sink: its module unloaded through the PulseAudio service when a
// module made it, else the node destroyed.
void remove_sink(std::optional<uint32_t> module, std::optional<uint64_t> node);

// Ends a stream process of ours (pw-loopback, pw-record, ffmpeg) so that it
// takes its streams out of the graph itself: end of input for a writer, then
// SIGTERM, and SIGKILL only when it has not gone within the grace time. A
// client killed outright leaves the session manager to clean up nodes that
// vanish under it, which it does not always survive.
inline constexpr std::chrono::milliseconds GRACE{2000};
void end_gently(proc::Child& child, std::chrono::milliseconds grace = GRACE);
inline void end_gently(std::optional<proc::Child>& child) {
    if (child) end_gently(*child);
    child.reset();
}

// An unsigned 32-bit decimal number with an optional leading "+".
std::optional<uint32_t> parse_u32(std::string_view text);

}  // namespace sound
