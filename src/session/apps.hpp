#pragma once
// The control lines of the phone-side session service: one TCP connection per
// command, an optional "AUTH" line, one command line, one reply. Three reply
// shapes: short (one read of at most 16 bytes), line (up to a line feed, at
// most 513 bytes kept) and block (4-byte big-endian length, at most 16 MiB).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/net.hpp"

namespace compat {

// What "orient" and "orient-at" report.
enum class Orientation : uint8_t { Portrait = 0, Landscape = 1 };

}  // namespace compat

namespace apps {

// The reply of "screen new" and "screen blank".
struct Screen {
    std::optional<std::pair<uint32_t, uint32_t>> size;  // width, height in phone pixels
    uint32_t id = 0;      // the service's number: "screen close" takes it; stream on video port + 10 + id
    int32_t display = 0;  // the phone's own display id: input and task moves aim at it

    friend bool operator==(const Screen&, const Screen&) = default;
};

// Size and density asked of a new display.
struct ScreenSize {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t dpi = 0;
};

// Limits of the reply shapes.
inline constexpr size_t SHORT_REPLY_MAX = 16;
inline constexpr size_t LINE_REPLY_MAX = 513;
inline constexpr uint32_t BLOCK_REPLY_MAX = 16u << 20;

// One open control connection: every wait has a time-out, no write raises SIGPIPE.
using Connection = net::Socket;

// Connects to the host and port (every resolved address in turn), then sends
// "AUTH {token}\n" when a token is given; no answer to it is awaited.
std::optional<Connection> connect_with(std::string_view host, uint16_t port, std::optional<std::string_view> token);
// The same on `net.control_port` with the session token.
std::optional<Connection> connect(std::string_view host);

// Short reply: the command, "\n" as a write of its own, one read of at most
// 16 bytes, trimmed. A closed connection gives the empty text.
std::optional<std::string> control_at(std::string_view host, uint16_t port, std::optional<std::string_view> token,
                                      std::string_view command);
std::optional<std::string> control(std::string_view host, std::string_view command);

// Line reply: bytes up to the first line feed, at most 513 kept, trimmed. A
// read that fails or times out keeps what arrived before it.
std::optional<std::string> line_at(std::string_view host, uint16_t port, std::optional<std::string_view> token,
                                   std::string_view command);

// Block reply: a length over 16 MiB is refused before anything that size is allocated.
std::optional<std::string> read_block(Connection& connection);
// The block reply of a command, as strict UTF-8 text.
std::optional<std::string> control_line_at(std::string_view host, uint16_t port,
                                           std::optional<std::string_view> token, std::string_view command);
std::optional<std::string> control_line(std::string_view host, std::string_view command);
// Why the last block exchange of the calling thread failed.
net::Fault last_fault();

// A text that may stand as one word of a control line: not empty, valid
// UTF-8, no white space and no control character, so it can add neither
// words nor lines to the command.
bool plain_word(std::string_view text);

// The commands. Texts that are not plain words are refused without connecting.
bool ping(std::string_view host);
// `said`, when given, takes the service's reply ("" when none came).
std::optional<Screen> screen_new(std::string_view host, uint16_t port, std::optional<std::string_view> token,
                                 std::string_view package, std::optional<ScreenSize> size,
                                 std::string* said = nullptr);
std::optional<Screen> screen_blank(std::string_view host, uint16_t port, std::optional<std::string_view> token,
                                   uint32_t width, uint32_t height, uint32_t dpi);
bool screen_close(std::string_view host, uint16_t port, std::optional<std::string_view> token, uint32_t id);
std::optional<compat::Orientation> orientation(std::string_view host, uint16_t port,
                                               std::optional<std::string_view> token, std::string_view package);
std::optional<compat::Orientation> screen_orientation(std::string_view host, uint16_t port,
                                                      std::optional<std::string_view> token, int32_t display);
bool push_config(std::string_view host, uint64_t idle_secs, uint64_t grace_secs);
bool standby(std::string_view host, std::string_view page_path);
bool standby_clock(std::string_view host, std::string_view page, std::string_view atlas, std::string_view manifest);
void standby_off(std::string_view host);

// Reply readers, pure.
std::optional<Screen> parse_screen(std::string_view reply);
std::optional<std::pair<uint32_t, uint32_t>> parse_size(std::string_view word);
compat::Orientation parse_orientation(std::string_view reply);

}  // namespace apps
