#include "link/pair.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <qrencode.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "link/adb.hpp"
#include "base/config.hpp"
#include "base/std_streams.hpp"
#include "link/devices.hpp"
#include "base/helpers.hpp"
#include "base/text.hpp"

namespace pair {

using adb::trim;

namespace {

constexpr std::string_view WHITE = " \t\r\n\f\v";
constexpr std::string_view LETTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::string_view DIGITS = "0123456789";
constexpr uint64_t LOG_CUT_OVER = 65536;
constexpr size_t LOG_KEEP_LINES = 200;


uint8_t secure_byte() {
    uint8_t b = 0;
    while (::getrandom(&b, 1, 0) != 1) {
    }
    return b;
}

// Characters drawn uniformly: bytes past the last whole multiple of the
// alphabet's size are drawn again.
std::string draw(std::string_view alphabet, size_t length) {
    const unsigned limit = 256 - 256 % unsigned(alphabet.size());
    std::string out;
    while (out.size() < length) {
        uint8_t b = secure_byte();
        if (b < limit) out += alphabet[b % alphabet.size()];
    }
    return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(uint8_t(x)) == std::tolower(uint8_t(y));
           });
}

std::optional<std::string> routed_address() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    inet_pton(AF_INET, "192.0.2.1", &to.sin_addr);
    std::optional<std::string> out;
    // A UDP connect only picks the route; nothing is sent.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        sockaddr_in local{};
        socklen_t len = sizeof local;
        char text[INET_ADDRSTRLEN] = {};
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
            inet_ntop(AF_INET, &local.sin_addr, text, sizeof text))
            out = text;
    }
    ::close(fd);
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += sep;
        out += p;
    }
    return out;
}

}  // namespace

std::string random_token(size_t length) { return draw(LETTERS, length); }
std::string random_token_digits(size_t length) { return draw(DIGITS, length); }

PairingTicket ticket() {
    std::string name;
    const char* env = std::getenv("VORN_PAIR_NAME");
    if (env && !trim(env).empty()) name = env;
    else name = "studio-" + random_token(10);
    auto code = random_token_digits(6);
    return {fmt::format("WIFI:T:ADB;S:{};P:{};;", name, code), name, code};
}

std::optional<Picture> qr_pixels(std::string_view payload, uint32_t size) {
    std::string text(payload);
    QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (!code) return std::nullopt;
    const uint32_t w = uint32_t(code->width);
    const uint32_t scale = std::max<uint32_t>(1, size / (w + 8));
    Picture p;
    p.side = (w + 8) * scale;
    p.rgba.assign(size_t(p.side) * p.side * 4, 255);
    for (uint32_t y = 0; y < w; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            if (!(code->data[y * w + x] & 1)) continue;
            for (uint32_t dy = 0; dy < scale; ++dy)
                for (uint32_t dx = 0; dx < scale; ++dx) {
                    size_t at = (size_t((y + 4) * scale + dy) * p.side + (x + 4) * scale + dx) * 4;
                    p.rgba[at] = 12;
                    p.rgba[at + 1] = 16;
                    p.rgba[at + 2] = 24;
                }
        }
    QRcode_free(code);
    return p;
}

// ---- the records ----------------------------------------------------------------

std::filesystem::path log_path() { return devices::vorn_dir() / "pair.log"; }
std::filesystem::path device_json_path() { return devices::vorn_dir() / "device.json"; }

void append_log(const std::filesystem::path& path, std::string_view text, uint64_t now) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > LOG_CUT_OVER) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::vector<std::string> lines;
        for (std::string line; std::getline(ss, line, '\n');) lines.push_back(line);
        size_t from = lines.size() > LOG_KEEP_LINES ? lines.size() - LOG_KEEP_LINES : 0;
        std::string kept;
        for (size_t i = from; i < lines.size(); ++i) kept += lines[i] + "\n";
        devices::write_private(path, kept, false);
    }
    devices::write_private(path, fmt::format("{} {}\n", now, text), true);
}

void note(std::string_view text) {
    append_log(log_path(), text, stamp());
    if (config::get().ui_debug) std_streams::err() << fmt::format("[pair] {}\n", text::escaped(text));
}

std::string device_json(std::string_view address, std::string_view ip) {
    return fmt::format("{{\n  \"address\": \"{}\",\n  \"ip\": \"{}\"\n}}\n", address, ip);
}

std::string first_line(std::string_view output) {
    std::istringstream in{std::string(output)};
    for (std::string line; std::getline(in, line);) {
        auto t = trim(line);
        if (!t.empty()) return std::string(t);
    }
    return "adb 没有输出";
}

bool addresses_include(const mdns::Service& service, std::string_view address) {
    return std::any_of(service.addresses.begin(), service.addresses.end(), [&](const mdns::Address& a) {
        return a.v6 ? "[" + a.text + "]" == address : a.text == address;
    });
}

// ---- the run ----------------------------------------------------------------------

namespace {

struct Match {
    PairingTicket ticket;
    std::string host;
    uint16_t port = 0;
};

// Waits for a pairing service named after one of the tickets until the
// deadline; none at the deadline (the foreign names seen are kept).
std::optional<Match> wait_pairing(mdns::Browse& browse, const std::vector<PairingTicket>& tickets,
                                  const std::vector<std::string>& expected, const std::optional<std::string>& own,
                                  const waits::Clock& clock, std::vector<std::string>& foreign) {
    std::vector<std::string> local;
    const auto deadline = clock.now() + std::chrono::seconds(150);
    while (clock.now() < deadline) {
        auto event = browse.next(std::chrono::milliseconds(400));
        if (!event || event->kind != mdns::Event::Kind::Resolved) continue;
        const auto& s = event->service;
        if (own && addresses_include(s, *own)) {
            if (std::find(local.begin(), local.end(), s.name) == local.end()) {
                local.push_back(s.name);
                note(fmt::format("skip pairing service on this machine ({})", s.name));
            }
            continue;
        }
        auto hit = std::find_if(expected.begin(), expected.end(),
                                [&](const std::string& e) { return same_ignoring_case(e, s.name); });
        if (hit == expected.end()) {
            if (std::find(foreign.begin(), foreign.end(), s.name) == foreign.end()) {
                foreign.push_back(s.name);
                note(fmt::format("skip pairing service {}", s.name));
            }
            continue;
        }
        auto host = devices::host_of(s);
        if (!host) {
            note("pairing service without an address");
            continue;
        }
        return Match{tickets[size_t(hit - expected.begin())], *host, s.port};
    }
    return std::nullopt;
}

Outcome connect_phase(mdns::Browse& browse, const std::string& host, const waits::Clock& clock) {
    struct Endpoint {
        std::string text;
        waits::Ms next_try;
    };
    std::vector<Endpoint> endpoints;
    std::string last_error = "手机上还没有公布连接端口";
    const auto deadline = clock.now() + std::chrono::seconds(60);
    auto set_error = [&](std::string e) {
        last_error = std::move(e);
        note(last_error);
    };
    while (clock.now() < deadline) {
        auto event = browse.next(std::chrono::milliseconds(300));
        if (event && event->kind == mdns::Event::Kind::Resolved && addresses_include(event->service, host)) {
            auto endpoint = fmt::format("{}:{}", host, event->service.port);
            bool known = std::any_of(endpoints.begin(), endpoints.end(), [&](auto& e) { return e.text == endpoint; });
            if (!known) {
                note(fmt::format("connect service {}", endpoint));
                endpoints.push_back({endpoint, clock.now()});
            }
        }
        const auto now = clock.now();
        for (auto& e : endpoints) {
            if (e.next_try > now) continue;
            e.next_try = now + std::chrono::milliseconds(200);
            const uint64_t stalls = adb::stalls().count;
            auto out = adb::adb("", {"connect", e.text});
            // An adb that does not answer is not asked again and again.
            if (adb::stalls().count != stalls) return {"", fmt::format("已配对，但没有连上：{}", adb::stalls().latest), true};
            if (!contains(out, "connected to")) {
                set_error(fmt::format("{}：{}", e.text, first_line(out)));
                continue;
            }
            const auto until = clock.now() + std::chrono::seconds(5);
            for (;;) {
                const bool online = adb::is_online(e.text);
                if (adb::stalls().count != stalls)
                    return {"", fmt::format("已配对，但没有连上：{}", adb::stalls().latest), true};
                if (online) {
                    devices::write_private(device_json_path(), device_json(e.text, host), false);
                    return {e.text, fmt::format("已连接 {}", e.text), false};
                }
                if (clock.now() >= until) break;
                clock.sleep({}, std::chrono::milliseconds(250));
            }
            set_error(fmt::format("{} 连上了但 adb 没有就绪", e.text));
        }
    }
    return {"", fmt::format("已配对，但没有连上：{}", last_error), true};
}

Outcome run_inner(const std::vector<PairingTicket>& tickets, const Env& env) {
    const Outcome no_mdns{"", "mDNS 不可用", true};
    auto browser = env.browser ? env.browser : devices::daemon();
    if (!browser) return no_mdns;
    std::vector<std::string> names;
    for (const auto& t : tickets) names.push_back(t.name);
    note(fmt::format("run start: browsing for {}", join(names, ", ")));

    std::vector<std::string> expected;
    for (const auto& t : tickets) expected.push_back(fmt::format("{}.{}", t.name, devices::PAIRING_TYPE));
    std::vector<std::string> foreign;
    std::optional<Match> match;
    if (auto browse = browser->browse(devices::PAIRING_TYPE)) {
        auto own = env.own_address ? env.own_address() : routed_address();
        match = wait_pairing(*browse, tickets, expected, own, env.clock, foreign);
    }
    if (!match) {
        if (!foreign.empty()) return {"", fmt::format("配对广播的服务名和二维码不一致：{}", join(foreign, "，")), true};
        note("nothing scanned this ticket");
        return {};
    }
    if (match->ticket.name != tickets.front().name)
        note(fmt::format("paired with an earlier ticket ({})", match->ticket.name));
    note(fmt::format("pairing service {}:{}", match->host, match->port));
    // Browse before pairing so that the phone's connect announcement is not missed.
    auto connect_browse = browser->browse(devices::CONNECT_TYPE);
    if (!connect_browse) return no_mdns;
    const uint64_t stalls = adb::stalls().count;
    auto out = adb::adb("", {"pair", fmt::format("{}:{}", match->host, match->port), match->ticket.code});
    // Silence is not a refused code: say what happened.
    if (adb::stalls().count != stalls) return {"", adb::stalls().latest, true};
    if (!contains(out, "Successfully paired")) return {"", fmt::format("配对码被拒绝：{}", first_line(out)), true};
    note("paired");
    return connect_phase(*connect_browse, match->host, env.clock);
}

}  // namespace

Outcome run(const std::vector<PairingTicket>& tickets) { return run(tickets, Env{}); }

Outcome run(const std::vector<PairingTicket>& tickets, const Env& env) {
    auto outcome = run_inner(tickets, env);
    note(outcome.message.empty() ? std::string("run end: still waiting for a scan")
                                 : fmt::format("run end: {}", outcome.message));
    return outcome;
}

std::jthread start(std::vector<PairingTicket> tickets, std::function<void(Outcome)> done) {
    return std::jthread([tickets = std::move(tickets), done = std::move(done)] { done(run(tickets)); });
}

}  // namespace pair
