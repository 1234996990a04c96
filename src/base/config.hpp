#pragma once
// The settings: one record, one hand-edited INI-like file, and the one
// process-wide current snapshot that every part of the program reads.
//
// Field names follow the key paths: "net.video_port" is `net_video_port`;
// only [player] is a nested record (`player.skin`).

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

#include "base/ime_mode.hpp"

namespace config {

struct Player {
    std::string skin = "slate";      // slate, paper, aurora or neon
    std::string dock = "floating";   // floating or panel
    int64_t x = -1;                  // -1: the bottom-right corner
    int64_t y = -1;
    bool collapsed = false;

    static Player defaults() { return {}; }
    friend bool operator==(const Player&, const Player&) = default;
};

// (package or key chord, value) in file order; names compare ignoring ASCII case.
using Entries = std::vector<std::pair<std::string, std::string>>;

struct Config {
    uint32_t phone_width = 1280;
    uint32_t phone_height = 720;
    uint32_t phone_dpi = 160;
    uint32_t phone_fps = 30;
    uint32_t phone_bitrate = 8000000;
    bool phone_standby = true;
    bool phone_keep_awake = true;
    uint64_t phone_idle_exit_secs = 5;       // 2..600
    uint64_t phone_startup_grace_secs = 15;  // 1..600

    float window_width = 1280;
    float window_height = 800;
    float window_margin = 60;
    bool window_maximize_fullscreen = true;
    bool window_start_maximized = true;

    bool net_framed_video = false;
    uint16_t net_video_port = 27183;
    uint16_t net_control_port = 27180;
    uint16_t net_input_port = 27184;
    uint16_t net_back_port = 27185;

    bool audio_enabled = false;
    std::string audio_sink;         // empty: follow the default output
    uint32_t audio_target_ms = 60;  // 10..500
    uint32_t audio_volume = 100;    // 0..100
    bool audio_virtual_sink = true;

    uint32_t cam_device = 10;
    std::string cam_facing = "front";
    uint32_t cam_width = 1280;
    uint32_t cam_height = 720;
    uint32_t cam_fps = 30;
    uint32_t cam_bitrate = 4000000;

    bool input_direct = false;
    float input_tap_threshold = 24;
    float input_scroll_step = 3;
    ime::Mode input_ime = ime::Mode::Local;

    uint64_t sync_apps_check_secs = 60;
    uint64_t sync_probe_ms = 2500;
    uint64_t sync_probe_fast_ms = 400;
    uint64_t sync_launch_wait_ms = 4000;

    bool clip_sync = true;

    std::string ui_theme = "frost";
    bool ui_show_fps = true;
    bool ui_debug = false;

    Player player;

    bool agent_enabled = true;
    uint16_t agent_serve_port = 27190;  // 1024..65535
    bool agent_confirm = true;
    bool agent_allow_shell = true;
    bool agent_audit = true;
    uint64_t agent_keepalive_secs = 60;  // 0..3600; 0 = no heartbeat

    bool clock_date = false;
    bool clock_weekday = false;
    bool clock_seconds = false;

    Entries compat;  // package -> display override "WxH@dpi"
    Entries keys;    // key chord -> phone key name; read, never written back

    static Config defaults() { return {}; }
    Config clone() const { return *this; }

    // Defaults overlaid with the settings file at `config_path()`, then the
    // VORN_DEBUG switch. Creates the file with DEFAULT_TEXT when it is missing.
    static Config load();
    // The same for one given file, without the environment switch.
    static Config load_from(const std::filesystem::path& path);

    // Overlays the lines of one settings text, in order.
    void apply(std::string_view text);
    // Sets one setting from texts; an unknown section or key, or a value the
    // key's rule rejects, changes nothing. Numbers are clamped by their rule.
    void set(std::string_view section, std::string_view key, std::string_view value);

    // The settings-file text of one key path; none for unknown paths and [keys].
    std::optional<std::string> value_of(std::string_view key_path) const;

    // The one-line summary printed by --print-config.
    std::string summary() const;

    friend bool operator==(const Config&, const Config&) = default;
};

// Written when the settings file is missing and printed by --print-config.
extern const std::string_view DEFAULT_TEXT;

// The key paths written back into the file, in writing order.
extern const std::array<std::string_view, 56> SAVED_KEYS;

// ANDROID_VORN_CONFIG, else $XDG_CONFIG_HOME/android-vorn/config.conf, else
// $HOME/.config/android-vorn/config.conf; none when no variable is usable.
std::optional<std::filesystem::path> config_path();

// The text with one setting written in: the key's first line in its section is
// replaced (keeping its comment), a missing key goes before the next section
// header, a missing section is appended. Every other line stays as it was.
std::string patch(std::string_view text, std::string_view key_path, std::string_view value);

// Writes the record into the settings file at the path, keeping the file's
// comments, unknown lines and order. Failures are ignored; a file that cannot
// be read as UTF-8 text is left alone.
void save_to(const std::filesystem::path& path, const Config& record);
// The same, saying why the file was not written (left as it was).
Result<void> save_record(const std::filesystem::path& path, const Config& record);

// Writes one key's value into the settings file at the path, changing only
// that key's line (or adding it); a symlinked file is written through to its
// target. A file that exists but cannot be read as UTF-8 text is left as it
// is and the write fails, saying why.
Result<void> save_key(const std::filesystem::path& path, std::string_view key_path, std::string_view value);

// The current snapshot. The first call loads the settings file. A reference
// stays valid for the life of the process, even after newer snapshots.
const Config& get();
// Makes the record current and writes it into the settings file.
void publish(const Config& record);
// Makes the record current without writing anything: the caller writes the
// file later, off the GUI thread.
void make_current(const Config& record);
// Sets one key path ("section.key") from a text and publishes, in every case.
void change(std::string_view key_path, std::string_view value);
// Publishes the flipped boolean; anything not exactly "true" becomes "true".
void toggle(std::string_view key_path);
// Steps a numeric key path by delta within min..max and publishes.
void nudge(std::string_view key_path, double delta, double min, double max);
// The stepped value as settings text ("26", "3.5"); a missing or unreadable
// current text starts from min.
std::string step_text(std::optional<std::string_view> current, double delta, double min, double max);
// Publishes the defaults.
void reset();

// Reads the settings file again and makes it current without writing it back,
// so a run (or a test) can start from the file as it now is.
const Config& reload();

}  // namespace config
