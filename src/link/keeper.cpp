#include "link/keeper.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "link/adb.hpp"
#include "session/apps.hpp"
#include "base/config.hpp"
#include "base/std_streams.hpp"

namespace keeper {

using adb::trim;

std::atomic<bool> LINK_DOWN{false};

namespace {

std::mutex STATUS_LOCK;
Status PHONE_STATUS;

constexpr std::string_view WHITE = " \t\r\n\f\v";


}  // namespace

Env default_env() {
    return Env{
        waits::real(),
        [] { return adb::current(); },
        [](const std::string& s) { return adb::listed_online(s); },
        [](const std::string& s) { return adb::service_host(s); },
        {},
        {},
    };
}

// ---- heartbeat ------------------------------------------------------------------

Beat Heartbeat::beat() {
    auto serial = env_.current();
    if (serial.empty() || !env_.is_online(serial).value_or(false)) return Beat::Skipped;
    auto host = env_.service_host(serial);
    if (host.empty()) return Beat::Skipped;
    Beat sent = Beat::Ping;
    if (count_ % 10 == 0) {
        const auto& c = config::get();
        // Until the service took its idle settings (it may still be starting),
        // every beat offers them again instead of a ping.
        if (!apps::push_config(host, c.phone_idle_exit_secs, c.phone_startup_grace_secs)) return Beat::Config;
        sent = Beat::Config;
    } else {
        apps::ping(host);
    }
    ++count_;
    return sent;
}

std::jthread start_heartbeat(Env env) {
    return std::jthread([env](std::stop_token stop) {
        Heartbeat heart(env);
        while (env.clock.sleep(stop, std::chrono::seconds(2))) heart.beat();
    });
}

// ---- link watchdog ----------------------------------------------------------------

bool Watchdog::check() {
    auto serial = env_.current();
    const std::optional<bool> online = serial.empty() ? std::optional<bool>(true) : env_.is_online(serial);
    // An adb that does not answer says nothing of the phone: only a phone
    // adb lists gone or offline takes the link down.
    if (!online) return LINK_DOWN.load();
    bool down;
    if (*online) {
        misses_ = 0;
        down = false;
    } else {
        misses_ = env_.recent_frame && env_.recent_frame() ? 0 : misses_ + 1;
        down = misses_ >= 3;
    }
    if (LINK_DOWN.exchange(down) != down) {
        auto line = fmt::format("[net] adb link {}\n", down ? "down" : "up");
        if (env_.print) env_.print(line);
        else std_streams::err() << line;  // plain-safe(line): the program's own words
    }
    return down;
}

std::jthread start_link_watchdog(Env env) {
    return std::jthread([env](std::stop_token stop) {
        Watchdog dog(env);
        do dog.check();
        while (env.clock.sleep(stop, std::chrono::seconds(3)));
    });
}

// ---- phone status -------------------------------------------------------------------

std::string parse_battery(std::string_view output) {
    // Only a "level:" line with a number is a level: adb's complaints have
    // colons too ("adb: device 'X' not found").
    if (adb::adb_error(output)) return "?";
    for (auto raw : adb::lines(output)) {
        std::string_view line = trim(raw);
        if (!line.starts_with("level:")) continue;
        line = line.substr(6);
        const std::string_view level = trim(line.substr(0, line.find(':')));
        if (level.empty() || level.size() > 3 ||
            !std::all_of(level.begin(), level.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return "?";
        return std::string(level);
    }
    return "?";
}

std::string parse_wifi_name(std::string_view output) {
    constexpr std::string_view MARK = "connected to";
    auto at = output.find(MARK);
    if (at == std::string_view::npos) return {};
    auto rest = output.substr(at + MARK.size());
    rest = rest.substr(0, rest.find(MARK));
    rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(WHITE)));
    rest = rest.substr(0, rest.find_first_of(" ,\t\r\n"));
    while (!rest.empty() && rest.front() == '"') rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == '"') rest.remove_suffix(1);
    return std::string(rest);
}

void refresh_phone_status(const std::string& serial) {
    Status s;
    s.battery = parse_battery(adb::shell_answer(serial, "dumpsys battery 2>/dev/null | grep -m1 'level:'").value_or(""));
    s.wifi = parse_wifi_name(
        adb::shell_answer(serial, "cmd wifi status 2>/dev/null | grep -m1 'connected to'").value_or(""));
    std::lock_guard lock(STATUS_LOCK);
    PHONE_STATUS = std::move(s);
}

Status phone_status() {
    std::lock_guard lock(STATUS_LOCK);
    return PHONE_STATUS;
}

// ---- listen-only boot ----------------------------------------------------------------

std::vector<std::string> visible_known(const std::vector<std::string>& listed, const std::vector<std::string>& known,
                                       const devices::Hints& hints) {
    std::vector<std::string> out;
    for (const auto& v : listed)
        for (const auto& k : known)
            if (devices::same_record(v, k, hints)) {
                out.push_back(v);
                break;
            }
    return out;
}

void boot_visible_listen() {
    static std::atomic<bool> STARTED{false};
    if (STARTED.exchange(true)) return;
    std::thread([] {
        std::vector<std::string> listed;
        for (const auto& [serial, state] : adb::devices()) listed.push_back(serial);
        if (listed.empty()) return;
        std::vector<std::string> known;
        for (const auto& k : devices::Registry::load().known) known.push_back(k.serial);
        // Identity from the phones themselves, so that a USB serial meets the
        // Wi-Fi record of the same phone.
        devices::Hints hints;
        for (const auto& serial : listed) {
            auto one = devices::Hints::for_serial(serial);
            hints.serial_no.merge(one.serial_no);
            hints.wifi_ip.merge(one.wifi_ip);
        }
        for (const auto& serial : visible_known(listed, known, hints)) adb::boot_listen(serial);
    }).detach();
}

std::vector<std::string> knock_boot_serials(const std::vector<devices::Known>& known) {
    std::vector<std::string> out;
    for (const auto& k : known)
        if (!k.retired && k.serial.find(':') != std::string::npos) out.push_back(k.serial);
    return out;
}

bool boot_known_for_knocks(const std::vector<devices::Known>& known) {
    static std::atomic<bool> KNOCK_BOOTED{false};
    if (KNOCK_BOOTED.exchange(true)) return false;
    for (const auto& serial : knock_boot_serials(known)) std::thread([serial] { adb::boot_wait(serial); }).detach();
    return true;
}

}  // namespace keeper
