#pragma once
// Known phones and how they are found: the registry `devices.tsv`, the
// identity rule that tells when two adb serials are one phone, the scan that
// merges adb's listing with the LAN browser, and the shared mDNS browser.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "link/adb.hpp"
#include "link/mdns.hpp"
#include "base/waits.hpp"

namespace devices {

// ---- identity ---------------------------------------------------------------

struct Hints {
    std::unordered_map<std::string, std::string> mdns_ip;    // instance -> host
    std::unordered_map<std::string, std::string> serial_no;  // adb serial -> ro.serialno
    std::unordered_map<std::string, std::string> wifi_ip;    // adb serial -> Wi-Fi IPv4
    std::unordered_map<std::string, std::pair<std::string, std::string>> product;  // serial -> (brand, model)

    // Hints of one phone (no mDNS); empty for an empty serial, without adb.
    static Hints for_serial(const std::string& serial);
    // Hints of every phone in reach: mDNS for 0.8 s, then every adb-listed phone.
    static Hints collect();
};

enum class Reach { Ready, Unusable, Lan };
std::string_view debug_name(Reach reach);

struct Description {
    std::string brand;
    std::string model;
    std::optional<std::string> serial_no;
};

// The adb shell command text that prints brand, model and serial number.
std::string describe_command();
// Reads the output of that command.
Description parse_describe(std::string_view output);
// Runs it on the phone.
Description describe(const std::string& serial);

Hints refresh_hints();
Hints cached_hints();

std::optional<std::string> instance_of(std::string_view serial);
std::vector<std::string> aliases(std::string_view serial, const Hints& hints);
bool same_record(std::string_view a, std::string_view b, const Hints& hints);

// ---- the registry -----------------------------------------------------------

struct Known {
    std::string serial;
    std::string label;
    std::string brand;
    uint64_t last_used = 0;
    bool retired = false;

    friend bool operator==(const Known&, const Known&) = default;
};

// HOME/.android-vorn (relative without HOME): the folder of the system's files.
std::filesystem::path vorn_dir();
// Writes (or appends) a file readable by the user only, creating its folder
// private to the user when missing. False when the bytes were not all written.
bool write_private(const std::filesystem::path& path, std::string_view bytes, bool append);

// Every TAB and line feed becomes a space, then the ends are trimmed.
std::string one_line(std::string_view text);

struct Registry {
    std::filesystem::path path;
    std::vector<Known> known;

    // HOME/.android-vorn/devices.tsv (relative without HOME).
    static std::filesystem::path default_path();
    static Registry load();
    static Registry load_from(const std::filesystem::path& path);
    static std::vector<Known> parse(std::string_view text);
    std::string text() const;
    void save() const;

    std::optional<std::string> label(const std::string& serial) const;
    void touch(const std::string& serial, const std::string& label, const std::string& brand, const Hints& hints);
    void forget(const std::string& serial);
    void retire(const std::string& serial);
    bool reconcile(const Hints& hints);

    // The same with the current time given, for tests.
    void touch_at(const std::string& serial, std::string label, std::string brand, const Hints& hints,
                  uint64_t now);
    void forget_with(const std::string& serial, const Hints& hints);
    void retire_at(const std::string& serial, const Hints& hints, uint64_t now);
};

// ---- finding phones ---------------------------------------------------------

struct Seen {
    std::string serial;
    std::string model;
    bool usb = false;
    Reach reach = Reach::Lan;

    friend bool operator==(const Seen&, const Seen&) = default;
};

// Adb rows first, then the LAN announcements that are not the same phone as
// a row already listed (same endpoint, same mDNS instance or same host).
std::vector<Seen> merge_scan(const std::vector<adb::Listed>& rows,
                             const std::vector<std::pair<std::string, std::string>>& lan);
std::vector<Seen> scan(const waits::Clock& clock = waits::real());

std::vector<std::pair<std::string, Known>> connectable(const std::vector<Known>& known,
                                                       const std::vector<Seen>& seen, const Hints& hints);

bool attach_blocking(const std::string& serial);

// ---- the LAN browser --------------------------------------------------------

// The shared browser, created at the first successful call; null when there
// is none (creation failed, or VORN_NO_MDNS is set).
std::shared_ptr<mdns::Browser> daemon();
// Replaces how the browser is made (tests install a fake); also drops the
// browser already made.
void set_daemon_factory(std::function<std::unique_ptr<mdns::Browser>()> factory);

std::optional<std::string> host_of(const mdns::Service& service);

// (endpoint, full service name) of every connect announcement resolved
// within the time-out.
std::vector<std::pair<std::string, std::string>> lan_endpoints(std::chrono::milliseconds timeout,
                                                               const waits::Clock& clock = waits::real());

inline constexpr std::string_view CONNECT_TYPE = "_adb-tls-connect._tcp.local.";
inline constexpr std::string_view PAIRING_TYPE = "_adb-tls-pairing._tcp.local.";

}  // namespace devices
