#include "peripherals/bridge.hpp"

#include <cerrno>
#include <cstring>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace bridge {

std::string frame(uint8_t type, std::string_view payload) {
    const uint32_t len = static_cast<uint32_t>(payload.size()) + 1;
    std::string out;
    out.reserve(payload.size() + 5);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((len >> shift) & 0xff));
    out.push_back(static_cast<char>(type));
    out.append(payload);
    return out;
}

std::optional<Record> read(net::Socket& socket, uint32_t limit) {
    char head[4];
    if (socket.read_exact(head) != net::Io::ok) return std::nullopt;
    uint32_t len = 0;
    for (char c : head) len = (len << 8) | static_cast<uint8_t>(c);
    if (len == 0 || len > limit) return std::nullopt;
    std::string body(len, '\0');
    if (socket.read_exact(body) != net::Io::ok) return std::nullopt;
    Record r;
    r.type = static_cast<uint8_t>(body[0]);
    r.payload = body.substr(1);
    return r;
}

bool pause(std::stop_token stop, std::chrono::milliseconds pause) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    return !cv.wait_for(lock, stop, pause, [] { return false; }) && !stop.stop_requested();
}

namespace {

struct Parked {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
};

struct Yard {
    std::mutex lock;
    std::vector<Parked> threads;
    ~Yard() {
        std::lock_guard g(lock);
        threads.clear();  // jthread joins
    }
};

Yard& yard() {
    static Yard y;
    return y;
}

}  // namespace

bool address_in_use(const std::string& error) {
    return errno == EADDRINUSE || error.find(std::strerror(EADDRINUSE)) != std::string::npos ||
           error.find("已被别的程序占用") != std::string::npos;
}

std::string listen_failure(uint16_t port, const std::string& error) {
    if (address_in_use(error)) return "端口 " + std::to_string(port) + " 被别的程序占用了（不是这里的链路）";
    return "监听端口 " + std::to_string(port) + " 失败：" + error;
}

void retire(std::jthread thread, std::shared_ptr<std::atomic<bool>> done) {
    thread.request_stop();
    auto& y = yard();
    std::vector<Parked> finished;
    {
        std::lock_guard g(y.lock);
        for (auto it = y.threads.begin(); it != y.threads.end();) {
            if (it->done && it->done->load()) {
                finished.push_back(std::move(*it));
                it = y.threads.erase(it);
            } else {
                ++it;
            }
        }
        y.threads.push_back({std::move(thread), std::move(done)});
    }
    // `finished` joins outside the lock; those threads have already ended.
}

void Winding::track(std::shared_ptr<std::atomic<bool>> done) {
    std::lock_guard g(lock_);
    done_ = std::move(done);
}

bool Winding::wait(std::chrono::milliseconds limit) {
    std::shared_ptr<std::atomic<bool>> done;
    {
        std::lock_guard g(lock_);
        done = done_;
    }
    const auto end = std::chrono::steady_clock::now() + limit;
    while (done && !done->load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !done || done->load();
}

void Removals::begin() {
    std::lock_guard g(lock_);
    ++count_;
}

void Removals::end() {
    {
        std::lock_guard g(lock_);
        if (count_ > 0) --count_;
    }
    done_.notify_all();
}

void Removals::wait(std::chrono::milliseconds limit) {
    std::unique_lock g(lock_);
    done_.wait_for(g, limit, [&] { return count_ == 0; });
}

}  // namespace bridge
