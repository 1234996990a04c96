#include "media/light.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "base/proc.hpp"
#include "base/text.hpp"
#include "session/proto.hpp"
#include "session/rpc.hpp"

namespace light {

namespace {

constexpr uint32_t MAX_FRAME = 16 * 1024 * 1024;

std::string shortest(float v) { return fmt::format("{}", v); }

uint32_t be32(std::string_view b) {
    return uint32_t(uint8_t(b[0])) << 24 | uint32_t(uint8_t(b[1])) << 16 | uint32_t(uint8_t(b[2])) << 8 |
           uint8_t(b[3]);
}

// A varint at `at`; none when the payload ends inside it.
std::optional<uint64_t> varint(std::string_view b, size_t& at) {
    uint64_t v = 0;
    for (int shift = 0; shift < 70 && at < b.size(); shift += 7) {
        uint8_t byte = uint8_t(b[at++]);
        if (shift < 64) v |= uint64_t(byte & 0x7F) << shift;
        if (!(byte & 0x80)) return v;
    }
    return std::nullopt;
}

std::optional<net::Socket> open(const std::string& host, uint16_t port, const std::string& token) {
    return rpc::connect(host, port, token);
}

// One request on a link of its own: true when the phone acknowledged it.
bool acknowledged(const std::string& host, uint16_t port, const std::string& token, uint8_t type,
                  const std::string& payload) {
    auto socket = open(host, port, token);
    if (!socket) return false;
    bool ok = write_frame(*socket, type, payload);
    if (ok) {
        auto reply = read_one(*socket);
        ok = reply && reply->first == rpc::type::ack;
    }
    socket->close();
    return ok;
}

constexpr std::string_view KEYWORDS[] = {"face_down", "lifted", "gap", "stamp", "occlusion", "light_step", "material", "pulse"};

}  // namespace

std::string Event::describe() const {
    switch (kind) {
        case 1: return fmt::format("扣下了 · {} · {} lux", detail, shortest(lux));
        case 2: return fmt::format("拿起来了 · 扣着 {}s", shortest(float(duration_ms) / 1000.0f));
        case 4: return fmt::format("盖章 · {} ms", shortest(float(duration_ms)));
        case 5:
            return fmt::format("有人挡住·{} · {}s · {} lux", detail, shortest(float(duration_ms) / 1000.0f), shortest(lux));
        case 6: return fmt::format("灯光变化 · {} · 现在 {} lux", detail, shortest(lux));
        case 7:
            return fmt::format("桌面材质 · {} · 耦合 {} · RGB {}/{}/{}", detail, shortest(coupling), shortest(red),
                               shortest(green), shortest(blue));
        case 8: return fmt::format("光脉冲 · {} · {} ms", detail, duration_ms);
        default: return fmt::format("贴合 {} lux · 耦合 {} · 屏亮 {}", shortest(lux), shortest(coupling), brightness);
    }
}

bool write_frame(net::Socket& socket, uint8_t type, std::string_view payload) {
    std::string frame(5, '\0');
    uint32_t length = uint32_t(payload.size() + 1);
    for (int i = 0; i < 4; ++i) frame[size_t(i)] = char(length >> (24 - 8 * i));
    frame[4] = char(type);
    frame += payload;
    return socket.write_all(frame) == net::Io::ok;
}

std::optional<std::pair<uint8_t, std::string>> read_one(net::Socket& socket) {
    char head[5];
    if (socket.read_exact(std::span<char>(head, 5)) != net::Io::ok) return std::nullopt;
    uint32_t length = be32(std::string_view(head, 4));
    if (length == 0 || length > MAX_FRAME) return std::nullopt;
    std::string payload(length - 1, '\0');
    if (!payload.empty() && socket.read_exact(std::span<char>(payload.data(), payload.size())) != net::Io::ok)
        return std::nullopt;
    return std::pair{uint8_t(head[4]), std::move(payload)};
}

std::optional<Event> decode(std::string_view b) {
    Event e;
    bool has_kind = false;
    size_t at = 0;
    while (at < b.size()) {
        auto key = varint(b, at);
        if (!key) return std::nullopt;
        const uint32_t field = uint32_t(*key >> 3);
        const uint8_t wire = uint8_t(*key & 7);
        if (wire == 1 || wire == 3 || wire == 4) break;
        if (wire == 0) {
            auto v = varint(b, at);
            if (!v) return std::nullopt;
            switch (field) {
                case 1: e.kind = uint8_t(*v); has_kind = true; break;
                case 2: e.stamp = *v; break;
                case 6: e.duration_ms = *v; break;
                case 10: e.brightness = int32_t(uint32_t(*v)); break;
                case 11: e.flag = *v != 0; break;
                default: break;
            }
        } else if (wire == 2) {
            auto length = varint(b, at);
            if (!length || *length > b.size() - at) return std::nullopt;
            if (field == 5) e.detail = text::lossy_utf8(b.substr(at, size_t(*length)));
            at += size_t(*length);
        } else if (wire == 5) {
            if (b.size() - at < 4) return std::nullopt;
            float v;
            uint32_t bits = uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
                            uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
            std::memcpy(&v, &bits, 4);
            at += 4;
            switch (field) {
                case 3: e.lux = v; break;
                case 4: e.coupling = v; break;
                case 7: e.red = v; break;
                case 8: e.green = v; break;
                case 9: e.blue = v; break;
                case 12: e.extra12 = v; break;
                case 13: e.extra13 = v; break;
                case 14: e.extra14 = v; break;
                default: break;
            }
        } else {
            break;
        }
    }
    if (!has_kind) return std::nullopt;
    return e;
}

std::optional<Event> state(const std::string& host, uint16_t port, const std::string& token) {
    auto socket = open(host, port, token);
    if (!socket) return std::nullopt;
    std::optional<Event> event;
    if (write_frame(*socket, 44, "")) {
        auto reply = read_one(*socket);
        if (reply && reply->first == 43) event = decode(reply->second);
    }
    socket->close();
    return event;
}

bool set(const std::string& host, uint16_t port, const std::string& token, uint32_t brightness,
         std::optional<bool> keep_on) {
    std::string payload = proto::varint(1, brightness);
    if (keep_on) payload += proto::varint(2, *keep_on ? 1 : 0);
    return acknowledged(host, port, token, 45, payload);
}

bool slit(const std::string& host, uint16_t port, const std::string& token, const Slit& r) {
    std::string payload = proto::varint(1, r.width) + proto::varint(2, r.colour) + proto::varint(3, r.alpha) +
                          proto::varint(4, r.f4) + proto::text(5, r.label) + proto::varint(6, r.f6) +
                          proto::text(7, r.text);
    return acknowledged(host, port, token, 46, payload);
}

Watched watch(const std::string& host, uint16_t port, const std::string& token, uint32_t flags, uint64_t seconds,
              const std::vector<Rule>& rules, bool quiet) {
    auto socket = open(host, port, token);
    if (!socket) return {};
    if (!write_frame(*socket, 42, proto::varint(1, flags))) return {};
    socket->set_read_timeout(std::chrono::seconds(1));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    Watched w{true, 0};
    std::string buffer;
    char chunk[16384];
    bool going = true;
    while (going) {
        if (seconds > 0 && std::chrono::steady_clock::now() >= deadline) break;
        auto got = socket->read_some(std::span<char>(chunk, sizeof chunk));
        if (got.status == net::Io::timeout) continue;
        if (got.status != net::Io::ok) break;
        buffer.append(chunk, got.n);
        while (buffer.size() >= 4) {
            uint32_t length = be32(buffer);
            if (length == 0 || length > MAX_FRAME) {
                going = false;
                break;
            }
            if (buffer.size() < size_t(length) + 4) break;
            const uint8_t type = uint8_t(buffer[4]);
            std::string payload = buffer.substr(5, length - 1);
            buffer.erase(0, size_t(length) + 4);
            if (type != 43) continue;
            auto event = decode(payload);
            if (!event) continue;
            if (!quiet) fmt::print("[光] {}\n", text::escaped(event->describe()));
            for (auto& rule : rules) {
                if (rule.kind != event->kind) continue;
                if (!rule.filter.empty() && event->detail.find(rule.filter) == std::string::npos) continue;
                auto command = resolve(rule.action);
                if (!quiet) fmt::print("     → {}\n", text::escaped(command));
                // Started and left to run: its status and output are not ours.
                if (auto child = proc::spawn({"sh", "-c", command}, {.in = proc::Stream::discard, .outlives = true})) {
                    std::thread([c = std::move(*child)]() mutable { c.wait(); }).detach();
                }
            }
            std::fflush(stdout);
            ++w.events;
        }
    }
    socket->close();
    return w;
}

std::optional<Rule> parse_rule(std::string_view text) {
    auto eq = text.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    auto action = text::trim(text.substr(eq + 1));
    while (!action.empty() && (action.front() == '"' || action.front() == '\'')) action.remove_prefix(1);
    while (!action.empty() && (action.back() == '"' || action.back() == '\'')) action.remove_suffix(1);
    if (action.empty()) return std::nullopt;
    auto left = text.substr(0, eq);
    auto colon = left.find(':');
    auto word = text::trim(colon == std::string_view::npos ? left : left.substr(0, colon));
    auto filter = colon == std::string_view::npos ? std::string_view() : text::trim(left.substr(colon + 1));
    for (size_t i = 0; i < std::size(KEYWORDS); ++i)
        if (word == KEYWORDS[i]) return Rule{std::string(filter), std::string(action), uint8_t(i + 1)};
    return std::nullopt;
}

std::vector<Rule> parse_rule_list(std::string_view text) {
    std::vector<Rule> rules;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        if (auto r = parse_rule(text.substr(start, end - start))) rules.push_back(std::move(*r));
        start = end + 1;
    }
    return rules;
}

std::string resolve(std::string_view action) {
    if (action == "lock") return "loginctl lock-session 2>/dev/null || xdg-screensaver lock 2>/dev/null || loginctl lock-sessions";
    if (action == "mute") return "wpctl set-mute @DEFAULT_AUDIO_SINK@ toggle";
    if (action == "pause") return "playerctl play-pause 2>/dev/null || playerctl pause";
    if (action == "notify") return "notify-send '桌面' '有人靠近'";
    return std::string(action);
}

}  // namespace light
