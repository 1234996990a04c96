#include "video.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "net.hpp"
#include "phone.hpp"
#include "encoder.hpp"
#include "picture.hpp"
#include "service.hpp"
#include "stamp.hpp"
#include "wire.hpp"

namespace video {

namespace {

namespace fs = std::filesystem;

std::atomic<uint64_t> FRAMES{0}, BYTES{0}, LAST_FRAME_MS{0};
std::atomic<uint32_t> CLIENTS{0};
std::mutex RATE_LOCK;
uint64_t rate_window_start = 0, rate_window_bytes = 0, last_kbps = 0;

void count_bytes(uint64_t n) {
    BYTES += n;
    std::lock_guard g(RATE_LOCK);
    auto now = phone::now_ms();
    if (rate_window_start == 0) rate_window_start = now;
    rate_window_bytes += n;
    if (now - rate_window_start >= 1000) {
        last_kbps = rate_window_bytes * 8 / (now - rate_window_start);
        rate_window_start = now;
        rate_window_bytes = 0;
    }
}

struct Client {
    int fd;
    bool waiting_idr = true;
    long budget = -1;  // bytes left before the "close" knob cuts the stream; -1: no limit
};

class Stream : public std::enable_shared_from_this<Stream> {
public:
    Stream(Display d, int listen_fd) : display_(std::move(d)), listen_fd_(listen_fd) {}
    // Connection threads hold the stream, so it outlives a close that races them.
    void start() {
        std::weak_ptr<Stream> weak = shared_from_this();
        accept_ = std::thread([this, weak] {
            net::serve(listen_fd_, stop_, [weak](int fd) {
                if (auto self = weak.lock()) self->welcome(fd);
                else ::close(fd);
            });
        });
    }
    void stop() {
        {
            std::lock_guard g(lock_);
            stop_ = true;
        }
        cv_.notify_all();
        if (accept_.joinable()) accept_.join();
        if (encoder_.joinable()) encoder_.join();
        ::close(listen_fd_);
        std::lock_guard g(lock_);
        for (auto& c : clients_) drop(c);
        clients_.clear();
    }
    const Display& display() const { return display_; }

private:
    std::vector<std::string> keys() const {
        return {"video:" + std::to_string(display_.id), "video"};
    }

    void welcome(int fd) {
        std::string rest;
        if (!service::read_auth(fd, "video", rest, 5000)) { ::close(fd); return; }
        const auto& cfg = service::config();
        auto k = keys();
        if (auto d = phone::knob("delay", k); d.hit)
            std::this_thread::sleep_for(std::chrono::milliseconds(d.number(1000)));
        if (auto h = phone::knob("hang", k); h.hit) {
            net::hang(fd, int(h.number(60'000)));
            ::close(fd);
            return;
        }
        if (phone::knob("malformed", k).hit) {
            net::write_all(fd, cfg.framed_video ? wire::be32(0) + std::string(64, '\xab') : std::string(4096, '\xab'));
            ::close(fd);
            return;
        }
        if (phone::knob("oversized", k).hit) {
            net::write_all(fd, wire::be32(wire::MAX_RECORD + 1) + "\x02" + std::string(64, '\0'));
            ::close(fd);
            return;
        }
        Client c{fd};
        if (auto cut = phone::knob("close", k); cut.hit) c.budget = std::max(0L, cut.number(4096));
        net::set_timeouts(fd, 5000, 3000);
        if (cfg.framed_video) {
            std::string info;
            wire::field_varint(info, 1, display_.width & ~1u);
            wire::field_varint(info, 2, display_.height & ~1u);
            wire::field_varint(info, 3, cfg.fps);
            wire::field_bytes(info, 4, "h264");
            if (!send(c, wire::record(1, info))) { ::close(fd); return; }
        }
        service::note("video: client on display " + std::to_string(display_.id));
        std::lock_guard g(lock_);
        if (stop_) { ::close(fd); return; }
        clients_.push_back(c);
        ++CLIENTS;
        if (!running_) {
            if (encoder_.joinable()) encoder_.join();
            running_ = true;
            encoder_ = std::thread([this] { encode_loop(); });
        }
    }

    static bool send(Client& c, std::string_view bytes) {
        if (c.budget >= 0) {
            if (size_t(c.budget) < bytes.size()) {
                net::write_all(c.fd, bytes.substr(0, size_t(c.budget)));
                return false;
            }
            c.budget -= long(bytes.size());
        }
        return net::write_all(c.fd, bytes);
    }

    static void drop(Client& c) {
        ::shutdown(c.fd, SHUT_RDWR);
        ::close(c.fd);
        --CLIENTS;
    }

    std::string app() {
        if (display_.id != 0) return display_.package.empty() ? display_.name : display_.package;
        auto now = phone::now_ms();
        if (now - app_read_ms_ > 1000) {
            app_read_ms_ = now;
            app_ = phone::read_line(phone::state("foreground"));
            if (app_.empty()) app_ = display_.name;
        }
        return app_;
    }

    void encode_loop() {
        const auto& cfg = service::config();
        uint32_t fps = std::clamp<uint32_t>(cfg.fps, 1, 120);
        picture::Frame frame(display_.width, display_.height);
        Encoder enc(frame.width(), frame.height(), fps, cfg.bitrate);
        if (!enc.ok()) service::note("video: the encoder could not be created");
        auto period = std::chrono::microseconds(1'000'000 / fps);
        auto next = std::chrono::steady_clock::now();
        uint64_t counter = 0;
        while (!stop_) {
            std::vector<Client> batch;
            {
                std::lock_guard g(lock_);
                if (clients_.empty() || !enc.ok()) {
                    for (auto& c : clients_) drop(c);
                    clients_.clear();
                    running_ = false;
                    return;
                }
                batch = clients_;
            }
            bool want_idr = false;
            for (auto& c : batch) want_idr |= c.waiting_idr;
            if (want_idr) enc.force_idr();
            frame.paint(app(), ++counter);
            // The knob is looked at per picture, so a bench can turn it on mid-stream.
            if (std::error_code ec; fs::exists(phone::knob_path("stamp"), ec)) frame.stamp(capture_stamp::now_ms());
            auto [unit, idr] = enc.encode(frame, counter * 1000 / fps);
            if (!unit.empty()) {
                ++FRAMES;
                LAST_FRAME_MS = phone::now_ms();
                std::string framed = cfg.framed_video ? wire::record(2, unit) : std::string();
                std::string_view bytes = cfg.framed_video ? std::string_view(framed) : std::string_view(unit);
                std::vector<int> dead;
                for (auto& c : batch) {
                    if (c.waiting_idr && !idr) continue;
                    c.waiting_idr = false;
                    if (send(c, bytes)) count_bytes(bytes.size());
                    else dead.push_back(c.fd);
                }
                std::lock_guard g(lock_);
                for (auto& c : clients_)
                    for (auto& b : batch)
                        if (b.fd == c.fd) { c.waiting_idr = b.waiting_idr; c.budget = b.budget; }
                for (int fd : dead)
                    for (size_t i = 0; i < clients_.size(); ++i)
                        if (clients_[i].fd == fd) {
                            drop(clients_[i]);
                            clients_.erase(clients_.begin() + long(i));
                            break;
                        }
            }
            next += period;
            auto now = std::chrono::steady_clock::now();
            if (next < now) next = now;
            std::unique_lock g(lock_);
            cv_.wait_until(g, next, [this] { return stop_.load(); });
        }
        std::lock_guard g(lock_);
        running_ = false;
    }

    Display display_;
    int listen_fd_;
    std::atomic<bool> stop_{false};
    std::thread accept_, encoder_;
    std::mutex lock_;
    std::condition_variable cv_;
    std::vector<Client> clients_;
    bool running_ = false;
    std::string app_;
    uint64_t app_read_ms_ = 0;
};

std::mutex REG_LOCK;
std::map<uint32_t, std::shared_ptr<Stream>> STREAMS;
int32_t next_display_id = 2;
// A phone's service streams at most 8 virtual displays, one port each.
constexpr uint32_t MAX_DISPLAYS = 8;

uint16_t port_of(uint32_t id) {
    uint32_t p = service::config().video_port;
    if (id != 0) p += 10 + id;
    return uint16_t(std::min<uint32_t>(p, 65535));
}

void write_table() {
    std::string text, session;
    for (auto& [id, s] : STREAMS) {
        auto& d = s->display();
        if (id == 0) {
            session = std::to_string(d.display_id) + "\t" + d.name + "\t" + std::to_string(d.width) + "\t" +
                      std::to_string(d.height) + "\t" + std::to_string(d.dpi) + "\n";
            continue;
        }
        text += std::to_string(d.id) + "\t" + std::to_string(d.display_id) + "\t" + d.name + "\t" +
                std::to_string(d.width) + "\t" + std::to_string(d.height) + "\t" + std::to_string(d.dpi) + "\t" +
                (d.package.empty() ? "-" : d.package) + "\n";
    }
    phone::replace_file(phone::state("displays.tsv"), text);
    phone::replace_file(phone::state("session_display.tsv"), session);
}

}  // namespace

bool open_main() {
    const auto& cfg = service::config();
    int fd = net::listen_tcp(cfg.addr, cfg.video_port);
    if (fd < 0) return false;
    Display d{0, cfg.display_id, "vorn-main", cfg.width, cfg.height, cfg.dpi, {}};
    std::lock_guard g(REG_LOCK);
    STREAMS[0] = std::make_shared<Stream>(d, fd);
    STREAMS[0]->start();
    write_table();
    return true;
}

std::optional<Display> create(const std::string& package, uint32_t width, uint32_t height, uint32_t dpi,
                              std::string& error) {
    std::lock_guard g(REG_LOCK);
    uint32_t id = 1;
    while (STREAMS.count(id)) ++id;
    if (id > MAX_DISPLAYS) {
        error = "too many displays";
        return std::nullopt;
    }
    int fd = net::listen_tcp(service::config().addr, port_of(id));
    if (fd < 0) {
        error = "port " + std::to_string(port_of(id)) + " is taken";
        return std::nullopt;
    }
    Display d{id, next_display_id++, "vorn-" + std::to_string(width) + "x" + std::to_string(height) + "-" + std::to_string(id),
              width, height, dpi, package};
    STREAMS[id] = std::make_shared<Stream>(d, fd);
    STREAMS[id]->start();
    write_table();
    return d;
}

bool close(uint32_t id) {
    std::shared_ptr<Stream> gone;
    {
        std::lock_guard g(REG_LOCK);
        auto it = STREAMS.find(id);
        if (id == 0 || it == STREAMS.end()) return false;
        gone = std::move(it->second);
        STREAMS.erase(it);
        write_table();
    }
    gone->stop();  // outside the registry lock: its threads may be waiting for it
    return true;
}

std::optional<Display> by_display_id(int32_t display_id) {
    std::lock_guard g(REG_LOCK);
    for (auto& [id, s] : STREAMS)
        if (s->display().display_id == display_id) return s->display();
    return std::nullopt;
}

std::vector<Display> all() {
    std::lock_guard g(REG_LOCK);
    std::vector<Display> out;
    for (auto& [id, s] : STREAMS) out.push_back(s->display());
    return out;
}

Counters counters() {
    std::lock_guard g(RATE_LOCK);
    auto now = phone::now_ms();
    uint64_t kbps = now - rate_window_start > 3000 ? 0 : last_kbps;
    return {FRAMES.load(), BYTES.load(), CLIENTS.load(), LAST_FRAME_MS.load(), kbps};
}

void shutdown() {
    std::lock_guard g(REG_LOCK);
    phone::replace_file(phone::state("displays.tsv"), "");
    phone::replace_file(phone::state("session_display.tsv"), "");
}

}  // namespace video
