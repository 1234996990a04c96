#include "input.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <sstream>
#include <thread>
#include <vector>

#include "net.hpp"
#include "phone.hpp"
#include "service.hpp"

namespace input {

namespace {

bool integer(const std::string& s) {
    size_t i = !s.empty() && (s[0] == '-' || s[0] == '+') ? 1 : 0;
    if (i == s.size()) return false;
    for (; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// The argument counts each command takes; numbers where the tool wants them.
bool valid(const std::vector<std::string>& w) {
    auto numbers = [&](size_t from, size_t n) {
        if (w.size() != from + n) return false;
        for (size_t i = from; i < w.size(); ++i)
            if (!integer(w[i])) return false;
        return true;
    };
    const auto& v = w[0];
    if (v == "tap") return numbers(1, 2);
    if (v == "swipe") return numbers(1, 4) || numbers(1, 5);
    if (v == "draganddrop") return numbers(1, 4) || numbers(1, 5);
    if (v == "motionevent")
        return w.size() == 4 && (w[1] == "DOWN" || w[1] == "MOVE" || w[1] == "UP") && integer(w[2]) && integer(w[3]);
    if (v == "keyevent" || v == "keycombination") return w.size() >= 2;
    if (v == "text") return w.size() == 2;
    if (v == "swipen") return numbers(1, 6);
    if (v == "pinch") return numbers(1, 5);
    return false;
}

void type_into_field(const std::vector<std::string>& w) {
    auto path = phone::state("field.txt");
    if (w[0] == "text") {
        auto text = phone::read_file(path).value_or("") + unescape(w[1]);
        phone::replace_file(path, text);
    } else if (w[0] == "keyevent" && (w[1] == "67" || w[1] == "KEYCODE_DEL")) {
        auto text = phone::read_file(path).value_or("");
        // Delete one whole UTF-8 character.
        while (!text.empty() && (uint8_t(text.back()) & 0xc0) == 0x80) text.pop_back();
        if (!text.empty()) text.pop_back();
        phone::replace_file(path, text);
    }
}

}  // namespace

std::string unescape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's') {
            out += ' ';
            ++i;
        } else if (text[i] == '\\' && i + 1 < text.size()) {
            out += text[++i];
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string handle(std::string_view datagram) {
    phone::log("udp.log", datagram);
    const auto& token = service::config().token;
    bool has_token = datagram.size() > token.size() && datagram.substr(0, token.size()) == token &&
                     datagram[token.size()] == ' ';
    if (!has_token) {
        service::note("input: dropped a datagram without the session token");
        return {};
    }
    if (!service::authorised(token, "input")) return {};
    std::string rest(datagram.substr(token.size() + 1));
    std::string prefix;
    if (!rest.empty() && rest[0] == '@') {
        auto space = rest.find(' ');
        auto display = rest.substr(1, space == std::string::npos ? std::string::npos : space - 1);
        if (space == std::string::npos || !integer(display) || display[0] == '+') {
            service::note("input: bad display in a datagram");
            return {};
        }
        prefix = "-d " + display + " ";
        rest = rest.substr(space + 1);
    }
    std::vector<std::string> w;
    if (rest.rfind("text ", 0) == 0) {
        w = {"text", rest.substr(5)};
    } else {
        std::istringstream in(rest);
        for (std::string word; in >> word;) w.push_back(word);
    }
    if (w.empty() || !valid(w)) {
        service::note("input: not an input command: " + rest.substr(0, 40));
        return {};
    }
    std::string applied = prefix;
    for (size_t i = 0; i < w.size(); ++i) applied += (i ? " " : "") + w[i];
    phone::log("input.log", applied);
    type_into_field(w);
    return applied;
}

bool start(const std::atomic<bool>& stop) {
    const auto& cfg = service::config();
    int fd = net::bind_udp(cfg.addr, cfg.input_port);
    if (fd < 0) return false;
    std::thread([fd, &stop] {
        std::string buf(65536, '\0');
        while (!stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
            if (n > 0) handle(std::string_view(buf.data(), size_t(n)));
        }
    }).detach();
    return true;
}

}  // namespace input
