#include "session/input.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fmt/format.h>

#include "link/adb.hpp"
#include "link/auth.hpp"
#include "base/config.hpp"
#include "base/proc.hpp"
#include "base/shell_quote.hpp"

namespace input {
namespace {

using Ms = std::chrono::milliseconds;

constexpr Ms SEND_TIMEOUT{120};
constexpr Ms GESTURE_TIMEOUT{200};

std::mutex TARGET_LOCK;
std::optional<Target> TARGET;

bool send_datagram(const Target& to, const std::string& bytes, Ms timeout) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(to.first.c_str(), std::to_string(to.second).c_str(), &hints, &found) != 0) return false;
    const addrinfo* ai = found;
    bool sent = false;
    int fd = ::socket(ai->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        // Any local address, any port: a fresh socket per datagram.
        sockaddr_storage local{};
        socklen_t local_len = ai->ai_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        local.ss_family = sa_family_t(ai->ai_family);
        timeval tv{0, suseconds_t(timeout.count() * 1000)};
        (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), local_len) == 0) {
            ssize_t n;
            do n = ::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, ai->ai_addr, ai->ai_addrlen);
            while (n < 0 && errno == EINTR);
            sent = n == ssize_t(bytes.size());
        }
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return sent;
}

bool send_with(std::optional<int32_t> display, std::string_view command, Ms timeout) {
    auto to = target();
    if (!to) return false;
    // Nothing answers a datagram, so a refusal goes unseen: the token is
    // the one of the phone at the target, read back from it when unknown.
    auto token = auth::checked_for_host(to->first);
    return send_datagram(*to, payload(token ? std::optional<std::string_view>(*token) : std::nullopt, display, command),
                         timeout);
}

// Whole numbers, ties to even, the sign of a negative zero kept.
std::string whole(float v) { return fmt::format("{:.0f}", std::nearbyint(double(v))); }

// What an unquoted word of the phone shell made of escaped text: a backslash
// keeps the character after it.
std::string unescape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

}  // namespace

void set_target(std::string_view host, uint16_t port) {
    std::lock_guard lock(TARGET_LOCK);
    TARGET = Target{std::string(host), port};
}

void clear_target() {
    std::lock_guard lock(TARGET_LOCK);
    TARGET.reset();
}

std::optional<Target> target() {
    std::lock_guard lock(TARGET_LOCK);
    return TARGET;
}

bool ready() { return config::get().input_direct && target().has_value(); }

std::string payload(std::optional<std::string_view> token, std::optional<int32_t> display, std::string_view command) {
    std::string out;
    if (token) fmt::format_to(std::back_inserter(out), "{} ", *token);
    if (display) fmt::format_to(std::back_inserter(out), "@{} ", *display);
    out += command;
    return out;
}

bool send(std::optional<int32_t> display, std::string_view command) {
    if (!ready()) return false;
    return send_with(display, command, SEND_TIMEOUT);
}

bool send_gesture(std::optional<int32_t> display, std::string_view command) {
    return send_with(display, command, GESTURE_TIMEOUT);
}

std::string shell_line(std::optional<int32_t> display, std::string_view command) {
    std::string line = display ? fmt::format("input -d {:d} ", *display) : std::string("input ");
    constexpr std::string_view text_word = "text ";
    if (command.substr(0, text_word.size()) != text_word) {
        // Gestures and keys are words and numbers; anything else is no input command.
        if (command.empty() || !std::all_of(command.begin(), command.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       std::string_view(" ,.-_").find(c) != std::string_view::npos;
            }))
            return {};
        return line.append(command);  // shell-safe(command): plain words and numbers, checked above
    }
    std::string text;
    for (char c : unescape(command.substr(text_word.size()))) {
        if (c == ' ') text += "%s";
        else text += c;
    }
    return line.append(text_word).append(files::quote(text));
}

std::string scroll_line(int32_t display, int32_t x, int32_t y, float amount, bool horizontal) {
    return fmt::format("input mouse -d {:d} scroll {:d} {:d} --axis {},{:.1f}", display, x, y,
                       horizontal ? "HSCROLL" : "VSCROLL", double(amount));
}

std::string scroll_swipe_line(int32_t display, int32_t x, int32_t y, float amount, bool horizontal, float step) {
    double s = std::clamp(double(step), 1.0, 40.0);
    auto distance = int32_t(std::clamp(std::fabs(double(amount)) * s * 13.0, 40.0, 600.0));
    int32_t half = distance / 2;
    int32_t at = horizontal ? x : y;
    int32_t from = amount > 0 ? at - half : at + half;
    int32_t to = amount > 0 ? at + half : at - half;
    if (horizontal) return fmt::format("input -d {:d} swipe {:d} {:d} {:d} {:d} 180", display, from, y, to, y);
    return fmt::format("input -d {:d} swipe {:d} {:d} {:d} {:d} 180", display, x, from, x, to);
}

std::string swipen_command(uint32_t fingers, float x1, float y1, float x2, float y2, uint32_t ms) {
    return fmt::format("swipen {} {} {} {} {} {}", std::clamp(fingers, 2u, 5u), whole(x1), whole(y1), whole(x2),
                       whole(y2), ms);
}

std::string pinch_command(float cx, float cy, float from_span, float to_span, uint32_t ms) {
    return fmt::format("pinch {} {} {} {} {}", whole(cx), whole(cy), whole(from_span), whole(to_span), ms);
}

}  // namespace input

namespace adb {
namespace {

// ---- one ordered lane of events per phone ------------------------------------

// One event as it was made; a caller that waits for it holds `done`.
struct Event {
    enum class Kind { Input, Shell, Scroll, Gesture, Work, Typed } kind = Kind::Input;
    std::optional<int32_t> display;
    std::string command;  // for Typed: the text itself
    int32_t x = 0, y = 0;
    float amount = 0;
    bool horizontal = false;
    std::function<void()> work;
    Typist typist;
    std::shared_ptr<std::promise<void>> done;
};

constexpr std::string_view TEXT_WORD = "text ";
// The most text one coalesced `input text` carries: a phone shell line stays short.
constexpr size_t TEXT_MOST = 2000;

bool plain_text(const Event& e) {
    return (e.kind == Event::Kind::Input || e.kind == Event::Kind::Shell) && !e.done &&
           std::string_view(e.command).starts_with(TEXT_WORD);
}

void send_input(const std::string& serial, std::optional<int32_t> display, const std::string& command) {
    if (input::send(display, command)) return;
    if (const std::string line = input::shell_line(display, command); !line.empty()) (void)shell(serial, line);
}

void send_scroll(const std::string& serial, std::optional<int32_t> display, int32_t x, int32_t y, float amount,
                 bool horizontal) {
    if (!display) return;
    std::string out = shell(serial, input::scroll_line(*display, x, y, amount, horizontal));
    if (out.find("Unknown command") == std::string::npos && out.find("Exception") == std::string::npos) return;
    float step = config::get().input_scroll_step;
    (void)shell(serial, input::scroll_swipe_line(*display, x, y, amount, horizontal, step));
}

class Lane;
// The lane whose worker runs on this thread: what it asks of its own lane runs at once.
thread_local const Lane* ON_LANE = nullptr;

// A phone's events leave one after another, in the order they were made,
// from one worker: a phone's `input` tool takes hundreds of milliseconds a
// call, and two calls at once land in either order. Text typed while an
// earlier event is under way leaves as one `input text`, so typing keeps up.
class Lane {
public:
    explicit Lane(std::string serial) : serial_(std::move(serial)), worker_([this] { work(); }) {}
    ~Lane() {
        end();
        if (worker_.joinable()) worker_.join();
    }
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    // False once the lane is ending: the event is dropped.
    bool push(Event e) {
        std::lock_guard lock(mutex_);
        if (ending_) return false;
        queue_.push_back(std::move(e));
        wake_.notify_one();
        return true;
    }
    // Drops what waits (callers waiting for it are let go) and lets the
    // worker end after the event under way.
    void end() {
        std::deque<Event> dropped;
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
            dropped.swap(queue_);
        }
        wake_.notify_all();
    }

private:
    void work() {
        ON_LANE = this;
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [&] { return ending_ || !queue_.empty(); });
            if (ending_) return;
            Event e = std::move(queue_.front());
            queue_.pop_front();
            while (plain_text(e) && !queue_.empty() && plain_text(queue_.front()) && queue_.front().kind == e.kind &&
                   queue_.front().display == e.display && e.command.size() < TEXT_MOST) {
                e.command += std::string_view(queue_.front().command).substr(TEXT_WORD.size());
                queue_.pop_front();
            }
            while (e.kind == Event::Kind::Typed && !queue_.empty() && queue_.front().kind == Event::Kind::Typed &&
                   queue_.front().display == e.display && e.command.size() < TEXT_MOST) {
                e.command += queue_.front().command;
                queue_.pop_front();
            }
            lock.unlock();
            try {
                send(e);
            } catch (...) {
                // One event that failed must not stop the ones behind it.
            }
            if (e.done) e.done->set_value();
            lock.lock();
        }
    }

    void send(const Event& e) {
        switch (e.kind) {
            case Event::Kind::Input: send_input(serial_, e.display, e.command); return;
            case Event::Kind::Shell:
                if (const std::string line = input::shell_line(e.display, e.command); !line.empty())
                    (void)shell(serial_, line);
                return;
            case Event::Kind::Scroll: send_scroll(serial_, e.display, e.x, e.y, e.amount, e.horizontal); return;
            case Event::Kind::Gesture: (void)input::send_gesture(e.display, e.command); return;
            case Event::Kind::Work:
                if (e.work) e.work();
                return;
            case Event::Kind::Typed:
                if (e.typist) e.typist(serial_, e.display, e.command);
                return;
        }
    }

    const std::string serial_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Event> queue_;
    bool ending_ = false;
    // Last: it starts once everything it uses is there.
    std::thread worker_;
};

std::mutex LANES_LOCK;
bool LANES_ENDED = false;
// Never destroyed with the process's statics: `end_input` ends the workers
// while everything they use is still there.
std::map<std::string, std::unique_ptr<Lane>>& LANES() {
    static auto* lanes = new std::map<std::string, std::unique_ptr<Lane>>();
    return *lanes;
}

// Hands the event to the phone's lane. False when there is no lane (the
// process is ending, or no thread could be started): the event is dropped.
bool enqueue(const std::string& serial, Event e) {
    std::lock_guard guard(LANES_LOCK);
    if (LANES_ENDED) return false;
    auto& lane = LANES()[serial];
    if (!lane) {
        try {
            lane = std::make_unique<Lane>(serial);
        } catch (const std::system_error&) {
            LANES().erase(serial);
            return false;
        }
    }
    return lane->push(std::move(e));
}

bool on_lane_of(const std::string& serial) {
    if (!ON_LANE) return false;
    std::lock_guard guard(LANES_LOCK);
    auto it = LANES().find(serial);
    return it != LANES().end() && it->second.get() == ON_LANE;
}

// Runs the event after every earlier one of the phone and waits for it.
void enqueue_and_wait(const std::string& serial, Event e) {
    auto done = std::make_shared<std::promise<void>>();
    auto sent = done->get_future();
    e.done = std::move(done);
    if (enqueue(serial, std::move(e))) sent.wait();
}

}  // namespace

void inject_shell_blocking(const std::string& serial, std::optional<int32_t> display, const std::string& command) {
    if (on_lane_of(serial)) {
        if (const std::string line = input::shell_line(display, command); !line.empty()) (void)shell(serial, line);
        return;
    }
    enqueue_and_wait(serial, {.kind = Event::Kind::Shell, .display = display, .command = command});
}

void inject_blocking(const std::string& serial, std::optional<int32_t> display, const std::string& command) {
    if (on_lane_of(serial)) return send_input(serial, display, command);
    enqueue_and_wait(serial, {.kind = Event::Kind::Input, .display = display, .command = command});
}

void inject_scroll_blocking(const std::string& serial, std::optional<int32_t> display, int32_t x, int32_t y,
                            float amount, bool horizontal) {
    if (!display) return;
    if (on_lane_of(serial)) return send_scroll(serial, display, x, y, amount, horizontal);
    enqueue_and_wait(serial, {.kind = Event::Kind::Scroll,
                              .display = display,
                              .x = x,
                              .y = y,
                              .amount = amount,
                              .horizontal = horizontal});
}

void in_order(std::string serial, std::function<void()> work) {
    (void)enqueue(serial, {.kind = Event::Kind::Work, .work = std::move(work)});
}

void in_order_blocking(const std::string& serial, std::function<void()> work) {
    if (on_lane_of(serial)) return work();
    enqueue_and_wait(serial, {.kind = Event::Kind::Work, .work = std::move(work)});
}

void type(std::string serial, std::optional<int32_t> display, std::string text, Typist typist) {
    (void)enqueue(serial,
                  {.kind = Event::Kind::Typed, .display = display, .command = std::move(text), .typist = std::move(typist)});
}

void inject(std::string serial, std::optional<int32_t> display, std::string command) {
    (void)enqueue(serial, {.kind = Event::Kind::Input, .display = display, .command = std::move(command)});
}

void inject_shell(std::string serial, std::optional<int32_t> display, std::string command) {
    (void)enqueue(serial, {.kind = Event::Kind::Shell, .display = display, .command = std::move(command)});
}

void inject_scroll(std::string serial, std::optional<int32_t> display, int32_t x, int32_t y, float amount,
                   bool horizontal) {
    if (!display) return;
    (void)enqueue(serial, {.kind = Event::Kind::Scroll,
                           .display = display,
                           .x = x,
                           .y = y,
                           .amount = amount,
                           .horizontal = horizontal});
}

void inject_gesture(std::string serial, std::optional<int32_t> display, std::string command) {
    (void)enqueue(serial, {.kind = Event::Kind::Gesture, .display = display, .command = std::move(command)});
}

void end_input() {
    std::map<std::string, std::unique_ptr<Lane>> lanes;
    {
        std::lock_guard guard(LANES_LOCK);
        LANES_ENDED = true;
        lanes.swap(LANES());
    }
    for (auto& [serial, lane] : lanes) lane->end();
    // An adb run under way would hold its worker up to its time limit.
    proc::end_children();
    lanes.clear();  // joins each worker
}

bool inject_swipe_n(std::optional<int32_t> display, uint32_t fingers, float x1, float y1, float x2, float y2,
                    uint32_t ms) {
    return input::send_gesture(display, input::swipen_command(fingers, x1, y1, x2, y2, ms));
}

bool inject_pinch(std::optional<int32_t> display, float cx, float cy, float from_span, float to_span, uint32_t ms) {
    return input::send_gesture(display, input::pinch_command(cx, cy, from_span, to_span, ms));
}

}  // namespace adb
