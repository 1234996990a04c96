#pragma once
// The desktop runtime: the main window and its event loop with `App` as its
// state. Each turn waits for window events, job results or new pictures, or
// for the next 33 ms tick; hands everything to `App::update` as messages;
// carries out the tasks the handlers return; and draws a new frame only when
// what would be drawn differs from what is on screen.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "app/message.hpp"
#include "base/result.hpp"

struct App;

inline constexpr const char* WINDOW_TITLE = "Orvane · Android Vorn";

struct DesktopOptions {
    float width = 1280;
    float height = 800;
    bool start_maximized = false;
};

// Opens the main window and runs the application until the loop ends. The
// toolkit's error when the window cannot be opened (no display included).
Result<void> run_application(const DesktopOptions& options);

// Messages from other threads to the GUI thread: job results, and the newest
// picture per source (older ones are replaced, never queued). Posting wakes
// the loop through `wake`.
class Inbox {
public:
    explicit Inbox(std::function<void()> wake) : wake_(std::move(wake)) {}
    void post(Message message);
    void post_frame(uint32_t source, gui::ImageHandle image);
    // Everything waiting, job results first, then one FrameReady per source.
    std::deque<Message> take();

private:
    // Whether this post is the first since the last take (which wakes the
    // GUI thread); under the lock.
    bool first_since_take();

    std::function<void()> wake_;
    std::mutex mutex_;
    std::deque<Message> messages_;
    std::map<uint32_t, gui::ImageHandle> frames_;
    bool woken_ = false;
};

// Results that the tick's periodic jobs bring back again and again, most
// often unchanged: for one of those, a fingerprint of what its handling can
// change that shows (its own fields and the texts of the tick). Equal before
// and after handling: the result needs no new picture, and whatever else it
// changed shows at the next quiet look, within a second. None for every
// other message, which is always drawn.
std::optional<uint64_t> quiet_result_fingerprint(const App& app, const Message& message);

// Where one turn of the GUI thread went: the wall time and the thread's
// own CPU time of each named stretch, marked as the turn passes them. A
// turn much longer than its CPU time waited for the processor (or a lock),
// not for its own work.
class TurnPhases {
public:
    using Clock = std::chrono::steady_clock;
    // Off, it keeps nothing (and asks the system nothing).
    explicit TurnPhases(bool on) : on_(on) {}
    void begin(Clock::time_point start);
    // The stretch since the last mark (or the start) is `name` (a literal).
    void mark(const char* name);
    // The thread's CPU time over the marked stretches.
    double cpu_ms() const;
    // "cpu 3.1 ms; wall/cpu ms: events 0.1/0.1 results 40.2/2.0 (waited 1,
    // preempted 2) ...": the times the thread gave the processor up itself
    // (a lock, a system call) and had it taken away.
    std::string describe() const;

private:
    struct Thread {
        std::chrono::nanoseconds cpu{};
        long waits = 0, preempted = 0;
    };
    static Thread thread_now();
    struct Phase {
        const char* name = "";
        Clock::duration wall{};
        std::chrono::nanoseconds cpu{};
        long waits = 0, preempted = 0;
    };
    static constexpr std::size_t MOST = 12;
    std::array<Phase, MOST> phases_{};
    bool on_;
    std::size_t count_ = 0;
    Clock::time_point last_{};
    Thread last_thread_{};
};

// The longest stretch the GUI thread spent working between two waits.
class TurnMeter {
public:
    using Clock = std::chrono::steady_clock;
    // A new longest turn, in milliseconds; none when the turn was shorter.
    std::optional<double> record(Clock::duration turn);
    double longest_ms() const { return longest_ms_; }

private:
    double longest_ms_ = 0;
};
