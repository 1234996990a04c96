#pragma once
// The phone-side service's request/reply protocol: framed records over TCP,
// a token handshake, then one request and one reply per connection (a kept
// connection for the document viewer and the event watch).
//
// Every typed operation takes the service host, the RPC port and the session
// token first (the empty text when there is none), blocks, and gives nothing
// (or false) on any failure without printing anything.

#include <chrono>
#include <cstdint>
#include <ostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/net.hpp"
#include "base/std_streams.hpp"
#include "link/auth.hpp"
#include "session/proto.hpp"

namespace rpc {

// Record types of the RPC.
namespace type {
inline constexpr uint8_t hello = 1;
inline constexpr uint8_t accepted = 2;
inline constexpr uint8_t stats = 3;
inline constexpr uint8_t refused = 4;
inline constexpr uint8_t apps = 5;
inline constexpr uint8_t clip_get = 6;
inline constexpr uint8_t clip_set = 7;
inline constexpr uint8_t standby_off = 9;
inline constexpr uint8_t logs = 10;
inline constexpr uint8_t ack = 11;
inline constexpr uint8_t list = 12;
inline constexpr uint8_t write_file = 14;
inline constexpr uint8_t mkdir = 15;
inline constexpr uint8_t rename = 16;
inline constexpr uint8_t trash = 17;
inline constexpr uint8_t restore = 18;
inline constexpr uint8_t read_chunk = 20;
inline constexpr uint8_t write_chunk = 21;
inline constexpr uint8_t copy = 22;
inline constexpr uint8_t thumb = 23;
inline constexpr uint8_t sys = 24;
inline constexpr uint8_t truncate = 25;
inline constexpr uint8_t create = 26;
inline constexpr uint8_t gfx = 27;
inline constexpr uint8_t caps = 28;
inline constexpr uint8_t appops = 29;
inline constexpr uint8_t watch = 30;
inline constexpr uint8_t event = 31;
inline constexpr uint8_t sms_event = 32;
inline constexpr uint8_t sms_recent = 33;
inline constexpr uint8_t probe = 40;
inline constexpr uint8_t page = 41;
}  // namespace type

// The largest record length (type byte plus payload) a reader accepts.
inline constexpr uint32_t MAX_RECORD = 16 * 1024 * 1024;
// The slowest a record may come: a reader waits for the whole of it the read
// time-out plus a second for each 512 KiB it announced (16 MiB: 37 s after a
// 5 s read time-out), however its bytes trickle in.
inline constexpr uint32_t RECORD_BYTES_PER_SECOND = 512 * 1024;
std::chrono::milliseconds record_time(std::chrono::milliseconds read_timeout, uint32_t length);

// A record as read: its type and its payload.
struct Frame {
    uint8_t type = 0;
    std::string payload;
};

// Waits of one connection. The defaults are the protocol's own; tests
// shorten them.
struct Timeouts {
    std::chrono::milliseconds connect{5000};
    std::chrono::milliseconds read{5000};   // the handshake and one-shot replies
    std::chrono::milliseconds kept{15000};  // replies on a kept connection
    std::chrono::milliseconds write{5000};  // without progress
};

// ---- records and connections ---------------------------------------------

// One record; nothing on a failed or timed-out read, a record not whole
// within its `record_time` (Fault::slow), or a length of 0 or above
// MAX_RECORD, which is refused before any buffer is allocated.
std::optional<Frame> read_frame(net::Socket& socket);
// The same into `into`, reusing its storage when the record fits in it.
bool read_frame(net::Socket& socket, Frame& into);
// Why the last exchange of the calling thread failed (a typed operation
// that gave nothing): unreachable, refused, silent, garbled or closed.
net::Fault last_fault();

// `ask(token)`; when the phone refused the token, once more with the token
// read back from that phone, which `token` then holds (and the phone keeps
// for this process). Any other failure is returned as it came.
template <class Ask>
auto with_phone_token(const std::string& serial, std::string& token, Ask&& ask) -> decltype(ask(token)) {
    auto got = ask(token);
    if (got || last_fault() != net::Fault::refused) return got;
    auto own = auth::after_refusal(serial, token);
    if (!own) return got;
    token = *own;
    return ask(token);
}
// The 4-byte big-endian length (type plus payload), the type, the payload.
std::string frame_bytes(uint8_t type, std::string_view payload);
// Writes one record whole; false when the write fails or the payload is too
// long for the length field.
bool write_frame(net::Socket& socket, uint8_t type, std::string_view payload);

// Connects (no-delay, the read and write time-outs set) and authenticates:
// nothing unless the service answers the handshake with type 2.
std::optional<net::Socket> connect(const std::string& host, uint16_t port, std::string_view token,
                                   const Timeouts& timeouts = {});

// One request on a connection of its own, closed before returning. The reply
// type is the caller's to check.
std::optional<Frame> ask(const std::string& host, uint16_t port, std::string_view token,
                         uint8_t request, std::string_view payload, const Timeouts& timeouts = {});

// One authenticated stream kept open for several requests, used by one
// thread at a time; its replies may take up to the kept read time-out.
class Connection {
public:
    static std::optional<Connection> open(const std::string& host, uint16_t port,
                                          std::string_view token, const Timeouts& timeouts = {});

    // A reply of any type keeps the connection open; a failed write or read
    // closes it, so no later request can be answered with a stale reply.
    std::optional<Frame> ask(uint8_t request, std::string_view payload);

    // The two halves of `ask`, for several requests in flight: replies come
    // back in the order the requests went out. The payload may be given in
    // two parts (a small head and big data), sent without joining them.
    bool send(uint8_t request, std::string_view payload, std::string_view more = {});
    std::optional<Frame> receive();
    // The same into a frame kept by the caller, whose storage serves reply
    // after reply (a transfer's chunks); false where `receive` gives none.
    bool receive(Frame& into);

    std::optional<proto::DocInfo> probe(std::string_view path);
    // The longest side is sent as at most 4,096; `number` passes through.
    std::optional<proto::PageImage> page(std::string_view path, uint32_t page, uint32_t longest_side,
                                         uint32_t number = 0);
    std::optional<proto::Chunk> read_chunk(std::string_view path, uint64_t offset, uint32_t most);

    void close() { socket_.close(); }
    bool is_open() const { return socket_.valid(); }

private:
    explicit Connection(net::Socket socket) : socket_(std::move(socket)) {}
    net::Socket socket_;
};

// ---- files ---------------------------------------------------------------

// The decoded listing whatever its `error` says; nothing on a failed exchange.
std::optional<proto::Listing> list(const std::string& host, uint16_t port, std::string_view token,
                                   std::string_view path);
std::optional<proto::Chunk> read_chunk(const std::string& host, uint16_t port, std::string_view token,
                                       std::string_view path, uint64_t offset, uint32_t most);
bool write_chunk(const std::string& host, uint16_t port, std::string_view token, std::string_view path,
                 uint64_t offset, std::string_view data);
// The payloads of the two chunk requests, for a kept connection. The write
// request is this head followed by the data itself.
std::string read_chunk_request(std::string_view path, uint64_t offset, uint32_t most);
std::string write_chunk_head(std::string_view path, uint64_t offset, size_t data_size);
bool write_file(const std::string& host, uint16_t port, std::string_view token, std::string_view path,
                std::string_view data);
bool mkdir(const std::string& host, uint16_t port, std::string_view token, std::string_view path);
bool rename(const std::string& host, uint16_t port, std::string_view token, std::string_view from,
            std::string_view to);
// The path in the trash (empty when the service named none), for restore.
std::optional<std::string> trash(const std::string& host, uint16_t port, std::string_view token,
                                 std::string_view path);
bool restore(const std::string& host, uint16_t port, std::string_view token, std::string_view trashed,
             std::string_view former);
bool copy(const std::string& host, uint16_t port, std::string_view token, std::string_view from,
          std::string_view to);
// An encoded picture; nothing when the service sent none.
std::optional<std::string> thumb(const std::string& host, uint16_t port, std::string_view token,
                                 std::string_view path);
bool truncate(const std::string& host, uint16_t port, std::string_view token, std::string_view path,
              uint64_t length);
bool create(const std::string& host, uint16_t port, std::string_view token, std::string_view path);

// ---- system, apps and messages -------------------------------------------

std::optional<proto::Stats> stats(const std::string& host, uint16_t port, std::string_view token);
std::optional<std::vector<proto::AppEntry>> apps(const std::string& host, uint16_t port,
                                                 std::string_view token);
// Nothing also when the phone clipboard is empty.
std::optional<std::string> clip_get(const std::string& host, uint16_t port, std::string_view token);
// The same as the phone holds it, byte for byte (not made valid UTF-8).
std::optional<std::string> clip_bytes(const std::string& host, uint16_t port, std::string_view token);
bool clip_set(const std::string& host, uint16_t port, std::string_view token, std::string_view text);
// Takes the phone's standby page down.
bool standby(const std::string& host, uint16_t port, std::string_view token);
// The service's log, possibly empty.
std::optional<std::string> logs(const std::string& host, uint16_t port, std::string_view token);
std::optional<proto::Sys> sys(const std::string& host, uint16_t port, std::string_view token);
// The phone's frame-statistics report for a package, as text.
std::optional<std::string> gfx_report(const std::string& host, uint16_t port, std::string_view token,
                                      std::string_view package);
std::optional<proto::Caps> caps(const std::string& host, uint16_t port, std::string_view token);
// An empty package asks for every package.
std::optional<std::vector<proto::PackageOps>> appops(const std::string& host, uint16_t port,
                                                     std::string_view token, std::string_view package);
std::optional<std::vector<proto::SmsMessage>> sms_recent(const std::string& host, uint16_t port,
                                                         std::string_view token, uint32_t count);

// ---- the event watch -----------------------------------------------------

struct WatchOutcome {
    bool ok = false;      // false only when connecting or subscribing failed
    uint64_t events = 0;  // lines printed
};

// Subscribes with the mask and prints one line per event until the seconds
// have passed or the stream ends.
WatchOutcome watch(const std::string& host, uint16_t port, std::string_view token, uint32_t mask,
                   uint64_t seconds, std::ostream& out = std_streams::out(), const Timeouts& timeouts = {});

// The printed line of an event, without the line feed.
std::string event_line(const proto::StreamEvent& event);
std::string sms_line(const proto::SmsMessage& sms);

// The text itself up to n characters, else its first n characters and "…".
std::string preview(std::string_view text, size_t n);

}  // namespace rpc
