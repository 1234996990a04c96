#include "session/apps.hpp"

#include <charconv>
#include <type_traits>
#include <chrono>
#include <string>
#include <vector>


#include <fmt/format.h>

#include "link/adb.hpp"
#include "link/auth.hpp"
#include "base/config.hpp"
#include "base/helpers.hpp"
#include "base/text.hpp"

namespace apps {
namespace {

using namespace std::chrono_literals;

// The service may be slow to answer (it builds displays) but never silent for long.
constexpr net::Ms CONNECT_TIMEOUT = 10s;
constexpr net::Ms READ_TIMEOUT = 30s;
constexpr net::Ms WRITE_TIMEOUT = 10s;

// Why the last exchange of this thread failed.
thread_local net::Fault LAST_FAULT = net::Fault::none;
void note(net::Fault fault) { LAST_FAULT = fault; }

// ---- text ---------------------------------------------------------------

// The length of the well-formed UTF-8 sequence at s[i], or 0 with `bad` set
// to the length of the maximal ill-formed subpart to replace.
size_t sequence_at(std::string_view s, size_t i, size_t& bad, uint32_t& cp) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    bad = 1;
    if (c < 0x80) return cp = c, 1;
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c >= 0xE0 && c <= 0xEF) need = 2, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    else if (c >= 0xF0 && c <= 0xF4) need = 3, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    else return 0;
    cp = c & (0x3F >> need);
    for (size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return 0;
        unsigned char d = b(i + k);
        if (d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xBF)) return 0;
        cp = (cp << 6) | (d & 0x3F);
        bad = k + 1;
    }
    return need + 1;
}

// Splits valid UTF-8 text at runs of white space.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = std::string_view::npos;
    for (size_t i = 0; i < text.size();) {
        size_t bad;
        uint32_t cp = 0xFFFD;
        size_t n = sequence_at(text, i, bad, cp);
        if (!n) n = bad;
        if (text::is_unicode_space(cp)) {
            if (start != std::string_view::npos) out.push_back(text.substr(start, i - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += n;
    }
    if (start != std::string_view::npos) out.push_back(text.substr(start));
    return out;
}

std::string trimmed_text(std::string_view bytes) {
    const std::string decoded = text::lossy_utf8(bytes);
    return std::string(text::trim_unicode(decoded));
}

template <class T>
std::optional<T> parse_number(std::string_view word) {
    bool plus = !word.empty() && word.front() == '+';
    if (plus) word.remove_prefix(1);
    if (word.empty() || word.front() == '+' || (word.front() == '-' && (plus || std::is_unsigned_v<T>)))
        return std::nullopt;
    T value{};
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc{} || end != word.data() + word.size()) return std::nullopt;
    return value;
}

// ---- sockets ------------------------------------------------------------

// Opens the connection and sends the command line; the second write of "\n"
// is how the service has always been spoken to.
std::optional<Connection> send_command(std::string_view host, uint16_t port, std::optional<std::string_view> token,
                                       std::string_view command) {
    auto conn = connect_with(host, port, token);
    if (!conn) return std::nullopt;
    if (conn->write_all(command) != net::Io::ok || conn->write_all("\n") != net::Io::ok) {
        note(net::Fault::closed);
        return std::nullopt;
    }
    return conn;
}

std::optional<std::string> short_reply(std::optional<Connection> conn) {
    if (!conn) return std::nullopt;
    char buffer[SHORT_REPLY_MAX];
    auto [status, n] = conn->read_some(buffer);
    if (status != net::Io::ok && status != net::Io::closed) {
        note(net::fault_of(status));
        return std::nullopt;
    }
    return trimmed_text(std::string_view(buffer, n));
}

bool is_ok(const std::optional<std::string>& reply) { return reply && *reply == "ok"; }

std::optional<compat::Orientation> orientation_of(const std::optional<std::string>& reply) {
    if (!reply) return std::nullopt;
    return parse_orientation(*reply);
}

uint16_t control_port() { return config::get().net_control_port; }

std::optional<std::string_view> as_view(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

// `ask(token)` with the token of the phone at the host; when the answer
// looks refused (`ask` says so: the service closes a connection with a
// wrong token without a word), once more with the token read back from that
// phone. The phone runs nothing it refused, so nothing runs twice.
template <class Ask>
auto with_host_token(std::string_view host, Ask ask) {
    auto token = auth::for_host(host);
    auto [reply, refused] = ask(as_view(token));
    if (!refused) return reply;
    auto own = auth::after_refusal_at(host, token.value_or(""));
    if (!own) return reply;
    return ask(std::string_view(*own)).first;
}

}  // namespace

// ---- connections ----------------------------------------------------------

std::optional<Connection> connect_with(std::string_view host, uint16_t port, std::optional<std::string_view> token) {
    // An IPv6 literal may come in brackets, as it would before ":port".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    auto conn = net::connect(std::string(host), adb::dial_port(host, port), CONNECT_TIMEOUT);
    if (!conn) {
        note(net::Fault::unreachable);
        return std::nullopt;
    }
    conn->set_read_timeout(READ_TIMEOUT);
    conn->set_write_timeout(WRITE_TIMEOUT);
    if (token && conn->write_all(fmt::format("AUTH {}\n", *token)) != net::Io::ok) {
        note(net::Fault::closed);
        return std::nullopt;
    }
    note(net::Fault::none);
    return std::move(conn.value());
}

std::optional<Connection> connect(std::string_view host) {
    auto token = auth::for_host(host);
    return connect_with(host, control_port(), as_view(token));
}

// ---- reply shapes ---------------------------------------------------------

std::optional<std::string> control_at(std::string_view host, uint16_t port, std::optional<std::string_view> token,
                                      std::string_view command) {
    return short_reply(send_command(host, port, token, command));
}

std::optional<std::string> control(std::string_view host, std::string_view command) {
    return with_host_token(host, [&](std::optional<std::string_view> token) {
        auto reply = control_at(host, control_port(), token, command);
        // A refused token is closed without a word: a clean end, or, when the
        // command was still unread, a reset; or the close came before the
        // command could even be written.
        return std::pair{reply, reply ? reply->empty() : last_fault() == net::Fault::closed};
    });
}

std::optional<std::string> line_at(std::string_view host, uint16_t port, std::optional<std::string_view> token,
                                   std::string_view command) {
    auto conn = send_command(host, port, token, command);
    if (!conn) return std::nullopt;
    std::string kept;
    char c;
    while (kept.size() < LINE_REPLY_MAX && conn->read_some({&c, 1}).status == net::Io::ok && c != '\n') kept += c;
    return trimmed_text(kept);
}

std::optional<std::string> read_block(Connection& connection) {
    unsigned char head[4];
    if (auto io = connection.read_exact({reinterpret_cast<char*>(head), sizeof head}); io != net::Io::ok) {
        note(net::fault_of(io));
        return std::nullopt;
    }
    uint32_t length = uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
    if (length > BLOCK_REPLY_MAX) {
        note(net::Fault::garbled);
        return std::nullopt;
    }
    std::string bytes;
    if (auto io = net::read_rest(connection, bytes, length); io != net::Io::ok) {
        note(net::fault_of(io));
        return std::nullopt;
    }
    return bytes;
}

net::Fault last_fault() { return LAST_FAULT; }

std::optional<std::string> control_line_at(std::string_view host, uint16_t port,
                                           std::optional<std::string_view> token, std::string_view command) {
    auto conn = send_command(host, port, token, command);
    if (!conn) return std::nullopt;
    auto block = read_block(*conn);
    if (!block) return std::nullopt;
    if (!is_utf8(*block)) {
        note(net::Fault::garbled);
        return std::nullopt;
    }
    return block;
}

std::optional<std::string> control_line(std::string_view host, std::string_view command) {
    return with_host_token(host, [&](std::optional<std::string_view> token) {
        auto reply = control_line_at(host, control_port(), token, command);
        return std::pair{reply, !reply && last_fault() == net::Fault::closed};
    });
}

// ---- commands ---------------------------------------------------------------

bool plain_word(std::string_view text) {
    if (text.empty()) return false;
    for (size_t i = 0; i < text.size();) {
        size_t bad;
        uint32_t cp;
        size_t n = sequence_at(text, i, bad, cp);
        if (!n || text::is_unicode_space(cp) || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
        i += n;
    }
    return true;
}

bool ping(std::string_view host) { return is_ok(control(host, "ping")); }

std::optional<Screen> screen_new(std::string_view host, uint16_t port, std::optional<std::string_view> token,
                                 std::string_view package, std::optional<ScreenSize> size, std::string* said) {
    if (said) said->clear();
    if (!plain_word(package)) return std::nullopt;
    std::string command = size ? fmt::format("screen new {} {} {} {}", package, size->width, size->height, size->dpi)
                               : fmt::format("screen new {}", package);
    auto reply = line_at(host, port, token, command);
    if (said && reply) *said = *reply;
    return reply ? parse_screen(*reply) : std::nullopt;
}

std::optional<Screen> screen_blank(std::string_view host, uint16_t port, std::optional<std::string_view> token,
                                   uint32_t width, uint32_t height, uint32_t dpi) {
    auto reply = line_at(host, port, token, fmt::format("screen blank {} {} {}", width, height, dpi));
    return reply ? parse_screen(*reply) : std::nullopt;
}

bool screen_close(std::string_view host, uint16_t port, std::optional<std::string_view> token, uint32_t id) {
    return is_ok(line_at(host, port, token, fmt::format("screen close {}", id)));
}

std::optional<compat::Orientation> orientation(std::string_view host, uint16_t port,
                                               std::optional<std::string_view> token, std::string_view package) {
    if (!plain_word(package)) return std::nullopt;
    return orientation_of(line_at(host, port, token, fmt::format("orient {}", package)));
}

std::optional<compat::Orientation> screen_orientation(std::string_view host, uint16_t port,
                                                      std::optional<std::string_view> token, int32_t display) {
    return orientation_of(line_at(host, port, token, fmt::format("orient-at {}", display)));
}

bool push_config(std::string_view host, uint64_t idle_secs, uint64_t grace_secs) {
    return is_ok(control(host, fmt::format("config idle={} grace={}", idle_secs, grace_secs)));
}

bool standby(std::string_view host, std::string_view page_path) {
    if (!plain_word(page_path)) return false;
    return is_ok(control(host, fmt::format("standby {}", page_path)));
}

bool standby_clock(std::string_view host, std::string_view page, std::string_view atlas, std::string_view manifest) {
    if (!plain_word(page) || !plain_word(atlas) || !plain_word(manifest)) return false;
    return is_ok(control(host, fmt::format("standby-clock {} {} {}", page, atlas, manifest)));
}

void standby_off(std::string_view host) { (void)control(host, "standby-off"); }

// ---- reply readers ----------------------------------------------------------

std::optional<Screen> parse_screen(std::string_view reply) {
    std::string text = trimmed_text(reply);
    auto w = words(text);
    if (w.size() < 3 || w[0] != "ok") return std::nullopt;
    auto id = parse_number<uint32_t>(w[1]);
    auto display = parse_number<int32_t>(w[2]);
    if (!id || !display) return std::nullopt;
    Screen screen{.size = std::nullopt, .id = *id, .display = *display};
    if (w.size() >= 4) screen.size = parse_size(w[3]);
    return screen;
}

std::optional<std::pair<uint32_t, uint32_t>> parse_size(std::string_view word) {
    size_t x = word.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    auto width = parse_number<uint32_t>(word.substr(0, x));
    auto height = parse_number<uint32_t>(word.substr(x + 1));
    if (!width || !height) return std::nullopt;
    return std::pair{*width, *height};
}

compat::Orientation parse_orientation(std::string_view reply) {
    return trimmed_text(reply) == "portrait" ? compat::Orientation::Portrait : compat::Orientation::Landscape;
}

}  // namespace apps
