#include "service.hpp"

#include <cstdio>
#include <deque>
#include <mutex>

#include "net.hpp"
#include "phone.hpp"

namespace service {

namespace {
std::mutex lock;
Config current;
std::deque<std::string> lines;
}  // namespace

const Config& config() { return current; }
void set_config(Config c) { current = std::move(c); }

void note(std::string_view line) {
    std::lock_guard g(lock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    lines.emplace_back(line);
    if (lines.size() > 500) lines.pop_front();
}

std::string notes() {
    std::lock_guard g(lock);
    std::string out;
    for (auto& l : lines) out += l + "\n";
    return out;
}

namespace {
// FNV-1a of a token, so tests can tell whose token came without the log
// holding any.
std::string fingerprint(std::string_view token) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : token) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}
}  // namespace

bool authorised(std::string_view presented, std::string_view channel) {
    bool ok = !current.token.empty() && presented == current.token &&
              !phone::knob("refuse", {std::string(channel)}).hit;
    phone::log("auth.log", std::string(channel) + (ok ? " accepted " : " refused ") + fingerprint(presented));
    if (!ok) note(std::string(channel) + ": refused a connection with a wrong or missing token");
    return ok;
}

bool read_auth(int fd, std::string_view channel, std::string& rest, int timeout_ms) {
    net::set_timeouts(fd, timeout_ms, 10'000);
    net::LineReader reader(fd);
    std::string line;
    if (!reader.line(line, 1024)) {
        note(std::string(channel) + ": no AUTH line");
        return false;
    }
    rest = reader.take_rest();
    if (line.compare(0, 5, "AUTH ") != 0) {
        note(std::string(channel) + ": refused a connection without AUTH");
        return false;
    }
    return authorised(line.substr(5), channel);
}

}  // namespace service
