#include "companion.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "encoder.hpp"
#include "net.hpp"
#include "phone.hpp"
#include "picture.hpp"
#include "speaker.hpp"
#include "wire.hpp"

namespace companion {

namespace {

using namespace std::chrono_literals;

// A Wi-Fi phone's connections come from its own address, as a real phone's
// come from its Wi-Fi address; a USB phone dials through its reverse mapping,
// which the computer sees as loopback.
void bind_own_address(int fd) {
    if (phone::read_line(phone::state("kind")) != "wifi") return;
    sockaddr_in own{};
    own.sin_family = AF_INET;
    if (::inet_pton(AF_INET, phone::read_line(phone::state("addr")).c_str(), &own.sin_addr) == 1)
        (void)::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own);
}

int dial(const std::string& host, uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    bind_own_address(fd);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

uint32_t num(const std::map<std::string, std::string>& o, const std::string& k, uint32_t fallback) {
    auto it = o.find(k);
    return it == o.end() ? fallback : uint32_t(std::strtoul(it->second.c_str(), nullptr, 10));
}

// One camera connection: the info record, then one frame record per
// encoded picture until the computer goes away.
void camera(int fd, uint32_t w, uint32_t h, uint32_t fps, uint32_t bitrate, uint32_t rotation) {
    std::string info;
    wire::field_varint(info, 1, w);
    wire::field_varint(info, 2, h);
    wire::field_varint(info, 3, fps);
    wire::field_varint(info, 4, rotation);
    if (!net::write_all(fd, wire::record(1, info))) return;
    video::Encoder enc(w, h, fps, bitrate);
    if (!enc.ok()) return;
    picture::Frame frame(w, h);
    const auto period = std::chrono::microseconds(1'000'000 / std::max<uint32_t>(fps, 1));
    auto next = std::chrono::steady_clock::now();
    for (uint64_t n = 0;; ++n) {
        frame.paint("vorn.cam", n);
        auto ms = n * 1000 / std::max<uint32_t>(fps, 1);
        auto [unit, idr] = enc.encode(frame, ms);
        if (!unit.empty()) {
            std::string f;
            wire::field_bytes(f, 1, unit);
            wire::field_varint(f, 2, ms);
            wire::field_varint(f, 3, idr ? 1 : 0);
            if (!net::write_all(fd, wire::record(2, f))) return;
            phone::log("companion.log", "frame " + std::to_string(unit.size()));
        }
        next += period;
        std::this_thread::sleep_until(next);
    }
}

// One microphone connection: the hello, then a 440 Hz tone in 20 ms records.
void microphone(int fd, const std::string& token) {
    std::string hello;
    wire::field_bytes(hello, 1, token);
    if (!net::write_all(fd, wire::record(1, hello))) return;
    auto next = std::chrono::steady_clock::now();
    for (uint64_t sample = 0;;) {
        std::string pcm;
        for (int i = 0; i < 960; ++i, ++sample) {
            auto v = int16_t(8000 * std::sin(2 * M_PI * 440.0 * double(sample) / 48000.0));
            pcm.push_back(char(v & 0xff));
            pcm.push_back(char((v >> 8) & 0xff));
        }
        if (!net::write_all(fd, wire::record(3, pcm))) return;
        next += 20ms;
        std::this_thread::sleep_until(next);
    }
}

// One speaker connection (app mode): the hello with the speaker token, then
// the same playing as the phone-side service's.
void loudspeaker(int fd, const std::string& token) {
    static const std::atomic<bool> never{false};
    std::string hello;
    wire::field_bytes(hello, 1, token);
    if (!net::write_all(fd, wire::record(1, hello))) return;
    net::set_timeouts(fd, 3000, 3000);
    auto answer = wire::read_record(fd, 1u << 20);
    if (!answer || answer->type != 0x02) {
        phone::log("companion.log", "speaker refused");
        return;
    }
    speaker::play(fd, never, false);
}

}  // namespace

int main(const std::vector<std::string>& args, const std::string& cmdline) {
    std::map<std::string, std::string> o;
    for (size_t i = 0; i + 1 < args.size(); i += 2) o[args[i].substr(2)] = args[i + 1];
    const std::string role = o["role"], host = o["host"];
    const auto port = uint16_t(num(o, "port", 0));
    if ((role != "cam" && role != "mic" && role != "speaker") || host.empty() || port == 0) {
        std::fprintf(stderr, "vorn.CamCompanion: --role cam|mic|speaker --host H --port P required\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    auto run_file = phone::root() / "run" / (std::to_string(::getpid()) + ".cmdline");
    phone::replace_file(run_file, cmdline + "\n");
    phone::log("companion.log", role + " dial " + host + ":" + std::to_string(port));
    // Like the app: dial, stream until the computer goes, dial again.
    for (;;) {
        int fd = dial(host, port);
        if (fd >= 0) {
            phone::log("companion.log", role + " connected");
            if (role == "cam")
                camera(fd, num(o, "width", 320), num(o, "height", 240), num(o, "fps", 30), num(o, "bitrate", 500000),
                       num(o, "rotation", 0));
            else if (role == "mic")
                microphone(fd, o["token"]);
            else
                loudspeaker(fd, o["token"]);
            ::close(fd);
            phone::log("companion.log", role + " disconnected");
        }
        std::this_thread::sleep_for(300ms);
    }
}

}  // namespace companion
