#include "session/rpc.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "base/text.hpp"
#include "link/adb.hpp"

namespace rpc {
namespace {

using namespace std::chrono_literals;

uint32_t be32(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
           static_cast<uint32_t>(b[2]) << 8 | static_cast<uint32_t>(b[3]);
}

// A record length a reader accepts.
bool length_ok(uint32_t length) { return length >= 1 && length <= MAX_RECORD; }

// Why the last exchange of this thread failed.
thread_local net::Fault LAST_FAULT = net::Fault::none;
void note(net::Fault fault) { LAST_FAULT = fault; }

void put_header(char* out, uint32_t length, uint8_t type) {
    out[0] = static_cast<char>(length >> 24);
    out[1] = static_cast<char>(length >> 16);
    out[2] = static_cast<char>(length >> 8);
    out[3] = static_cast<char>(length);
    out[4] = static_cast<char>(type);
}

// The reply payload when the exchange worked and the reply has the expected type.
std::optional<std::string> exchange(const std::string& host, uint16_t port, std::string_view token,
                                    uint8_t request, std::string_view payload, uint8_t reply) {
    auto f = ask(host, port, token, request, payload);
    if (!f) return std::nullopt;
    if (f->type != reply) {
        note(net::Fault::garbled);
        return std::nullopt;
    }
    return std::move(f->payload);
}

// The reply decoded, when the exchange worked and the reply has the expected type.
template <class Decode>
auto decoded(const std::string& host, uint16_t port, std::string_view token, uint8_t request,
             std::string_view payload, uint8_t reply, Decode decode)
    -> std::optional<decltype(decode(std::string()))> {
    auto p = exchange(host, port, token, request, payload, reply);
    if (!p) return std::nullopt;
    return decode(std::move(*p));
}

// The reply decoded within the bounds of what a reader keeps, when the
// exchange worked, the reply has the expected type and stays within them
// (else Fault::too_long).
template <class Decode>
auto bounded(const std::string& host, uint16_t port, std::string_view token, uint8_t request,
             std::string_view payload, uint8_t reply, Decode decode) -> decltype(decode(std::string_view())) {
    auto p = exchange(host, port, token, request, payload, reply);
    if (!p) return std::nullopt;
    auto got = decode(std::string_view(*p));
    if (!got) note(net::Fault::too_long);
    return got;
}

// A changing request answered by an Ack that says ok.
bool acked(const std::string& host, uint16_t port, std::string_view token, uint8_t request,
           std::string_view payload) {
    auto p = exchange(host, port, token, request, payload, type::ack);
    return p && proto::decode_ack(*p);
}

std::string path_payload(std::string_view path) { return proto::text(1, path); }

std::string two_paths(std::string_view first, std::string_view second) {
    std::string p;
    proto::add_text(p, 1, first);
    proto::add_text(p, 2, second);
    return p;
}

}  // namespace

// ---- records and connections ---------------------------------------------

net::Fault last_fault() { return LAST_FAULT; }

std::chrono::milliseconds record_time(std::chrono::milliseconds read_timeout, uint32_t length) {
    // A reader that waits for ever for a record waits for its bytes too.
    if (read_timeout < std::chrono::milliseconds(0)) return std::chrono::hours(24 * 365 * 100);
    return read_timeout + std::chrono::milliseconds(uint64_t{length} * 1000 / RECORD_BYTES_PER_SECOND);
}

bool read_frame(net::Socket& socket, Frame& f) {
    char head[4];
    if (auto io = socket.read_exact(head); io != net::Io::ok) {
        note(net::fault_of(io));
        return false;
    }
    const uint32_t length = be32(head);
    if (!length_ok(length)) {
        note(net::Fault::garbled);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + record_time(socket.read_timeout(), length);
    // Storage that holds the record already is used whole; otherwise the
    // first 64 KiB at once and a longer payload grows as it comes, so a
    // length alone never costs 16 MiB.
    const size_t size = length - 1;
    f.payload.resize(size <= f.payload.capacity() ? size : std::min<size_t>(size, net::EAGER_BYTES));
    char type = 0;
    auto io = socket.read_exact({&type, 1}, {f.payload.data(), f.payload.size()}, deadline);
    if (io == net::Io::ok) io = net::read_rest(socket, f.payload, size, deadline);
    if (io != net::Io::ok) {
        note(net::fault_of(io));
        return false;
    }
    f.type = static_cast<uint8_t>(type);
    note(net::Fault::none);
    return true;
}

std::optional<Frame> read_frame(net::Socket& socket) {
    Frame f;
    if (!read_frame(socket, f)) return std::nullopt;
    return f;
}

std::string frame_bytes(uint8_t type, std::string_view payload) {
    std::string out(5, '\0');
    put_header(out.data(), static_cast<uint32_t>(payload.size() + 1), type);
    out.append(payload);
    return out;
}

namespace {

// One record whose payload is `first` followed by `second`; the small first
// part rides with the header, the big second one is written from where it is.
bool write_frame_parts(net::Socket& socket, uint8_t type, std::string_view first, std::string_view second) {
    const size_t size = first.size() + second.size();
    // A longer payload would wrap the length and desynchronise the stream.
    if (size >= std::numeric_limits<uint32_t>::max()) return false;
    if (second.empty()) {
        char head[5];
        put_header(head, static_cast<uint32_t>(size + 1), type);
        return socket.write_all({head, 5}, first) == net::Io::ok;
    }
    std::string head(5, '\0');
    put_header(head.data(), static_cast<uint32_t>(size + 1), type);
    head.append(first);
    return socket.write_all(head, second) == net::Io::ok;
}

}  // namespace

bool write_frame(net::Socket& socket, uint8_t type, std::string_view payload) {
    return write_frame_parts(socket, type, payload, {});
}

namespace {

std::optional<net::Socket> connect_once(const std::string& host, uint16_t port, std::string_view token,
                                        const Timeouts& timeouts) {
    auto connected = net::connect(host, adb::dial_port(host, port), timeouts.connect);
    if (!connected) {
        note(net::Fault::unreachable);
        return std::nullopt;
    }
    net::Socket s = std::move(connected).value();
    s.set_nodelay();
    s.set_read_timeout(timeouts.read);
    s.set_write_timeout(timeouts.write);
    proto::Hello hello{std::string(token)};
    if (!write_frame(s, type::hello, hello.encode())) {
        note(net::Fault::closed);
        return std::nullopt;
    }
    auto answer = read_frame(s);
    if (!answer) return std::nullopt;
    if (answer->type != type::accepted) {
        note(answer->type == type::refused ? net::Fault::refused : net::Fault::garbled);
        return std::nullopt;
    }
    return s;
}

}  // namespace

std::optional<net::Socket> connect(const std::string& host, uint16_t port, std::string_view token,
                                   const Timeouts& timeouts) {
    auto s = connect_once(host, port, token, timeouts);
    if (s || last_fault() != net::Fault::refused) return s;
    // A token kept for this phone goes stale when its service starts again
    // elsewhere: the phone's own says which one it holds now.
    auto own = auth::after_refusal_at(host, token);
    if (!own) return s;
    return connect_once(host, port, *own, timeouts);
}

std::optional<Frame> ask(const std::string& host, uint16_t port, std::string_view token,
                         uint8_t request, std::string_view payload, const Timeouts& timeouts) {
    auto s = connect(host, port, token, timeouts);
    if (!s) return std::nullopt;
    if (!write_frame(*s, request, payload)) {
        note(net::Fault::closed);
        return std::nullopt;
    }
    return read_frame(*s);
}

std::optional<Connection> Connection::open(const std::string& host, uint16_t port,
                                           std::string_view token, const Timeouts& timeouts) {
    auto s = connect(host, port, token, timeouts);
    if (!s) return std::nullopt;
    s->set_read_timeout(timeouts.kept);
    return Connection(std::move(*s));
}

std::optional<Frame> Connection::ask(uint8_t request, std::string_view payload) {
    if (!send(request, payload)) return std::nullopt;
    return receive();
}

bool Connection::send(uint8_t request, std::string_view payload, std::string_view more) {
    if (socket_.valid() && write_frame_parts(socket_, request, payload, more)) return true;
    socket_.close();
    return false;
}

std::optional<Frame> Connection::receive() {
    Frame reply;
    if (!receive(reply)) return std::nullopt;
    return reply;
}

bool Connection::receive(Frame& into) {
    if (socket_.valid() && read_frame(socket_, into)) return true;
    // After a failed exchange the stream is out of step: a late reply would be
    // taken for the answer to the next request.
    socket_.close();
    return false;
}

std::optional<proto::DocInfo> Connection::probe(std::string_view path) {
    auto f = ask(type::probe, path_payload(path));
    if (!f || f->type != type::probe) return std::nullopt;
    return proto::decode_doc_info(f->payload);
}

std::optional<proto::PageImage> Connection::page(std::string_view path, uint32_t page,
                                                 uint32_t longest_side, uint32_t number) {
    std::string p;
    proto::add_text(p, 1, path);
    proto::add_varint(p, 2, page);
    proto::add_varint(p, 3, std::min<uint32_t>(longest_side, 4096));
    proto::add_varint(p, 4, number);
    auto f = ask(type::page, p);
    if (!f || f->type != type::page) return std::nullopt;
    return proto::decode_page_image(f->payload);
}

namespace {

// Fields 1 and 2 of both chunk requests.
std::string path_and_offset(std::string_view path, uint64_t offset) {
    std::string p;
    proto::add_text(p, 1, path);
    proto::add_varint(p, 2, offset);
    return p;
}

}  // namespace

std::string read_chunk_request(std::string_view path, uint64_t offset, uint32_t most) {
    std::string p = path_and_offset(path, offset);
    proto::add_varint(p, 3, most);
    return p;
}

std::string write_chunk_head(std::string_view path, uint64_t offset, size_t data_size) {
    std::string p = path_and_offset(path, offset);
    proto::add_text_head(p, 3, data_size);
    return p;
}

std::optional<proto::Chunk> Connection::read_chunk(std::string_view path, uint64_t offset,
                                                   uint32_t most) {
    auto f = ask(type::read_chunk, read_chunk_request(path, offset, most));
    if (!f || f->type != type::read_chunk) return std::nullopt;
    return proto::decode_chunk(std::move(f->payload));
}

// ---- files ---------------------------------------------------------------

std::optional<proto::Listing> list(const std::string& host, uint16_t port, std::string_view token,
                                   std::string_view path) {
    return bounded(host, port, token, type::list, path_payload(path), type::list,
                   [](std::string_view p) { return proto::decode_listing_within(p); });
}

std::optional<proto::Chunk> read_chunk(const std::string& host, uint16_t port, std::string_view token,
                                       std::string_view path, uint64_t offset, uint32_t most) {
    return decoded(host, port, token, type::read_chunk, read_chunk_request(path, offset, most),
                   type::read_chunk, [](std::string&& p) { return proto::decode_chunk(std::move(p)); });
}

bool write_chunk(const std::string& host, uint16_t port, std::string_view token, std::string_view path,
                 uint64_t offset, std::string_view data) {
    std::string p = write_chunk_head(path, offset, data.size());
    p.append(data);
    return acked(host, port, token, type::write_chunk, p);
}

bool write_file(const std::string& host, uint16_t port, std::string_view token, std::string_view path,
                std::string_view data) {
    std::string p;
    p.reserve(path.size() + data.size() + 32);
    proto::add_text(p, 1, path);
    proto::add_text(p, 2, data);
    return acked(host, port, token, type::write_file, p);
}

bool mkdir(const std::string& host, uint16_t port, std::string_view token, std::string_view path) {
    return acked(host, port, token, type::mkdir, path_payload(path));
}

bool rename(const std::string& host, uint16_t port, std::string_view token, std::string_view from,
            std::string_view to) {
    return acked(host, port, token, type::rename, two_paths(from, to));
}

std::optional<std::string> trash(const std::string& host, uint16_t port, std::string_view token,
                                 std::string_view path) {
    auto p = exchange(host, port, token, type::trash, path_payload(path), type::ack);
    if (!p || !proto::decode_ack(*p)) return std::nullopt;
    return proto::decode_text_at(*p, 2);
}

bool restore(const std::string& host, uint16_t port, std::string_view token, std::string_view trashed,
             std::string_view former) {
    return acked(host, port, token, type::restore, two_paths(trashed, former));
}

bool copy(const std::string& host, uint16_t port, std::string_view token, std::string_view from,
          std::string_view to) {
    return acked(host, port, token, type::copy, two_paths(from, to));
}

std::optional<std::string> thumb(const std::string& host, uint16_t port, std::string_view token,
                                 std::string_view path) {
    auto p = exchange(host, port, token, type::thumb, path_payload(path), type::thumb);
    if (!p) return std::nullopt;
    auto picture = proto::first_bytes(*p, 1);
    if (!picture || picture->empty()) return std::nullopt;
    return std::string(*picture);
}

bool truncate(const std::string& host, uint16_t port, std::string_view token, std::string_view path,
              uint64_t length) {
    std::string p;
    proto::add_text(p, 1, path);
    proto::add_varint(p, 2, length);
    return acked(host, port, token, type::truncate, p);
}

bool create(const std::string& host, uint16_t port, std::string_view token, std::string_view path) {
    return acked(host, port, token, type::create, path_payload(path));
}

// ---- system, apps and messages -------------------------------------------

std::optional<proto::Stats> stats(const std::string& host, uint16_t port, std::string_view token) {
    auto p = exchange(host, port, token, type::stats, {}, type::stats);
    if (!p) return std::nullopt;
    return proto::Stats::decode(*p);
}

std::optional<std::vector<proto::AppEntry>> apps(const std::string& host, uint16_t port,
                                                 std::string_view token) {
    return bounded(host, port, token, type::apps, {}, type::apps,
                   [](std::string_view p) { return proto::decode_apps_within(p); });
}

std::optional<std::string> clip_get(const std::string& host, uint16_t port, std::string_view token) {
    auto bytes = clip_bytes(host, port, token);
    if (!bytes) return std::nullopt;
    return text::lossy_utf8(*bytes);
}

std::optional<std::string> clip_bytes(const std::string& host, uint16_t port, std::string_view token) {
    auto p = exchange(host, port, token, type::clip_get, {}, type::clip_get);
    if (!p) return std::nullopt;
    auto bytes = proto::first_bytes(*p, 1);
    if (!bytes || bytes->empty()) return std::nullopt;
    return std::string(*bytes);
}

bool clip_set(const std::string& host, uint16_t port, std::string_view token, std::string_view text) {
    return acked(host, port, token, type::clip_set, proto::text(1, text));
}

bool standby(const std::string& host, uint16_t port, std::string_view token) {
    return acked(host, port, token, type::standby_off, {});
}

std::optional<std::string> logs(const std::string& host, uint16_t port, std::string_view token) {
    return decoded(host, port, token, type::logs, {}, type::logs,
                   [](const std::string& p) { return proto::decode_text(p); });
}

std::optional<proto::Sys> sys(const std::string& host, uint16_t port, std::string_view token) {
    return bounded(host, port, token, type::sys, {}, type::sys,
                   [](std::string_view p) { return proto::decode_sys_within(p); });
}

std::optional<std::string> gfx_report(const std::string& host, uint16_t port, std::string_view token,
                                      std::string_view package) {
    return decoded(host, port, token, type::gfx, proto::text(1, package), type::gfx,
                   [](const std::string& p) { return proto::decode_text(p); });
}

std::optional<proto::Caps> caps(const std::string& host, uint16_t port, std::string_view token) {
    return bounded(host, port, token, type::caps, {}, type::caps,
                   [](std::string_view p) { return proto::decode_caps_within(p); });
}

std::optional<std::vector<proto::PackageOps>> appops(const std::string& host, uint16_t port,
                                                     std::string_view token, std::string_view package) {
    // No field at all asks for every package.
    std::string payload = package.empty() ? std::string() : proto::text(1, package);
    return bounded(host, port, token, type::appops, payload, type::appops,
                   [](std::string_view p) { return proto::decode_appops_within(p); });
}

std::optional<std::vector<proto::SmsMessage>> sms_recent(const std::string& host, uint16_t port,
                                                         std::string_view token, uint32_t count) {
    // More messages than were asked for is no answer to the question.
    proto::Bounds within;
    within.sms = std::min<size_t>(within.sms, count);
    return bounded(host, port, token, type::sms_recent, proto::varint(1, count), type::sms_recent,
                   [&](std::string_view p) { return proto::decode_sms_recent_within(p, within); });
}

// ---- the event watch -----------------------------------------------------

namespace {

// Shortest decimal that reads back as the same float, never with an exponent.
std::string float_text(float v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

struct EventLine {
    std::string operator()(const proto::SensorEvent& e) const {
        std::string line = "传感器";
        const auto space = e.name.find(' ');
        if (space != std::string::npos && space > 0) {
            line += fmt::format(" {}({})", std::string_view(e.name).substr(space + 1),
                                std::string_view(e.name).substr(0, space));
        }
        for (float v : e.values) {
            line += ' ';
            line += float_text(v);
        }
        return line;
    }
    std::string operator()(const proto::BatteryEvent& e) const {
        const auto temp = static_cast<int32_t>(e.temp_deci);
        return fmt::format("电量 {}% {} · 温度 {}", static_cast<int32_t>(e.level),
                           e.charging ? "充电中" : "未充电",
                           temp > 0 ? float_text(static_cast<float>(temp) / 10.0f) + "°C" : "不可用");
    }
    std::string operator()(const proto::ForegroundEvent& e) const {
        return "前台 " + e.component.substr(0, e.component.find('/'));
    }
};

}  // namespace

std::string event_line(const proto::StreamEvent& event) { return std::visit(EventLine{}, event.body); }

std::string sms_line(const proto::SmsMessage& sms) {
    return fmt::format("短信 {} {}", sms.sender, preview(sms.body, 40));
}

std::string preview(std::string_view text, size_t n) {
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars == n) return std::string(text.substr(0, i)) + "…";
        ++chars;
    }
    return std::string(text);
}

WatchOutcome watch(const std::string& host, uint16_t port, std::string_view token, uint32_t mask,
                   uint64_t seconds, std::ostream& out, const Timeouts& timeouts) {
    auto s = connect(host, port, token, timeouts);
    if (!s || !write_frame(*s, type::watch, proto::varint(1, mask))) return {};
    s->set_read_timeout(1s);

    using Clock = std::chrono::steady_clock;
    constexpr uint64_t century = 100ull * 365 * 24 * 3600;
    const auto deadline = Clock::now() + std::chrono::seconds(std::min(seconds, century));

    WatchOutcome outcome{true, 0};
    // Event lines carry the phone's texts (a message's sender and words).
    auto emit = [&](const std::string& line) {
        out << text::escaped(line) << '\n';
        out.flush();
        ++outcome.events;
    };

    char buf[16384];
    std::string pending;  // at most one incomplete record between reads
    while (Clock::now() < deadline) {
        auto r = s->read_some(buf);
        if (r.status == net::Io::timeout) continue;
        if (r.status != net::Io::ok) break;
        pending.append(buf, r.n);

        size_t at = 0;
        bool bad_length = false;
        while (pending.size() - at >= 4) {
            const uint32_t length = be32(pending.data() + at);
            if (!length_ok(length)) {
                bad_length = true;
                break;
            }
            if (pending.size() - at - 4 < length) break;
            const auto record_type = static_cast<uint8_t>(pending[at + 4]);
            const std::string_view payload(pending.data() + at + 5, length - 1);
            at += 4 + static_cast<size_t>(length);
            if (record_type == type::event) {
                if (auto e = proto::decode_stream(payload)) emit(event_line(*e));
            } else if (record_type == type::sms_event) {
                emit(sms_line(proto::decode_sms_event(payload)));
            }
        }
        if (bad_length) break;
        pending.erase(0, at);
    }
    return outcome;
}

}  // namespace rpc
