#pragma once
// A fresh simulated world for one test: its own folder, VORN_SIM_HOME set and
// the sim's adb first on PATH (for this process and its children). The
// destructor ends every process of the world and removes the folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/proc.hpp"

namespace simtest {

enum class Kind { Usb, Wifi };

struct PhoneOptions {
    std::string state = "device";  // device, offline, unauthorized
    std::string model;             // empty: the sim's default
    int apps = 0;                  // user apps with labels and icons
    bool connected = true;         // Wi-Fi phones: listed by adb until `adb disconnect`
};

struct SimPhone {
    std::string serial;
    std::filesystem::path dir;  // the phone folder (fs/, state/, log/, run/, knobs/)
    std::string addr;           // its own loopback address

    std::filesystem::path sdcard() const { return dir / "fs/sdcard"; }
    std::filesystem::path tmp() const { return dir / "fs/data/local/tmp"; }
    std::filesystem::path state(const std::string& name) const { return dir / "state" / name; }
};

class SimWorld {
public:
    SimWorld();
    ~SimWorld();
    SimWorld(const SimWorld&) = delete;
    SimWorld& operator=(const SimWorld&) = delete;

    // serial "" picks one (a Wi-Fi phone gets "<addr>:5555").
    SimPhone add_phone(const std::string& serial, Kind kind = Kind::Usb, const PhoneOptions& options = {});
    void remove_phone(const std::string& serial);

    const std::filesystem::path& home() const { return home_; }
    static std::filesystem::path bin();

    // Runs the sim's adb with these arguments (no shell).
    proc::Output adb(const std::vector<std::string>& args, const proc::Options& options = {}) const;
    // Runs the control command; fails the test when it fails.
    std::string ctl(const std::vector<std::string>& args) const;

    // vorn-phone-sim set/clear: KEY is state | prop:NAME | settings:NS:NAME | knob:NAME | a state file.
    void set(const std::string& serial, const std::string& key, const std::string& value) const;
    void clear(const std::string& serial, const std::string& key) const;
    std::string state(const std::string& serial, const std::string& file) const;
    // The service's row of state/displays.tsv for a screen number, split at
    // its tabs (service id, phone display id, name, width, height, dpi,
    // package); none while there is no such row.
    std::optional<std::vector<std::string>> display_row(const std::string& serial, uint32_t source) const;

    // Every adb argv routed to the phone ("" = the world log), oldest first.
    std::vector<std::vector<std::string>> adb_calls(const std::string& serial = "") const;
    // log/NAME.log of a phone as lines.
    std::vector<std::string> log_lines(const std::string& serial, const std::string& name) const;
    // The host pid of the phone's session service (not a "--listen-only"
    // one), from the phone's process table; none while none runs.
    std::optional<int> service_pid(const std::string& serial) const;

    // Makes `adb` impossible to start (as if not installed), and back; an
    // adb installed on the machine is kept off PATH meanwhile.
    void break_adb();
    void restore_adb();

    // Ends every process of the world (the destructor does this too).
    void down();

    // Free TCP ports on 127.0.0.1 at the time of the call.
    static uint16_t free_port();
    // A base port P with P..P+count-1 all free.
    static uint16_t free_port_block(int count);
    // The default settings with control, video, input and back ports of a
    // free block, so parallel runs never meet.
    static std::string settings_with_own_ports();

private:
    std::filesystem::path dir_for(const std::string& serial) const;
    std::string path_without_other_adb() const;

    std::filesystem::path home_;
    std::string old_path_, old_home_, path_before_break_;
    bool adb_broken_ = false;
    bool had_path_ = false, had_home_ = false;
};

// How the simulated service writes a presented token into its `auth` log
// (FNV-1a 64, 16 hex digits): tests tell whose token came without the log
// holding any.
inline std::string token_fingerprint(std::string_view token) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : token) {
        h ^= c;
        h *= 1099511628211ull;
    }
    static const char* digits = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, h >>= 4) out[size_t(i)] = digits[h & 0xf];
    return out;
}

}  // namespace simtest
