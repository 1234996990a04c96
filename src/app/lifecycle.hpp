#pragma once
// Process-wide state of the desktop program's start and end: the shutdown
// flags, the instance lock, the shutdown threads and the trace switch.

#include <atomic>
#include <cstdint>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace config {
struct Config;
}

// The file the desktop opens at start, named with "--viewer"; empty when none.
// Written only by the command line, before the desktop starts.
extern std::string OPEN_AT_START;

// Set by the signal handler, taken by the tick.
extern std::atomic<bool> SHUTDOWN_REQUESTED;
// Set once the phone session was ended after a close request.
extern std::atomic<bool> SHUTDOWN_DONE;
// Once-flags of the link watchdog and the heartbeat thread.
extern std::atomic<bool> WATCHDOG_STARTED;
extern std::atomic<bool> HEARTBEAT_STARTED;

// Numbers the periods between two leaves of a phone; pairing, attach and
// knock results of an older period are dropped.
extern std::atomic<uint64_t> PAIR_EPOCH;
// Unix seconds when the tick last started the phone status reader.
extern std::atomic<uint64_t> LAST_STATUS_READ;

// VORN_TRACE set (to any text, empty included); read once.
bool trace_on();
// "[trace] {text}\n" on standard error when tracing.
void trace_line(std::string_view text);

// The SIGTERM / SIGINT handler: only sets SHUTDOWN_REQUESTED.
void on_signal(int signal);
void watch_for_signals();

// HOME/.android-vorn/instance.lock (relative without HOME).
std::filesystem::path instance_lock_path();
enum class InstanceLock { Held, Busy, Unavailable };
// Opens and locks the file; a held lock stays open for the life of the process.
InstanceLock take_instance_lock(const std::filesystem::path& path);
inline constexpr const char* SECOND_INSTANCE =
    "已经有一个客户端在运行；先关掉它再启动（或从任务栏切回那个窗口）。\n";

// How long a way out waits for the phone session to end.
inline constexpr std::chrono::milliseconds SHUTDOWN_BOUND{2000};
// The phone's settings are given back past that budget, but a phone that
// hangs every call does not hold the way out for longer than this.
inline constexpr std::chrono::milliseconds GIVE_BACK_BOUND{8000};
// Ends the phone session and the sound bridges on threads of their own and
// waits for them at most `bound`; true when all finished in time. A phone
// that stopped answering cannot hold the process.
bool wind_down_within(const std::string& serial, std::chrono::milliseconds bound);

// The phone the desktop's session is with, as the window's thread last
// noted it: a way out taken on another thread ends that session.
void note_session_serial(const std::string& serial);
std::string session_serial();

// The X server went away (or its connection broke) under the window: the
// session and the bridges are wound down, the phone gets its screen settings
// back, and the process ends with status 1 and this sentence. Nobody waits
// on a window here, so the wind-down gets a longer bound than a way out the
// user took. Called from any thread; a second caller waits for the first.
inline constexpr std::chrono::milliseconds DISPLAY_LOST_BOUND{5000};
inline constexpr const char* DISPLAY_LOST = "与显示服务器的连接断了，客户端已退出，手机的屏幕设置已还原。\n";
// The same when the phone did not answer within the bound.
inline constexpr const char* DISPLAY_LOST_PHONE_SILENT =
    "与显示服务器的连接断了，客户端已退出；手机没有及时应答，屏幕设置可能还没有还原。\n";
[[noreturn]] void display_lost();
// Another program destroyed the desktop's window: the same way out as a lost
// X server, with its own sentence.
inline constexpr const char* WINDOW_DESTROYED = "窗口被另一个程序关掉了，客户端已退出，手机的屏幕设置已还原。\n";
inline constexpr const char* WINDOW_DESTROYED_PHONE_SILENT =
    "窗口被另一个程序关掉了，客户端已退出；手机没有及时应答，屏幕设置可能还没有还原。\n";
[[noreturn]] void window_destroyed();

// Waits until no restore of a phone's settings is under way: a way out
// never ends the process in the middle of giving the phone back, unless the
// phone has not answered within GIVE_BACK_BOUND.
void wait_phone_given_back();

// The window's way out: the wind-down on a thread of its own, and the end
// of the process when it takes longer than its bound (a restore of the
// phone's settings under way is waited for).
void start_way_out(std::string serial);

// Ends the process at once with the status (streams flushed, no waiting
// for threads that may be stuck on the phone).
[[noreturn]] void end_process(int status);

// Start-up from the signal handler on: the instance lock, the update check,
// the theme, the link threads and the window with its event loop, then
// every way out. The process status.
int run_desktop_process(const config::Config& settings);
