#include "session/input.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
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

// A thread that cannot be started drops its event: input order is not
// guaranteed anyway, and the next event tries again.
template <class F>
void detached(F&& work) {
    try {
        std::thread(std::forward<F>(work)).detach();
    } catch (const std::system_error&) {
    }
}

}  // namespace

void inject_shell_blocking(const std::string& serial, std::optional<int32_t> display, const std::string& command) {
    if (const std::string line = input::shell_line(display, command); !line.empty()) (void)shell(serial, line);
}

void inject_blocking(const std::string& serial, std::optional<int32_t> display, const std::string& command) {
    if (input::send(display, command)) return;
    inject_shell_blocking(serial, display, command);
}

void inject_scroll_blocking(const std::string& serial, std::optional<int32_t> display, int32_t x, int32_t y,
                            float amount, bool horizontal) {
    if (!display) return;
    std::string out = shell(serial, input::scroll_line(*display, x, y, amount, horizontal));
    if (out.find("Unknown command") == std::string::npos && out.find("Exception") == std::string::npos) return;
    float step = config::get().input_scroll_step;
    (void)shell(serial, input::scroll_swipe_line(*display, x, y, amount, horizontal, step));
}

void inject(std::string serial, std::optional<int32_t> display, std::string command) {
    detached([=] { inject_blocking(serial, display, command); });
}

void inject_shell(std::string serial, std::optional<int32_t> display, std::string command) {
    detached([=] { inject_shell_blocking(serial, display, command); });
}

void inject_scroll(std::string serial, std::optional<int32_t> display, int32_t x, int32_t y, float amount,
                   bool horizontal) {
    if (!display) return;
    detached([=] { inject_scroll_blocking(serial, display, x, y, amount, horizontal); });
}

bool inject_swipe_n(std::optional<int32_t> display, uint32_t fingers, float x1, float y1, float x2, float y2,
                    uint32_t ms) {
    return input::send_gesture(display, input::swipen_command(fingers, x1, y1, x2, y2, ms));
}

bool inject_pinch(std::optional<int32_t> display, float cx, float cy, float from_span, float to_span, uint32_t ms) {
    return input::send_gesture(display, input::pinch_command(cx, cy, from_span, to_span, ms));
}

}  // namespace adb
