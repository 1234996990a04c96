#include "app/lifecycle.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "app/runtime.hpp"
#include "base/config.hpp"
#include "base/palette.hpp"
#include "link/adb.hpp"
#include "base/proc.hpp"
#include "link/keeper.hpp"
#include "settings/update.hpp"
#include "settings/version.hpp"
#include "streams/stream.hpp"

std::string OPEN_AT_START;
std::atomic<bool> SHUTDOWN_REQUESTED{false};
std::atomic<bool> SHUTDOWN_DONE{false};
std::atomic<bool> WATCHDOG_STARTED{false};
std::atomic<bool> HEARTBEAT_STARTED{false};
std::atomic<uint64_t> PAIR_EPOCH{0};
std::atomic<uint64_t> LAST_STATUS_READ{0};

bool trace_on() {
    static const bool ON = std::getenv("VORN_TRACE") != nullptr;
    return ON;
}

void trace_line(std::string_view text) {
    if (trace_on()) fmt::print(stderr, "[trace] {}\n", text);
}

void on_signal(int) { SHUTDOWN_REQUESTED.store(true, std::memory_order_relaxed); }

void watch_for_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

std::filesystem::path instance_lock_path() {
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "") / ".android-vorn" / "instance.lock";
}

InstanceLock take_instance_lock(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return InstanceLock::Unavailable;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return InstanceLock::Busy;
    }
    // Kept open on purpose: the lock lives as long as the process.
    return InstanceLock::Held;
}

namespace {

// One shutdown at a time is enough; a second way out waits on the same end.
struct Ending {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
};

}  // namespace

bool shutdown_within(const std::string& serial, std::chrono::milliseconds bound) {
    auto ending = std::make_shared<Ending>();
    std::thread([serial, ending] {
        adb::shutdown(serial);
        std::lock_guard lock(ending->mutex);
        ending->done = true;
        ending->done_cv.notify_all();
    }).detach();
    std::unique_lock lock(ending->mutex);
    return ending->done_cv.wait_for(lock, bound, [&] { return ending->done; });
}

void signal_shutdown(std::string serial, std::shared_ptr<std::atomic<bool>> done) {
    adb::shutdown(serial);
    done->store(true, std::memory_order_relaxed);
}

void close_shutdown(std::string serial) {
    adb::shutdown(serial);
    SHUTDOWN_DONE.store(true, std::memory_order_relaxed);
}

void close_deadline() {
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    end_process(0);
}

void end_process(int status) {
    std::fflush(nullptr);
    // An adb run still under way on a job would outlive the desktop.
    proc::end_children();
    std::_Exit(status);
}

int run_desktop_process(const config::Config& settings) {
    watch_for_signals();

    if (take_instance_lock(instance_lock_path()) == InstanceLock::Busy) {
        std::fputs(SECOND_INSTANCE, stderr);
        return 0;
    }

    if (!version::default_source(version::state()).empty()) std::thread(start_version_check).detach();

    // VORN_THEME when set (an empty value included), else the setting.
    const char* theme = std::getenv("VORN_THEME");
    CURRENT_PALETTE.store(palette_index(theme ? theme : settings.ui_theme), std::memory_order_relaxed);

    // The watchdog also counts a picture as a sign of life. Both threads run
    // until the process ends, so nothing ever waits for them.
    keeper::Env env = keeper::default_env();
    env.recent_frame = [] { return stream::recent_frame(); };
    if (!WATCHDOG_STARTED.exchange(true)) new std::jthread(keeper::start_link_watchdog(env));
    if (!HEARTBEAT_STARTED.exchange(true)) new std::jthread(keeper::start_heartbeat(env));

    DesktopOptions options;
    options.width = settings.window_width;
    options.height = settings.window_height;
    options.start_maximized = settings.window_start_maximized;
    auto ran = run_application(options);
    if (!ran) {
        fmt::print(stderr, "Error: {}\n", ran.error());
        return 1;
    }
    // Give the session end started by the close request a moment to finish.
    for (int i = 0; i < 8 && !SHUTDOWN_DONE.load(std::memory_order_relaxed); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return 0;
}
