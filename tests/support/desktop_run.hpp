#pragma once
// The desktop program run as a user runs it: `vorn-client` with no command
// word on an X server of the test's own (Xvfb), against a simulated phone
// world, in a private home with its own settings and ports. Its standard
// error is collected so tests can wait for its lines.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/config.hpp"
#include "base/proc.hpp"
#include "support/file_bytes.hpp"
#include "support/sim_world.hpp"

namespace desktop_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An X server for one test, on a display number of its own: probed upward
// from a random number far above the low ones a user's desktop takes (`:0`
// on a machine without one would otherwise be the first free number).
class Xvfb {
public:
    // `screen`: width x height x depth of its one screen; `extra`: more of
    // the server's options (e.g. its key repeat).
    explicit Xvfb(const std::string& screen = "1280x800x24", const std::vector<std::string>& extra = {}) {
        const std::string program = fs::exists("/usr/bin/Xvfb") ? "/usr/bin/Xvfb" : proc::which("Xvfb");
        std::random_device random;
        const unsigned base = 1000 + random() % 30000;
        for (unsigned n = base; n < base + 50 && display_.empty(); ++n) {
            // A lock or a socket of that number: someone's server, or one that died.
            if (fs::exists(fmt::format("/tmp/.X{}-lock", n)) || fs::exists(fmt::format("/tmp/.X11-unix/X{}", n)))
                continue;
            std::vector<std::string> argv = {program, fmt::format(":{}", n), "-displayfd", "1", "-screen", "0",
                                             screen,  "-nolisten",          "tcp", "-noreset"};
            argv.insert(argv.end(), extra.begin(), extra.end());
            auto child = proc::spawn(argv, {.in = proc::Stream::discard, .out = proc::Stream::pipe});
            if (!child) return;
            // It writes the number once it listens; taken by another, it ends.
            std::string number;
            auto until = std::chrono::steady_clock::now() + 30s;
            while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
                pollfd p{child->out(), POLLIN, 0};
                if (::poll(&p, 1, 200) <= 0) continue;
                char buf[32];
                long got = child->read(buf, sizeof buf);
                if (got <= 0) break;
                number.append(buf, size_t(got));
            }
            if (auto nl = number.find('\n'); nl != std::string::npos) {
                display_ = ":" + number.substr(0, nl);
                child_ = std::move(*child);
            } else {
                child->kill();
                child->wait();
            }
        }
    }
    // Asked to end first, so the server takes its socket and lock file with
    // it; killed when it does not.
    ~Xvfb() { end(SIGTERM, 2s); }
    // ":N"; empty when the server did not start.
    const std::string& display() const { return display_; }
    // Sends the server `sig` and waits for it to end, killed when it has not
    // within `patience`: the X server going away under its clients.
    void end(int sig, std::chrono::milliseconds patience = 10s) {
        if (!child_.valid()) return;
        ::kill(child_.pid(), sig);
        const auto until = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < until) {
            if (child_.poll()) return;
            std::this_thread::sleep_for(20ms);
        }
        child_.kill();
        child_.wait();
    }

private:
    proc::Child child_;
    std::string display_;
};

// A private home with the default settings on ports of a free block; the
// test process reads the same settings while the scope lives.
class Home {
public:
    Home() {
        char tmpl[] = "/tmp/vorn-desktop-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        std::ofstream(settings()) << simtest::SimWorld::settings_with_own_ports();
        std::ofstream(dex()) << "dex";
        const char* old = std::getenv("ANDROID_VORN_CONFIG");
        old_config_ = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("ANDROID_VORN_CONFIG", settings().c_str(), 1);
        config::reload();
    }
    ~Home() {
        if (old_config_) ::setenv("ANDROID_VORN_CONFIG", old_config_->c_str(), 1);
        else ::unsetenv("ANDROID_VORN_CONFIG");
        config::reload();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const fs::path& dir() const { return dir_; }
    fs::path settings() const { return dir_ / "config.conf"; }
    fs::path dex() const { return dir_ / "vorn-server.dex"; }

private:
    fs::path dir_;
    std::optional<std::string> old_config_;
};

// One run of the program.
class Desktop {
public:
    using Clock = std::chrono::steady_clock;

    // `args` follow the program's name (e.g. "--viewer", a file); `program`
    // is the build's own unless a copy elsewhere is named.
    Desktop(const Home& home, const simtest::SimWorld& world, const std::string& display,
            std::vector<std::string> extra = {}, std::vector<std::string> args = {},
            const std::string& program = client_under_test()) {
        std::vector<std::string> env = {"HOME=" + home.dir().string(),
                                        "PATH=" + (world.home() / "bin").string() + ":/usr/bin:/bin",
                                        "VORN_SIM_HOME=" + world.home().string(),
                                        "DISPLAY=" + display,
                                        "WAYLAND_DISPLAY=",
                                        "SDL_VIDEODRIVER=x11",
                                        "LIBGL_ALWAYS_SOFTWARE=1",
                                        "XDG_CONFIG_HOME=",
                                        "XDG_DATA_HOME=",
                                        "XDG_CACHE_HOME=",
                                        "ANDROID_VORN_CONFIG=" + home.settings().string(),
                                        "ANDROID_VORN_DATA=" + (home.dir() / "data").string(),
                                        "ANDROID_VORN_DEX=" + home.dex().string(),
                                        "VORN_NO_MDNS=1",
                                        "VORN_TRACE=1",
                                        "VORN_DEBUG=",
                                        "VORN_VIEW=",
                                        "VORN_MENU=",
                                        "VORN_LAUNCH=",
                                        "VORN_THEME=",
                                        "VORN_UPDATE_FEED="};
        // A setting of the test's own replaces the default of the same name
        // (the program would see the first of two).
        for (const auto& e : extra) {
            const std::string key = e.substr(0, e.find('=') + 1);
            std::erase_if(env, [&](const std::string& d) { return d.starts_with(key); });
            env.push_back(e);
        }
        std::string error;
        args.insert(args.begin(), program);
        auto child = proc::spawn(args, {.in = proc::Stream::discard, .out = proc::Stream::discard,
                                                     .err = proc::Stream::pipe, .env = env},
                                 &error);
        EXPECT_TRUE(child) << error;
        if (!child) return;
        child_ = std::move(*child);
        const int fd = child_.take_err();
        reader_ = std::thread([this, fd] {
            char buf[4096];
            while (true) {
                long n = ::read(fd, buf, sizeof buf);
                if (n <= 0) break;
                std::lock_guard lock(mutex_);
                err_.append(buf, size_t(n));
            }
            ::close(fd);
        });
    }
    ~Desktop() {
        if (!status_) {
            child_.kill();
            child_.wait();
        }
        if (reader_.joinable()) reader_.join();
    }

    // The build's own program, or the one VORN_TEST_CLIENT names (a build
    // of it with AddressSanitizer: `make asan-exits`).
    static std::string client_under_test() {
        const char* other = std::getenv("VORN_TEST_CLIENT");
        return other && *other ? other : VORN_CLIENT_BIN;
    }

    int pid() const { return child_.pid(); }
    std::string err() const {
        std::lock_guard lock(mutex_);
        return err_;
    }
    // Waits until standard error holds the text `count` times.
    bool wait_err(const std::string& text, std::chrono::milliseconds timeout, size_t count = 1) const {
        return wait_for([&] { return occurrences(err(), text) >= count; }, timeout);
    }
    void signal(int sig) { ::kill(child_.pid(), sig); }
    // The exit status once the program ended within the time; none otherwise.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
        wait_for([&] { return (status_ = child_.poll()).has_value(); }, timeout);
        if (status_ && reader_.joinable()) reader_.join();
        return status_;
    }
    // The newest number after "[trace] longest gui turn "; 0 without one.
    double longest_turn_ms() const { return newest_ms("[trace] longest gui turn "); }
    // The same as it stood when `mark` first showed (all of it without one).
    double longest_turn_ms_before(const std::string& mark) const {
        const std::string text = err();
        return newest_ms_in(text.substr(0, text.find(mark)), "[trace] longest gui turn ");
    }
    // The newest longest turn's line: its phases and its CPU time.
    std::string longest_turn_line() const {
        const std::string text = err(), mark = "[trace] longest gui turn ";
        const auto at = text.rfind(mark);
        return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
    }
    // The CPU time the GUI thread itself spent in that turn ("cpu N ms");
    // far less than the turn means the thread waited to be scheduled.
    double longest_turn_cpu_ms() const {
        const std::string line = longest_turn_line(), mark = "(cpu ";
        const auto at = line.find(mark);
        return at == std::string::npos ? 0 : std::stod(line.substr(at + mark.size()));
    }
    // The most CPU time one turn of the GUI thread took, whatever its length:
    // "[trace] busiest gui turn ".
    double busiest_turn_cpu_ms() const { return newest_ms("[trace] busiest gui turn "); }
    // The same for drawing and showing a picture, which the window does on a
    // thread of its own: "[trace] longest present ".
    double longest_present_ms() const { return newest_ms("[trace] longest present "); }

    // The newest count after "[trace] presented "; 0 without one.
    size_t presented() const { return newest_count("[trace] presented "); }

    // The newest count after "[trace] windows not drawn "; 0 without one.
    size_t skipped_windows() const { return newest_count("[trace] windows not drawn "); }

    template <class F>
    static bool wait_for(F done, std::chrono::milliseconds timeout) {
        const auto until = Clock::now() + timeout;
        while (!done()) {
            if (Clock::now() >= until) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }
    static size_t occurrences(const std::string& text, const std::string& part) {
        size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
        return n;
    }

private:
    double newest_ms(const std::string& mark) const { return newest_ms_in(err(), mark); }
    static double newest_ms_in(const std::string& text, const std::string& mark) {
        auto at = text.rfind(mark);
        return at == std::string::npos ? 0 : std::stod(text.substr(at + mark.size()));
    }
    // The newest number after `mark` on standard error; 0 without one.
    size_t newest_count(const std::string& mark) const {
        const std::string text = err();
        auto at = text.rfind(mark);
        return at == std::string::npos ? 0 : std::stoul(text.substr(at + mark.size()));
    }

    proc::Child child_;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::string err_;
    std::optional<int> status_;
};

// A file's whole text; empty when it cannot be read.
inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The pid of a child of `parent` whose program is named `name`.
inline std::optional<int> child_named(int parent, const std::string& name) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string pid = e.path().filename();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = filebytes::read_whole(e.path() / "stat");
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        int ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && stat.substr(open + 1, close - open - 1) == name.substr(0, 15)) return std::stoi(pid);
    }
    return std::nullopt;
}

// The process's CPU time (user + system) so far, from /proc.
inline std::chrono::milliseconds cpu_time(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    auto close = stat.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; rest >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    const long hz = ::sysconf(_SC_CLK_TCK);
    return std::chrono::milliseconds((utime + stime) * 1000 / (hz > 0 ? hz : 100));
}

// The largest resident size the process has had so far (VmHWM), in MiB.
inline double max_resident_mib(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// The process's resident size now (VmRSS), in MiB.
inline double resident_mib(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

}  // namespace desktop_test
