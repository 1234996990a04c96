#pragma once
// The vorn-client binary run as a shell user runs it, against a simulated
// Wi-Fi phone whose session service is up: what it printed on each stream and
// how it ended. The child gets its own PATH (the simulated adb first) and a
// private HOME, settings file and data folder.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/proc.hpp"
#include "support/session_sim.hpp"

namespace cli_sim {

struct Ran {
    std::string out;
    std::string err;
    int status = -1;

    friend bool operator==(const Ran&, const Ran&) = default;
    friend std::ostream& operator<<(std::ostream& o, const Ran& r) {
        return o << "status " << r.status << "\n--- out ---\n" << r.out << "--- err ---\n" << r.err;
    }
};

inline std::string joined(const std::vector<std::string>& args) {
    std::string s;
    for (const auto& a : args) s += (s.empty() ? "" : " ") + a;
    return s;
}

// A connection to the port on the loopback address once something listens
// there (within 5 s), with a read time-out of 40 s; -1 otherwise.
inline int connect_when_listening(uint16_t port) {
    for (int i = 0; i < 250; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) {
            timeval wait{40, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            return fd;
        }
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

// One request line to the daemon and its reply line (without the line
// feed); empty when the daemon closed or said nothing in time.
inline std::string ask_daemon(int fd, const std::string& request) {
    const std::string line = request + "\n";
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) return std::string();
    std::string reply;
    char c = 0;
    while (::recv(fd, &c, 1, 0) == 1 && c != '\n') reply += c;
    return reply;
}

// `vorn-client [before...] --serve` on a free port in the given environment, and one
// connection to it once it listens (fd -1 when it never did). The
// connection is closed and the daemon killed when this ends, also when the
// test failed on the way.
struct ServedDaemon {
    std::optional<proc::Child> child;
    std::string why;  // why it could not be started
    int fd = -1;

    explicit ServedDaemon(const std::vector<std::string>& env, std::vector<std::string> before = {}) {
        const uint16_t port = simtest::SimWorld::free_port_block(1);
        before.insert(before.begin(), VORN_CLIENT_BIN);
        before.insert(before.end(), {"--serve", std::to_string(port)});
        child = proc::spawn(before,
                            {.in = proc::Stream::discard, .err = proc::Stream::discard, .env = env}, &why);
        if (child) fd = connect_when_listening(port);
    }
    ~ServedDaemon() {
        if (fd >= 0) ::close(fd);
        if (child) child->kill(), child->wait();
    }
    ServedDaemon(const ServedDaemon&) = delete;
    ServedDaemon& operator=(const ServedDaemon&) = delete;

    std::string ask(const std::string& request) const { return ask_daemon(fd, request); }
    // Sends the request line without waiting for its reply.
    void send(const std::string& request) const {
        const std::string line = request + "\n";
        (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    }
    void hang_up() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

class PhoneCli : public session_test::SessionSim {
protected:
    void SetUp() override {
        // Set to anything, even empty, it turns on debugging lines.
        ::unsetenv("VORN_DEBUG");
        SessionSim::SetUp();
    }

    // One run of the binary with these arguments.
    Ran run(std::vector<std::string> args) const {
        args.insert(args.begin(), VORN_CLIENT_BIN);
        auto r = proc::run(args, {.timeout = std::chrono::seconds(60), .env = env()});
        EXPECT_TRUE(r.started && !r.timed_out) << joined(args) << ": " << r.start_error;
        return {r.out, r.err, r.status};
    }

    std::vector<std::string> env() const {
        return {"PATH=" + (world.home() / "bin").string() + ":/usr/sbin:/usr/bin:/sbin:/bin",
                "HOME=" + settings.home().string(),
                "ANDROID_VORN_CONFIG=" + (settings.home() / "config.conf").string(),
                "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "ANDROID_VORN_DATA=", "VORN_NO_MDNS=1",
                "DISPLAY=", "WAYLAND_DISPLAY="};
    }
};

}  // namespace cli_sim
