#include "control.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <thread>

#include "apps.hpp"
#include "net.hpp"
#include "phone.hpp"
#include "service.hpp"
#include "video.hpp"
#include "wire.hpp"

namespace control {

namespace {

enum class Kind { Short, Line, Block };

struct Reply {
    Kind kind;
    std::string body;
};

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// A plain unsigned decimal ("+" allowed), as the client writes its numbers.
bool u32(const std::string& s, uint32_t& out) {
    size_t i = s.size() > 1 && s[0] == '+' ? 1 : 0;
    if (i == s.size() || s.size() - i > 10) return false;
    uint64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + uint64_t(s[i] - '0');
    }
    if (v > 0xffffffffull) return false;
    out = uint32_t(v);
    return true;
}

bool i32(const std::string& s, int32_t& out) {
    bool neg = !s.empty() && s[0] == '-';
    uint32_t v;
    if (!u32(neg ? s.substr(1) : s, v) || v > (neg ? 2147483648u : 2147483647u)) return false;
    out = neg ? int32_t(-int64_t(v)) : int32_t(v);
    return true;
}

Reply line(std::string text) { return {Kind::Line, text + "\n"}; }

std::string block(std::string_view bytes) { return wire::be32(uint32_t(bytes.size())) + std::string(bytes); }

bool installed(const std::string& component) {
    if (!phone::read_file(phone::state("packages.tsv"))) return true;  // no package list: take any
    auto pkg = component.substr(0, component.find('/'));
    for (auto& p : phone::packages())
        if (p.name == pkg) return true;
    return false;
}

Reply screen_new(const std::vector<std::string>& w, bool blank) {
    const auto& cfg = service::config();
    std::string package;
    uint32_t width = cfg.width, height = cfg.height, dpi = cfg.dpi;
    size_t sized = blank ? 2 : 3;
    if (!blank) {
        if (w.size() != 3 && w.size() != 6) return line("error: usage screen new PACKAGE [W H DPI]");
        package = w[2];
        if (!installed(package)) return line("error: unknown package " + package.substr(0, package.find('/')));
    } else if (w.size() != 5) {
        return line("error: usage screen blank W H DPI");
    }
    if (w.size() == sized + 3) {
        if (!u32(w[sized], width) || !u32(w[sized + 1], height) || !u32(w[sized + 2], dpi) || width < 2 ||
            height < 2 || width > 8192 || height > 8192 || dpi == 0 || dpi > 1000)
            return line("error: bad size");
    }
    std::string error;
    auto d = video::create(package, width, height, dpi, error);
    if (!d) return line("error: " + error);
    service::note("screen: display " + std::to_string(d->id) + " (" + d->name + ") for " + (blank ? "-" : package));
    return line("ok " + std::to_string(d->id) + " " + std::to_string(d->display_id) + " " + std::to_string(width) +
                "x" + std::to_string(height));
}

std::string orientation_of(const std::string& package, const video::Display* d) {
    if (!package.empty()) {
        auto pkg = package.substr(0, package.find('/'));
        if (auto k = phone::knob("orient", {package, pkg}); k.hit) return k.value;
        return "portrait";
    }
    return d && d->height > d->width ? "portrait" : "landscape";
}

bool phone_file(const std::string& path) {
    auto m = phone::map_path(path);
    return m.error.empty() && std::filesystem::is_regular_file(m.host);
}

std::pair<long, long> volume() {
    auto v = words(phone::read_line(phone::state("volume.txt")));
    long cur = 7, max = 15;
    if (v.size() >= 2) {
        cur = std::strtol(v[0].c_str(), nullptr, 10);
        max = std::strtol(v[1].c_str(), nullptr, 10);
    }
    return {cur, max};
}

std::string apps_reply() {
    auto list = apps::launcher();
    std::string out = wire::be32(uint32_t(list.size()));
    for (auto& a : list) {
        out += block(a.component);
        out += block(a.label);
        out += wire::be32(a.argb);
        out += block(a.icon);
    }
    return out;
}

std::string stats_text() {
    auto c = video::counters();
    char buf[256];
    std::snprintf(buf, sizeof buf, "frames=%llu bytes=%llu clients=%u display=%d last_frame_ms=%llu kbps=%llu\n",
                  static_cast<unsigned long long>(c.frames), static_cast<unsigned long long>(c.bytes), c.clients,
                  service::config().display_id, static_cast<unsigned long long>(c.last_frame_ms),
                  static_cast<unsigned long long>(c.kbps));
    return buf;
}

Reply dispatch(const std::string& cmd) {
    auto w = words(cmd);
    if (w.empty()) return line("error: empty command");
    const auto& verb = w[0];
    if (verb == "ping") return {Kind::Short, "ok\n"};
    if (verb == "config") {
        uint32_t idle = 0, grace = 0;
        if (w.size() == 3 && w[1].rfind("idle=", 0) == 0 && w[2].rfind("grace=", 0) == 0 && u32(w[1].substr(5), idle) &&
            u32(w[2].substr(6), grace)) {
            service::note("config: idle=" + std::to_string(idle) + " grace=" + std::to_string(grace));
            return {Kind::Short, "ok\n"};
        }
        return {Kind::Short, "error\n"};
    }
    if (verb == "screen" && w.size() >= 2) {
        if (w[1] == "new") return screen_new(w, false);
        if (w[1] == "blank") return screen_new(w, true);
        uint32_t id;
        if (w[1] == "close" && w.size() == 3 && u32(w[2], id))
            return line(video::close(id) ? "ok" : "error: no display " + w[2]);
        return line("error: usage screen new|blank|close");
    }
    if (verb == "orient" && w.size() == 2) return line(orientation_of(w[1], nullptr));
    if (verb == "orient-at" && w.size() == 2) {
        int32_t id;
        if (!i32(w[1], id)) return line("error: bad display");
        auto d = video::by_display_id(id);
        if (!d) return line("error: no display " + w[1]);
        return line(orientation_of(d->package, &*d));
    }
    if (verb == "standby" && w.size() == 2) {
        if (!phone_file(w[1])) return {Kind::Short, "missing\n"};
        phone::replace_file(phone::state("standby"), "page " + w[1] + "\n");
        return {Kind::Short, "ok\n"};
    }
    if (verb == "standby-clock" && w.size() == 4) {
        for (size_t i = 1; i < 4; ++i)
            if (!phone_file(w[i])) return {Kind::Short, "missing\n"};
        phone::replace_file(phone::state("standby"), "clock " + w[1] + " " + w[2] + " " + w[3] + "\n");
        return {Kind::Short, "ok\n"};
    }
    if (verb == "standby-off" && w.size() == 1) {
        phone::replace_file(phone::state("standby"), "off\n");
        return {Kind::Short, "ok\n"};
    }
    if (verb == "volume") {
        auto [cur, max] = volume();
        if (w.size() == 1) return line("ok " + std::to_string(cur) + " " + std::to_string(max));
        uint32_t level;
        if (w.size() == 3 && w[1] == "set" && u32(w[2], level)) {
            // The level is a volume step; the phone keeps it within its range.
            long set = std::min<long>(level, max);
            phone::replace_file(phone::state("volume.txt"), std::to_string(set) + " " + std::to_string(max) + "\n");
            return line("ok " + std::to_string(set));
        }
        return line("error: usage volume [set N]");
    }
    // The daemon reads "stats" as a line and the command line as a block; a
    // block whose text ends in a line feed serves both.
    if (verb == "stats" && w.size() == 1) return {Kind::Block, block(stats_text())};
    if (verb == "logs" && w.size() == 1) return {Kind::Block, block(service::notes())};
    if (verb == "apps" && w.size() == 1) return {Kind::Block, apps_reply()};
    if (verb == "sig" && w.size() == 1) return {Kind::Block, block(apps::signature())};
    return line("error: unknown command " + verb);
}

std::string kind_of_picture(const std::string& mode, std::string_view p) {
    if (mode == "mirror")
        return p.size() > 4 && uint8_t(p[0]) == 0xff && uint8_t(p[1]) == 0xd8 && uint8_t(p[p.size() - 2]) == 0xff &&
                       uint8_t(p.back()) == 0xd9
                   ? "jpeg"
                   : "bad";
    bool start = p.substr(0, 3) == std::string_view("\0\0\1", 3) || p.substr(0, 4) == std::string_view("\0\0\0\1", 4);
    return start ? "h264" : "bad";
}

// The status screen: "ok", then [N u32][picture] records until the desktop
// closes. Each picture is counted in log/mirror.log.
void mirror(int fd, const std::string& mode, net::LineReader& reader) {
    if (!net::deliver(fd, {"control:" + mode, "control"}, "ok\n", {})) return;
    net::set_timeouts(fd, 60'000, 10'000);
    std::string pending = reader.take_rest();
    uint64_t count = 0;
    auto need = [&](size_t n) {
        while (pending.size() < n) {
            char buf[65536];
            ssize_t got = ::recv(fd, buf, sizeof buf, 0);
            if (got <= 0) return false;
            pending.append(buf, size_t(got));
        }
        return true;
    };
    while (need(4)) {
        uint32_t n = uint32_t(uint8_t(pending[0])) << 24 | uint32_t(uint8_t(pending[1])) << 16 |
                     uint32_t(uint8_t(pending[2])) << 8 | uint8_t(pending[3]);
        if (n > wire::MAX_RECORD) {
            service::note("mirror: refused a picture of " + std::to_string(n) + " bytes");
            break;
        }
        if (!need(4 + size_t(n))) break;
        std::string_view pic(pending.data() + 4, n);
        ++count;
        phone::log("mirror.log", mode + " " + std::to_string(count) + " " + std::to_string(n) + " " +
                                     kind_of_picture(mode, pic));
        pending.erase(0, 4 + size_t(n));
    }
    service::note("mirror: " + mode + " ended after " + std::to_string(count) + " pictures");
}

void handle(int fd) {
    net::set_timeouts(fd, 10'000, 10'000);
    net::LineReader reader(fd);
    std::string first, cmd;
    if (!reader.line(first, 1024)) { ::close(fd); return; }
    if (first.compare(0, 5, "AUTH ") != 0) {
        service::note("control: refused a command without AUTH");
        ::close(fd);
        return;
    }
    if (!service::authorised(first.substr(5), "control") || !reader.line(cmd, 8192)) {
        ::close(fd);
        return;
    }
    phone::log("control.log", cmd);
    auto verb = cmd.substr(0, cmd.find(' '));
    if (verb == "mirror" || verb == "mirror-avc" || verb == "mirror-avc-nr") {
        mirror(fd, verb, reader);
        ::close(fd);
        return;
    }
    auto reply = dispatch(cmd);
    net::Faults faults;
    if (reply.kind == Kind::Block) {
        faults.malformed = [] { return block("\xff\xfe\xfd\xfc"); };
        faults.oversized = [] { return wire::be32(wire::MAX_RECORD + 1) + std::string(64, 'x'); };
    } else {
        faults.malformed = [] { return std::string("\xff\xfe?\n"); };
        faults.oversized = [] { return std::string(600, 'x'); };
    }
    net::deliver(fd, {"control:" + verb, "control"}, reply.body, faults);
    ::close(fd);
}

}  // namespace

bool start(const std::atomic<bool>& stop) {
    int fd = net::listen_tcp(service::config().addr, service::config().control_port);
    if (fd < 0) return false;
    std::thread([fd, &stop] { net::serve(fd, stop, handle); }).detach();
    return true;
}

}  // namespace control
