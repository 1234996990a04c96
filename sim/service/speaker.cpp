#include "speaker.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>
#include <chrono>
#include <thread>

#include "net.hpp"
#include "phone.hpp"
#include "service.hpp"
#include "wire.hpp"

namespace speaker {

namespace {

constexpr uint32_t MAX_RECORD = 1u << 20;
constexpr size_t PCM_BYTES = 3840;  // 20 ms of 48 kHz stereo s16le

// The phone's playback buffer: PCM fills it, the clock drains it.
struct Buffer {
    std::chrono::steady_clock::time_point since{};
    int64_t held_ms = 0;
    uint32_t underruns = 0;
    uint64_t frames = 0, bytes = 0;
    bool playing = false;

    void drain() {
        auto now = std::chrono::steady_clock::now();
        if (!playing) { since = now; return; }
        auto gone = std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
        since = now;
        held_ms -= gone;
        if (held_ms < 0) {
            held_ms = 0;
            ++underruns;
            playing = false;
        }
    }
    void add() {
        drain();
        held_ms += 20;
        frames += 960;
        bytes += PCM_BYTES;
        playing = true;
    }
};

// What the phone reports: its own buffer, or the rows of the "speaker_stats"
// knob ("<underruns> <buffer ms>" per record, the last row repeating).
std::pair<uint64_t, uint64_t> reported(const Buffer& buf, size_t n) {
    auto text = phone::read_file(phone::knob_path("speaker_stats"));
    if (!text) return {buf.underruns, uint64_t(buf.held_ms)};
    std::vector<std::pair<uint64_t, uint64_t>> rows;
    size_t at = 0;
    while (at < text->size()) {
        size_t end = text->find('\n', at);
        if (end == std::string::npos) end = text->size();
        unsigned long long u = 0, b = 0;
        if (std::sscanf(text->substr(at, end - at).c_str(), "%llu %llu", &u, &b) == 2) rows.emplace_back(u, b);
        at = end + 1;
    }
    if (rows.empty()) return {buf.underruns, uint64_t(buf.held_ms)};
    return rows[std::min(n, rows.size() - 1)];
}

// Appends the PCM payloads to log/speaker.pcm while the "speaker_record"
// knob exists, so a test can compare the sound byte for byte.
void record(const std::string& payload) {
    if (!std::filesystem::exists(phone::knob_path("speaker_record"))) return;
    std::ofstream(phone::root() / "log" / "speaker.pcm", std::ios::binary | std::ios::app) << payload;
}

void handle(int fd, const std::atomic<bool>& stop) {
    net::set_timeouts(fd, 3000, 3000);
    auto hello = wire::read_record(fd, MAX_RECORD);
    if (!hello || hello->type != 0x01) { ::close(fd); return; }
    if (!service::authorised(wire::Message(hello->payload).text(1), "speaker")) {
        std::string no;
        wire::field_bytes(no, 2, "unauthorized");
        net::write_all(fd, wire::record(0x04, no));
        ::close(fd);
        return;
    }
    net::write_all(fd, wire::record(0x02, ""));
    phone::log("speaker.log", "hello");
    play(fd, stop, true);
    ::close(fd);
}

}  // namespace

void play(int fd, const std::atomic<bool>& stop, bool shell) {
    Buffer buf;
    bool started = false;
    auto last_stats = std::chrono::steady_clock::now();
    uint64_t bad = 0;
    size_t reports = 0;
    while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            auto r = wire::read_record(fd, MAX_RECORD);
            if (!r) break;
            wire::Message m(r->payload);
            if (r->type == 0x22) {
                bool refuse = shell && phone::knob("refuse", {"speaker:start"}).hit;
                phone::log("speaker.log", "start " + std::to_string(m.number(1)) + " " + std::to_string(m.number(2)) +
                                              " " + std::to_string(m.number(3)) + " " + std::to_string(m.number(4)) +
                                              (refuse ? " refused" : ""));
                if (refuse) {
                    net::write_all(fd, wire::record(0x04, ""));
                    break;
                }
                started = true;
                if (!net::write_all(fd, wire::record(0x0B, ""))) break;
            } else if (r->type == 0x23) {
                if (r->payload.size() == PCM_BYTES && started) {
                    buf.add();
                    record(r->payload);
                } else {
                    ++bad;
                }
            } else if (r->type == 0x26) {
                phone::log("speaker.log", "volume " + std::to_string(m.number(1)));
            } else if (r->type == 0x24) {
                break;
            }
        }
        buf.drain();
        auto now = std::chrono::steady_clock::now();
        if (started && now - last_stats >= std::chrono::milliseconds(500)) {
            last_stats = now;
            auto [underruns, held] = reported(buf, reports++);
            std::string s;
            wire::field_varint(s, 1, buf.frames);
            wire::field_varint(s, 2, buf.bytes);
            wire::field_varint(s, 3, underruns);
            wire::field_varint(s, 4, held);
            if (!net::write_all(fd, wire::record(0x25, s))) break;
        }
    }
    phone::log("speaker.log", "stop pcm=" + std::to_string(buf.bytes / PCM_BYTES) + " bad=" + std::to_string(bad) +
                                  " underruns=" + std::to_string(buf.underruns));
}

bool start(const std::atomic<bool>& stop) {
    const auto& cfg = service::config();
    int fd = net::listen_tcp(cfg.addr, uint16_t(std::min<uint32_t>(cfg.video_port + 20u, 65535)));
    if (fd < 0) return false;
    std::thread([fd, &stop] { net::serve(fd, stop, [&stop](int c) { handle(c, stop); }); }).detach();
    return true;
}

}  // namespace speaker
