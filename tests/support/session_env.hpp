#pragma once
// Test helpers for the phone session client: a private HOME with a settings
// file made current for the test, and a scripted control-line peer on loopback.

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/config.hpp"

namespace session_test {

// A socket of the type bound to 127.0.0.1 on a free port: (descriptor, port).
inline std::pair<int, uint16_t> bind_loopback(int type) {
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return {fd, ntohs(addr.sin_port)};
}

// A fresh HOME holding a settings file with the given text; the settings are
// made current, and HOME, ANDROID_VORN_CONFIG and the settings are put back
// at the end.
class SettingsScope {
public:
    explicit SettingsScope(const std::string& settings_text = "") {
        char tmpl[] = "/tmp/vorn-session-XXXXXX";
        home_ = ::mkdtemp(tmpl);
        save("HOME");
        save("ANDROID_VORN_CONFIG");
        ::setenv("HOME", home_.c_str(), 1);
        ::setenv("ANDROID_VORN_CONFIG", (home_ / "config.conf").c_str(), 1);
        write(settings_text);
    }
    ~SettingsScope() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
        config::reload();
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }
    // Replaces the settings file and makes it current.
    void write(const std::string& settings_text) {
        std::ofstream(home_ / "config.conf") << settings_text;
        config::reload();
    }
    const std::filesystem::path& home() const { return home_; }

private:
    void save(const char* name) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    std::filesystem::path home_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A TCP peer on 127.0.0.1 that answers each connection with `reply(request)`
// once it has read the command line (after an optional "AUTH" line), then
// closes. It records every request as received.
class ScriptedPeer {
public:
    using Reply = std::function<std::string(const std::string& request)>;

    explicit ScriptedPeer(Reply reply) : reply_(std::move(reply)) {
        std::tie(fd_, port_) = bind_loopback(SOCK_STREAM);
        ::listen(fd_, 16);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedPeer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    uint16_t port() const { return port_; }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    static bool complete(const std::string& got) {
        size_t start = 0;
        for (size_t nl; (nl = got.find('\n', start)) != std::string::npos; start = nl + 1)
            if (got.compare(start, 5, "AUTH ") != 0) return true;
        return false;
    }
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) != 1) continue;
            int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) continue;
            std::string got;
            char buffer[4096];
            while (!complete(got)) {
                pollfd q{conn, POLLIN, 0};
                if (::poll(&q, 1, 2000) != 1) break;
                ssize_t n = ::recv(conn, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                got.append(buffer, size_t(n));
            }
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(got);
            }
            std::string out = reply_(got);
            for (size_t sent = 0; sent < out.size();) {
                ssize_t n = ::send(conn, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += size_t(n);
            }
            ::close(conn);
        }
    }

    Reply reply_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// A loopback port with nothing listening on it.
inline uint16_t closed_port() {
    auto [fd, port] = bind_loopback(SOCK_STREAM);
    ::close(fd);
    return port;
}

}  // namespace session_test
