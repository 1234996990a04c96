#pragma once
// The threads that keep the link to the current phone: the heartbeat, the
// link watchdog (`LINK_DOWN`), the phone status reader (`PHONE_STATUS`) and
// the listen-only boot of the known phones adb can see. None touches `App`.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "link/devices.hpp"
#include "base/waits.hpp"

namespace keeper {

// True while the watchdog considers the current phone's adb link down.
extern std::atomic<bool> LINK_DOWN;

struct Status {
    std::string battery;  // "85", "?" when unreadable
    std::string wifi;     // the network name; empty when not connected

    friend bool operator==(const Status&, const Status&) = default;
};

// What the threads ask of the link; the defaults are the adb runner's.
struct Env {
    waits::Clock clock = waits::real();
    std::function<std::string()> current;
    // Whether adb lists the phone ready; none when adb did not answer.
    std::function<std::optional<bool>(const std::string&)> is_online;
    std::function<std::string(const std::string&)> service_host;
    // Whether a picture arrived within the last 5 s; none: never.
    std::function<bool()> recent_frame;
    // Where the "[net] adb link up|down" lines go; none: standard error.
    std::function<void(std::string_view)> print;
};
Env default_env();

// ---- heartbeat ------------------------------------------------------------------

enum class Beat { Skipped, Config, Ping };

// One round: nothing without an online current phone with a service host;
// the idle settings on the first counted round and every tenth, else "ping".
class Heartbeat {
public:
    explicit Heartbeat(Env env) : env_(std::move(env)) {}
    Beat beat();

private:
    Env env_;
    uint64_t count_ = 0;
};

// A round every 2 s until stopped.
std::jthread start_heartbeat(Env env = default_env());

// ---- link watchdog ----------------------------------------------------------------

class Watchdog {
public:
    explicit Watchdog(Env env) : env_(std::move(env)) {}
    // One check; the new value of LINK_DOWN.
    bool check();

private:
    Env env_;
    int misses_ = 0;
};

// A check at once and then every 3 s until stopped.
std::jthread start_link_watchdog(Env env = default_env());

// ---- phone status -------------------------------------------------------------------

// The number after "level:" ("85"); "?" for anything else, adb's own
// complaints included.
std::string parse_battery(std::string_view output);
std::string parse_wifi_name(std::string_view output);
// Reads battery and Wi-Fi name through adb into PHONE_STATUS.
void refresh_phone_status(const std::string& serial);
Status phone_status();

// ---- listen-only boot ----------------------------------------------------------------

// The listed serials that are a known phone: the same serial or, under the
// hints, the same record; each at most once, in listing order.
std::vector<std::string> visible_known(const std::vector<std::string>& listed, const std::vector<std::string>& known,
                                       const devices::Hints& hints);
// Once per process, on a thread of its own: boots the service listen-only on
// every adb-visible known phone.
void boot_visible_listen();

// Once per process (the first time the pairing page shows): boots the
// service in wait mode on every known, not retired Wi-Fi phone, each on a
// thread of its own, so that those phones can knock. False when it already ran.
bool boot_known_for_knocks(const std::vector<devices::Known>& known);
// The serials that boot covers.
std::vector<std::string> knock_boot_serials(const std::vector<devices::Known>& known);

}  // namespace keeper
