#include "app/lifecycle.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/runtime.hpp"
#include "base/config.hpp"
#include "base/palette.hpp"
#include "link/adb.hpp"
#include "base/proc.hpp"
#include "link/keeper.hpp"
#include "session/input.hpp"
#include "peripherals/audio.hpp"
#include "peripherals/cam.hpp"
#include "peripherals/mic.hpp"
#include "settings/update.hpp"
#include "settings/version.hpp"
#include "streams/stream.hpp"
#include "base/text.hpp"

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
    if (trace_on()) fmt::print(stderr, "[trace] {}\n", text::escaped(text));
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

// The jobs of a way out still under way; the way out waits on all of them.
struct Ending {
    std::mutex mutex;
    std::condition_variable done_cv;
    std::set<std::string> unfinished;
};

}  // namespace

namespace {

// Restores of a phone's settings under way; the process never ends in the
// middle of one.
std::mutex GIVING_BACK_LOCK;
std::condition_variable GIVEN_BACK;
int GIVING_BACK = 0;

// Held while a restore of the phone's settings may still start or run.
struct GivingBack {
    GivingBack() {
        std::lock_guard lock(GIVING_BACK_LOCK);
        ++GIVING_BACK;
    }
    ~GivingBack() {
        std::lock_guard lock(GIVING_BACK_LOCK);
        --GIVING_BACK;
        GIVEN_BACK.notify_all();
    }
    GivingBack(const GivingBack&) = delete;
    GivingBack& operator=(const GivingBack&) = delete;
};

}  // namespace

void wait_phone_given_back() {
    std::unique_lock lock(GIVING_BACK_LOCK);
    GIVEN_BACK.wait_for(lock, GIVE_BACK_BOUND, [] { return GIVING_BACK == 0; });
}

bool wind_down_within(const std::string& serial, std::chrono::milliseconds bound) {
    auto ending = std::make_shared<Ending>();
    // The phone is given back first and whole: its screen settings are what
    // the user would miss, and each of their adb runs has its own time
    // limit, so the way out waits for them past its bound.
    ending->unfinished.insert("phone settings");
    std::thread([serial, ending, giving = std::make_shared<GivingBack>()] {
        try {
            if (!serial.empty() && adb::present(serial)) adb::release_awake(serial);
        } catch (...) {
            // The session end below still runs; nothing more can be given back.
        }
        std::lock_guard lock(ending->mutex);
        ending->unfinished.erase("phone settings");
        ending->done_cv.notify_all();
    }).detach();
    // The phone app's microphone and camera go beside everything else: left
    // alone, the app would go on recording and dialling this computer after
    // the window, and a local stop that is slow to end (a sound server under
    // load) must not hold it back past the bound.
    const bool companion = mic::running() || cam::running();
    // The sound bridges end as a stop by hand ends them (their own streams
    // out of the graph before the devices they were linked to): children
    // killed at the process's end would leave the session manager to clean
    // up nodes vanishing under it, which it does not always survive.
    const std::pair<const char*, std::function<void()>> jobs[] = {
        {"phone app",
         [serial, companion] {
             if (companion && !serial.empty()) adb::adb(serial, {"shell", "am force-stop vorn.cam"});
         }},
        {"phone session", [serial] { adb::shutdown(serial, false); }},
        {"speaker", [] { audio::stop(); }},
        {"microphone", [] { mic::stop(); }},
        {"camera", [] { cam::stop(); }}};
    for (const auto& [name, job] : jobs) ending->unfinished.insert(name);
    for (const auto& [name, job] : jobs)
        std::thread([name, job, ending] {
            job();
            std::lock_guard lock(ending->mutex);
            ending->unfinished.erase(name);
            ending->done_cv.notify_all();
        }).detach();
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock lock(ending->mutex);
    bool done = ending->done_cv.wait_for(lock, bound, [&] { return ending->unfinished.empty(); });
    if (!done)
        ending->done_cv.wait_until(lock, start + GIVE_BACK_BOUND,
                                   [&] { return !ending->unfinished.count("phone settings"); });
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    done = ending->unfinished.empty();
    trace_line(done ? fmt::format("wound down in {} ms", took.count())
                    : fmt::format("wind-down cut at {} ms, left: {}", took.count(), fmt::join(ending->unfinished, ", ")));
    return done;
}

namespace {

std::mutex SESSION_SERIAL_LOCK;
std::string SESSION_SERIAL;

}  // namespace

void note_session_serial(const std::string& serial) {
    std::lock_guard lock(SESSION_SERIAL_LOCK);
    SESSION_SERIAL = serial;
}

std::string session_serial() {
    std::lock_guard lock(SESSION_SERIAL_LOCK);
    return SESSION_SERIAL;
}

namespace {

[[noreturn]] void end_without_window(const char* given_back_text, const char* silent_text) {
    // Every thread that used the display meets the loss; the first one ends
    // the process, the others stay here so that none of them goes on with a
    // connection that is gone.
    static std::atomic<bool> taken{false};
    if (taken.exchange(true))
        while (true) ::pause();
    const bool given_back = wind_down_within(session_serial(), DISPLAY_LOST_BOUND);
    // plain-safe(given_back_text, silent_text): the program's own sentences
    std::fputs(given_back ? given_back_text : silent_text, stderr);
    end_process(1);
}

}  // namespace

void display_lost() { end_without_window(DISPLAY_LOST, DISPLAY_LOST_PHONE_SILENT); }

void window_destroyed() { end_without_window(WINDOW_DESTROYED, WINDOW_DESTROYED_PHONE_SILENT); }

void start_way_out(std::string serial) {
    // Taken here, on the caller's thread: the deadline below can never end
    // the process before the wind-down has even started.
    auto giving = std::make_shared<GivingBack>();
    std::thread([serial = std::move(serial), giving] {
        wind_down_within(serial, SHUTDOWN_BOUND);
        SHUTDOWN_DONE.store(true, std::memory_order_relaxed);
    }).detach();
    std::thread([] {
        // The way out's own budget, and a little for the window's last frame.
        std::this_thread::sleep_for(SHUTDOWN_BOUND + std::chrono::milliseconds(200));
        end_process(0);
    }).detach();
}

void end_process(int status) {
    wait_phone_given_back();
    std::fflush(nullptr);
    // An adb run still under way on a job would outlive the desktop.
    adb::end_input();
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

    // The picture threads are there before the first window asks for one.
    stream::prepare_threads();

    DesktopOptions options;
    options.width = settings.window_width;
    options.height = settings.window_height;
    options.start_maximized = settings.window_start_maximized;
    auto ran = run_application(options);
    if (!ran) {
        fmt::print(stderr, "Error: {}\n", text::escaped(ran.error()));
        return 1;
    }
    // Give the session end started by the close request its time to finish.
    const auto until = std::chrono::steady_clock::now() + SHUTDOWN_BOUND;
    while (!SHUTDOWN_DONE.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    wait_phone_given_back();
    return 0;
}
