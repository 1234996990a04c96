#pragma once
// Shared by every program of the simulated phone: the world and phone folders,
// small state files, the logs, the knobs and a PNG writer.

#include <cstdint>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

namespace fs = std::filesystem;

// ---- files -------------------------------------------------------------
std::optional<std::string> read_file(const fs::path& path);
std::string read_text(const fs::path& path, std::string_view fallback = "");  // trimmed
bool write_file(const fs::path& path, std::string_view bytes);                // temp + rename
void append_line(const fs::path& path, std::string_view line);                // O_APPEND, adds "\n"
std::string trim(std::string_view text);
std::vector<std::string> split(std::string_view text, char sep);
std::vector<std::string> split_ws(std::string_view text);
std::vector<std::string> lines_of(std::string_view text);
bool starts_with(std::string_view text, std::string_view prefix);

// "key=value" lines, in file order for writing back.
using KeyValues = std::vector<std::pair<std::string, std::string>>;
KeyValues read_kv(const fs::path& path);
std::optional<std::string> kv_get(const KeyValues& kv, std::string_view key);
void kv_set(KeyValues& kv, const std::string& key, const std::string& value);
bool kv_erase(KeyValues& kv, std::string_view key);
bool write_kv(const fs::path& path, const KeyValues& kv);

// Tab-separated rows; fields use backslash escapes for \t \n \\.
std::vector<std::vector<std::string>> read_tsv(const fs::path& path);
bool write_tsv(const fs::path& path, const std::vector<std::vector<std::string>>& rows);
std::string escape_field(std::string_view text);
std::string unescape_field(std::string_view text);

std::string json_quote(std::string_view text);
std::string json_array(const std::vector<std::string>& words);
// The inverse of json_array for the logs; nullopt on malformed input.
std::optional<std::vector<std::string>> parse_json_array(std::string_view text);
std::string shell_quote(std::string_view text);

// ---- the world ---------------------------------------------------------
// The folder holding this program's executables (the sim bin folder).
fs::path bin_dir();
// $VORN_SIM_HOME; empty when unset.
fs::path world_home();

struct Phone {
    std::string serial;
    fs::path dir;             // absolute phone folder
    std::string kind;         // "usb" or "wifi"
    std::string state;        // device, offline, unauthorized
    bool connected = true;    // Wi-Fi phones are listed only while connected
    std::string model, product, device, usb_path, addr;
    int transport_id = 0;

    fs::path state_dir() const { return dir / "state"; }
    fs::path log_dir() const { return dir / "log"; }
    fs::path knob_dir() const { return dir / "knobs"; }
    fs::path run_dir() const { return dir / "run"; }
    fs::path fs_dir() const { return dir / "fs"; }
    bool listed() const { return kind != "wifi" || connected; }
};

// Every phone of the world in the order it was added.
std::vector<Phone> load_phones(const fs::path& home);
Phone load_phone(const std::string& serial, const fs::path& dir);
std::optional<Phone> find_phone(const fs::path& home, std::string_view serial);
// The phone whose folder is $VORN_SIM_PHONE (the stubs inside the phone shell).
Phone current_phone();

// ---- processes of the phone -------------------------------------------
bool pid_alive(int pid);
struct RunningProcess {
    int pid;
    std::string cmdline;
};
// Live processes registered under run/ (stale entries are removed).
std::vector<RunningProcess> running(const Phone& phone);
// Ends every process of a phone: run/ entries and anything else started in
// its shell (found by the VORN_SIM_PHONE marker in the environment).
void kill_phone_processes(const fs::path& phone_dir);

// ---- knobs -------------------------------------------------------------
// Sleeps for knobs/delay_ms and hangs while knobs/hang matches the call.
void apply_delay_and_hang(const fs::path& knob_dir, const std::string& call_text);

// knobs/link_mbps of the world: while present, every push, pull and
// forward relay moves at most that many MB/s (10^6 bytes), as a phone's
// link would; absent, at the computer's own speed.
class LinkPace {
public:
    // `recheck`: whether the knob is read again as the copy goes on (a
    // relay that lasts); otherwise the value at the start holds.
    explicit LinkPace(const fs::path& home, bool recheck = true);
    // After each piece: sleeps until the bytes so far are due at the rate.
    void moved(uint64_t bytes);

private:
    static double home_rate(const fs::path& knob);
    void read_knob();
    fs::path knob_;
    bool recheck_;
    double mbps_ = 0;
    std::chrono::steady_clock::time_point read_at_, since_;
    uint64_t bytes_ = 0;
};

struct Scripted {
    int status = 0;
    std::string out, err;
};
// knobs/shell.tsv: "<regex>\t<exit status>\t<stdout>[\t<stderr>]" (escaped).
std::optional<Scripted> scripted_output(const fs::path& knob_dir, const std::string& command);
// knobs/endless.tsv: "<regex>\t<text>" (escaped): the text a matching command
// prints over and over, without end.
std::optional<std::string> endless_output(const fs::path& knob_dir, const std::string& command);

// ---- pictures ----------------------------------------------------------
std::string png_encode(int width, int height, const std::vector<uint8_t>& rgba);
std::vector<uint8_t> solid_rgba(int width, int height, uint32_t rgb);

}  // namespace sim
