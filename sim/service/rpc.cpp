#include "rpc.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <vector>
#include <thread>

#include "apps.hpp"
#include "files.hpp"
#include "net.hpp"
#include "phone.hpp"
#include "picture.hpp"
#include "service.hpp"
#include "video.hpp"
#include "wire.hpp"

namespace rpc {

namespace {

using files::Reply;

const auto STARTED = std::chrono::steady_clock::now();

Reply text_reply(uint8_t type, const std::string& text) {
    std::string out;
    wire::field_bytes(out, 1, text);
    return {type, out};
}

Reply stats() {
    auto c = video::counters();
    std::string out;
    wire::field_varint(out, 1, c.frames);
    wire::field_varint(out, 2, c.bytes);
    wire::field_varint(out, 3, c.clients);
    wire::field_varint(out, 4, uint64_t(int64_t(service::config().display_id)));
    wire::field_varint(out, 5, c.last_frame_ms);
    wire::field_varint(out, 6, c.kbps);
    return {3, out};
}

Reply app_list() {
    std::string out;
    for (auto& a : apps::launcher()) {
        std::string e;
        wire::field_bytes(e, 1, a.component);
        wire::field_bytes(e, 2, a.label);
        wire::field_varint(e, 3, a.argb & 0xffffff);
        wire::field_bytes(e, 4, a.icon);
        wire::field_bytes(out, 1, e);
    }
    return {5, out};
}

Reply clip_set(const wire::Message& m) {
    bool ok = phone::replace_file(phone::state("clipboard.txt"), m.text(1), 0600);
    return files::ack(ok, ok ? "" : "clipboard unavailable");
}

Reply sys() {
    auto up = uint64_t(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - STARTED).count());
    std::string out;
    wire::field_varint(out, 1, 18 + up % 23);
    for (int i = 0; i < 8; ++i) wire::field_varint(out, 2, uint64_t(5 + (up * 7 + uint64_t(i) * 13) % 60));
    wire::field_varint(out, 3, 8ull << 30);
    wire::field_varint(out, 4, 3ull << 30);
    struct statvfs vfs;
    if (::statvfs((phone::root() / "fs").c_str(), &vfs) == 0) {
        uint64_t total = uint64_t(vfs.f_blocks) * vfs.f_frsize;
        wire::field_varint(out, 7, total);
        wire::field_varint(out, 8, total - uint64_t(vfs.f_bfree) * vfs.f_frsize);
    }
    wire::field_varint(out, 9, 12);
    wire::field_varint(out, 10, 3650);
    wire::field_varint(out, 11, 5 * 3600 + up);
    wire::field_bytes(out, 12, "Sim GPU 640");
    return {24, out};
}

bool installed(const std::string& pkg) {
    for (auto& p : phone::packages())
        if (p.name == pkg) return true;
    return false;
}

Reply gfx(const wire::Message& m) {
    auto pkg = m.text(1);
    if (pkg.empty() || !installed(pkg)) return text_reply(27, "No process found for: " + pkg + "\n");
    auto h = phone::fnv1a(pkg);
    uint64_t total = 1000 + h % 2000, janky = total * (2 + h % 7) / 100;
    char buf[1024];
    std::snprintf(buf, sizeof buf,
                  "Applications Graphics Acceleration Info:\nUptime: 3600000 Realtime: 3600000\n\n"
                  "** Graphics info for pid %llu [%s] **\n\nStats since: 1000000ns\nTotal frames rendered: %llu\n"
                  "Janky frames: %llu (%.2f%%)\n50th percentile: 5ms\n90th percentile: 9ms\n95th percentile: 13ms\n"
                  "99th percentile: 32ms\nNumber Missed Vsync: 3\n",
                  static_cast<unsigned long long>(1000 + h % 30000), pkg.c_str(),
                  static_cast<unsigned long long>(total), static_cast<unsigned long long>(janky),
                  100.0 * double(janky) / double(total));
    return text_reply(27, buf);
}

Reply caps() {
    std::string out;
    // provider, sensors, battery, foreground app, app ops, SMS, storage
    wire::field_varint(out, 1, 0x3f | 1u << 11);
    wire::field_bytes(out, 2, "模拟手机服务");
    wire::field_bytes(out, 2, "显示屏 " + std::to_string(video::all().size()) + " 块");
    return {28, out};
}

Reply appops(const wire::Message& m) {
    static const char* OPS[] = {"android:camera", "android:record_audio", "android:coarse_location",
                                "android:fine_location", "android:read_contacts", "android:read_sms"};
    bool filtered = m.has(1);
    auto only = m.text(1);
    // A phone reports the time of each op's last use, which stays put until
    // the app uses it again: a fixed day, so repeated samples agree.
    const uint64_t last_day = 1'767'225'600'000;
    std::string out;
    for (auto& p : phone::packages()) {
        if (filtered && p.name != only) continue;
        auto h = phone::fnv1a(p.name);
        std::string po;
        wire::field_bytes(po, 1, p.name);
        for (size_t i = 0; i < std::size(OPS); ++i) {
            if (!(h >> i & 1)) continue;
            std::string op;
            wire::field_bytes(op, 1, OPS[i]);
            wire::field_varint(op, 2, 0);
            wire::field_varint(op, 3, last_day - (h >> 8) % 86'400'000);
            wire::field_varint(op, 4, (h >> 20) % 600'000);
            wire::field_bytes(po, 2, op);
        }
        wire::field_bytes(out, 1, po);
    }
    return {29, out};
}

struct Sms {
    std::string id, address, body;
    int64_t date = 0;
};

std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) { out += s[i]; continue; }
        char c = s[++i];
        out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    }
    return out;
}

// Received messages, newest first.
std::vector<Sms> inbox() {
    std::vector<Sms> out;
    for (auto& r : phone::rows("sms.tsv")) {
        if (r.size() < 6 || (r[3] != "1" && r[3] != "inbox")) continue;
        out.push_back({r[0], r[1], unescape(r[5]), std::strtoll(r[2].c_str(), nullptr, 10)});
    }
    std::stable_sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.date > b.date; });
    return out;
}

std::string sms_record(const Sms& s) {
    std::string m;
    wire::field_varint(m, 1, uint64_t(s.date));
    wire::field_bytes(m, 2, s.address);
    wire::field_bytes(m, 3, s.body);
    wire::field_varint(m, 4, std::strtoull(s.id.c_str(), nullptr, 10));
    return m;
}

Reply sms_recent(const wire::Message& m) {
    uint64_t count = m.number(1, 10);
    std::string out;
    uint64_t n = 0;
    for (auto& s : inbox()) {
        if (n++ >= count) break;
        wire::field_bytes(out, 2, sms_record(s));
    }
    return {33, out};
}

std::string event(uint32_t kind, const std::string& body) {
    std::string out;
    wire::field_varint(out, 1, kind);
    wire::field_bytes(out, 2, body);
    return wire::record(31, out);
}

bool peer_gone(int fd, int wait_ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) <= 0) return false;
    char sink[256];
    ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// The event stream of request 30: bit 0 sensors, bit 1 battery, bit 2 the app
// in front, bit 3 new SMS. Runs until the desktop closes the connection.
void watch(int fd, const std::atomic<bool>& stop, uint32_t mask) {
    std::vector<std::string> keys{"rpc:30", "rpc"};
    std::string last_front;
    std::set<std::string> seen;
    for (auto& s : inbox()) seen.insert(s.id);
    for (uint64_t tick = 0; !stop; ++tick) {
        std::string out;
        if ((mask & 1) && tick % 2 == 0) {
            std::string b;
            wire::field_bytes(b, 1, "accel 加速度计");
            wire::field_float(b, 2, 0.1f * float(tick % 7));
            wire::field_float(b, 2, 9.81f);
            wire::field_float(b, 2, 0.5f);
            wire::field_varint(b, 3, phone::now_ms());
            out += event(1, b);
        }
        if ((mask & 2) && tick % 10 == 0) {
            std::string b;
            wire::field_varint(b, 1, 85);
            wire::field_varint(b, 4, 305);
            wire::field_varint(b, 6, 1);
            out += event(2, b);
        }
        if (mask & 4) {
            auto front = phone::read_line(phone::state("foreground"));
            if (!front.empty() && front != last_front) {
                last_front = front;
                std::string component = front;
                for (auto& p : phone::packages())
                    if (p.name == front && p.main != "-") component = p.main;
                std::string b;
                wire::field_bytes(b, 1, component);
                out += event(3, b);
            }
        }
        if (mask & 8)
            for (auto& s : inbox())
                if (seen.insert(s.id).second) out += wire::record(32, sms_record(s));
        if (!out.empty() && !net::deliver(fd, keys, out, {})) return;
        if (peer_gone(fd, 500)) return;
    }
}

std::vector<std::string> split_on(const std::string& text, char sep) {
    std::vector<std::string> out(1);
    for (char c : text) {
        if (c == sep) out.emplace_back();
        else out.back() += c;
    }
    return out;
}

// A light-sensor event record from one line "kind|detail|lux|duration ms".
std::string light_record(const std::string& line) {
    auto parts = split_on(line, '|');
    auto part = [&](size_t i) { return i < parts.size() ? parts[i] : std::string(); };
    std::string b;
    wire::field_varint(b, 1, std::strtoull(part(0).c_str(), nullptr, 10));
    wire::field_float(b, 3, std::strtof(part(2).c_str(), nullptr));
    wire::field_float(b, 4, 0.5f);
    if (!part(1).empty()) wire::field_bytes(b, 5, part(1));
    wire::field_varint(b, 6, std::strtoull(part(3).c_str(), nullptr, 10));
    wire::field_varint(b, 10, 128);
    return b;
}

// Request 42: every line of state/light_events as an event, then quiet
// until the desktop closes the connection.
void light_watch(int fd, const std::atomic<bool>& stop) {
    std::string out;
    for (auto& line : split_on(phone::read_file(phone::state("light_events")).value_or(""), '\n'))
        if (!line.empty()) out += wire::record(43, light_record(line));
    if (!out.empty() && !net::deliver(fd, {"rpc:42", "rpc"}, out, {})) return;
    while (!stop && !peer_gone(fd, 200)) {
    }
}

// The list field of each list reply: the entries a "flood" fills it with.
uint32_t list_field(uint8_t type) { return type == 28 || type == 33 ? 2 : 1; }

// Knob "drip": the reply's header announces a record of 16 MiB, then its
// bytes come one every N ms (default 4000) until the desktop goes away.
void drip(int fd, const std::string& reply, long every_ms) {
    std::string bytes = wire::be32(wire::MAX_RECORD) + reply.substr(4, 1);
    if (!net::write_all(fd, bytes)) return;
    for (size_t sent = 5; sent < size_t(wire::MAX_RECORD) + 4; ++sent) {
        if (peer_gone(fd, int(every_ms))) return;
        const char c = sent < reply.size() ? reply[sent] : '\0';
        if (!net::write_all(fd, std::string_view(&c, 1))) return;
    }
}

// Knob "flood": a whole record of 16 MiB of the reply's type holding nothing
// but empty entries of its list field (the knob's value: another field), one
// for every two bytes.
std::string flood(uint8_t type, long field) {
    const auto key = char((field > 0 && field < 16 ? uint32_t(field) : list_field(type)) << 3 | 2);
    std::string payload;
    payload.reserve(wire::MAX_RECORD - 1);
    while (payload.size() + 2 <= wire::MAX_RECORD - 1) {
        payload += key;
        payload += '\0';
    }
    return wire::record(type, payload);
}

Reply dispatch(uint8_t type, const wire::Message& m) {
    Reply r;
    if (files::handle(type, m, r)) return r;
    switch (type) {
    case 3: return stats();
    case 5: return app_list();
    case 6: return text_reply(6, phone::read_file(phone::state("clipboard.txt")).value_or(""));
    case 7: return clip_set(m);
    case 9:
        phone::replace_file(phone::state("standby"), "off\n");
        return files::ack(true);
    case 10: return text_reply(10, service::notes());
    case 24: return sys();
    case 27: return gfx(m);
    case 28: return caps();
    case 29: return appops(m);
    case 33: return sms_recent(m);
    case 44: {
        auto state = phone::read_file(phone::state("light_state")).value_or("3||120|0");
        while (!state.empty() && state.back() == '\n') state.pop_back();
        return {43, light_record(state)};
    }
    case 45:
        phone::log("light.log", "set " + std::to_string(m.number(1)) + (m.has(2) ? " " + std::to_string(m.number(2)) : ""));
        return files::ack(true);
    case 46:
        phone::log("light.log", "slit " + std::to_string(m.number(1)) + " " + std::to_string(m.number(2)) + " " +
                                    std::to_string(m.number(3)) + " " + std::to_string(m.number(4)) + " " + m.text(5) +
                                    " " + std::to_string(m.number(6)) + " " + m.text(7));
        return files::ack(true);
    default: return files::ack(false, "unknown request " + std::to_string(type));
    }
}

void handle(int fd, const std::atomic<bool>& stop) {
    net::set_timeouts(fd, 30'000, 10'000);
    auto hello = wire::read_record(fd);
    if (!hello || hello->type != 1) {
        service::note("rpc: no handshake");
        ::close(fd);
        return;
    }
    phone::log("rpc.log", "1");
    std::vector<std::string> keys{"rpc:1", "rpc"};
    if (!service::authorised(wire::Message(hello->payload).text(1), "rpc")) {
        std::string no;
        wire::field_bytes(no, 1, "unauthorized");
        net::deliver(fd, keys, wire::record(4, no), {});
        ::close(fd);
        return;
    }
    std::string yes;
    wire::field_bytes(yes, 1, "vorn-sim");
    wire::field_varint(yes, 2, 1);
    if (!net::deliver(fd, keys, wire::record(2, yes), {})) { ::close(fd); return; }
    while (auto req = wire::read_record(fd)) {
        phone::log("rpc.log", std::to_string(req->type));
        wire::Message m(req->payload);
        if (req->type == 42) {
            phone::log("light.log", "subscribe " + std::to_string(m.number(1)));
            light_watch(fd, stop);
            break;
        }
        if (req->type == 30) {
            uint32_t mask = m.has(1) ? uint32_t(m.number(1)) : 15;
            watch(fd, stop, mask);
            break;
        }
        std::vector<std::string> keys{"rpc:" + std::to_string(req->type), "rpc"};
        if (req->type == 20 && !net::knobbed(keys)) {
            auto served = files::serve_chunk(fd, m);
            if (served == files::Served::broken) break;
            if (served == files::Served::yes) continue;
        }
        auto reply = dispatch(req->type, m);
        auto bytes = wire::record(reply.type, reply.payload);
        if (auto d = phone::knob("drip", keys); d.hit) {
            drip(fd, bytes, d.number(4000));
            break;
        }
        if (auto f = phone::knob("flood", keys); f.hit) bytes = flood(reply.type, f.number(0));
        net::Faults faults{
            [&] { return wire::be32(0) + bytes; },
            [] { return wire::be32(wire::MAX_RECORD + 1) + std::string(65, '\0'); },
        };
        if (!net::deliver(fd, keys, bytes, faults)) break;
    }
    ::close(fd);
}

}  // namespace

bool start(const std::atomic<bool>& stop) {
    const auto& cfg = service::config();
    int fd = net::listen_tcp(cfg.addr, cfg.rpc_port);
    if (fd < 0) return false;
    std::thread([fd, &stop] { net::serve(fd, stop, [&stop](int c) { handle(c, stop); }); }).detach();
    return true;
}

}  // namespace rpc
