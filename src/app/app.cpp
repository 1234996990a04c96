#include "app/app.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "app/lifecycle.hpp"
#include "app/task.hpp"
#include "base/config.hpp"
#include "base/helpers.hpp"
#include "base/storage.hpp"
#include "base/text.hpp"

std::string_view view_name(View v) {
    switch (v) {
        case View::Pairing: return "Pairing";
        case View::Desktop: return "Desktop";
        case View::Files: return "Files";
        case View::Settings: return "Settings";
        case View::Preview: return "Preview";
        case View::Confirm: return "Confirm";
    }
    return "Desktop";
}

bool confirmed(const Pending& pending, std::string_view first, std::string_view second, Instant now) {
    if (!pending) return false;
    const auto& [a, b, at] = *pending;
    if (a != first || b != second) return false;
    auto age = now > at ? now - at : Clock::duration::zero();
    return age < std::chrono::seconds(6);
}

namespace {

std::filesystem::path home_file(const char* name) {
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "") / ".android-vorn" / name;
}

// The small state files are read whole; anything larger than this is not ours.
constexpr uintmax_t SMALL_FILE_MAX = 4u << 20;

std::optional<std::string> read_small(const std::filesystem::path& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec || size > SMALL_FILE_MAX) return std::nullopt;
    return storage::read_at(path);
}

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

}  // namespace

std::filesystem::path usage_path() { return home_file("usage"); }
std::filesystem::path ui_state_path() { return home_file("ui-state"); }

std::map<std::string, uint32_t> parse_usage(std::string_view text) {
    std::map<std::string, uint32_t> counts;
    for (auto line : text::lines(text)) {
        size_t space = line.find(' ');
        if (space == std::string_view::npos) continue;
        std::string_view count = text::trim(line.substr(0, space));
        std::string_view component = text::trim(line.substr(space + 1));
        if (component.empty() || count.empty()) continue;
        if (count.front() == '+') count.remove_prefix(1);
        if (count.empty()) continue;
        uint64_t n = 0;
        bool ok = true;
        for (char c : count) {
            if (c < '0' || c > '9') {
                ok = false;
                break;
            }
            n = n * 10 + static_cast<uint64_t>(c - '0');
            if (n > UINT32_MAX) {
                ok = false;
                break;
            }
        }
        if (!ok) continue;
        counts[std::string(component)] = static_cast<uint32_t>(n);
    }
    return counts;
}

std::map<std::string, uint32_t> load_usage() {
    auto text = read_small(usage_path());
    return text ? parse_usage(*text) : std::map<std::string, uint32_t>{};
}

std::vector<std::string> transfer_history_of(std::string_view text) {
    auto lines = text::lines(text);
    std::vector<std::string> out;
    for (auto it = lines.rbegin(); it != lines.rend() && out.size() < 8; ++it) out.emplace_back(*it);
    return out;
}

std::vector<std::string> load_transfer_history() {
    auto text = read_small(transfers::transfer_log_path());
    return text ? transfer_history_of(*text) : std::vector<std::string>{};
}

uint32_t monitor_corner_of(std::string_view text) {
    for (auto line : text::lines(text)) {
        if (!line.starts_with("monitor_dock=")) continue;
        auto value = text::trim(line.substr(13));
        if (value == "top-left") return 0;
        if (value == "bottom-left") return 2;
        if (value == "bottom-right") return 3;
        return 1;
    }
    return 1;
}

uint32_t load_monitor_corner() {
    auto text = read_small(ui_state_path());
    return text ? monitor_corner_of(*text) : 1;
}

std::string now_string() {
    const auto& c = config::get();
    auto tm = local_tm(static_cast<int64_t>(stamp()));
    std::tm t{};
    if (tm) t = *tm;
    else {
        t.tm_year = 70;
        t.tm_mday = 1;
    }
    static constexpr const char* WEEKDAYS[] = {"周日", "周一", "周二", "周三", "周四", "周五", "周六"};
    std::string out;
    auto add = [&](const std::string& part) {
        if (!out.empty()) out += ' ';
        out += part;
    };
    if (c.clock_date) add(fmt::format("{:04}-{:02}-{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday));
    if (c.clock_weekday) add(WEEKDAYS[((t.tm_wday % 7) + 7) % 7]);
    add(c.clock_seconds ? fmt::format("{:02}:{:02}:{:02}", t.tm_hour, t.tm_min, t.tm_sec)
                        : fmt::format("{:02}:{:02}", t.tm_hour, t.tm_min));
    return out;
}

StartSwitches StartSwitches::from_environment() {
    return {env_text("VORN_VIEW"), env_text("VORN_MENU"), env_text("VORN_TAB"), env_text("VORN_GUIDE")};
}

App App::make_default(Instant now) { return make_default(StartSwitches::from_environment(), now); }

App App::make_default(const StartSwitches& sw, Instant now) {
    App app;
    const std::string view = sw.view.value_or("");
    const std::string menu = sw.menu.value_or("");
    const config::Config& c = config::get();

    if (view == "pairing") app.start_view = View::Pairing;
    else if (view == "files") app.start_view = View::Files;
    else if (view == "settings") app.start_view = View::Settings;
    else if (view == "preview") app.start_view = View::Preview;

    app.launch_counts = load_usage();

    if (view == "pairing") app.view = View::Pairing;
    else if (view == "files") app.view = View::Files;
    else if (view == "settings") app.view = View::Settings;
    if (view == "files") {
        WindowEntry files;
        files.component = "vorn.files";
        files.title = "文件";
        files.kind = WindowKind::FileManager;
        files.rect = {120, 96, 860, 540};
        app.windows.push_back(files);
    }

    app.clock_text = now_string();

    static const std::pair<const char*, uint8_t> TABS[] = {{"panel", 0}, {"health", 1}, {"perf", 2}, {"clip", 3}, {"tools", 4},
                                                           {"devices", 5}, {"peripherals", 5}, {"guard", 6}, {"tasks", 7}};
    for (auto [name, tab] : TABS)
        if (view == name) app.panel_tab = tab;
    app.power_menu_open = menu == "power";

    app.clip_log = clipboard_log::load();
    app.clip_sync = c.clip_sync;

    app.fleet_open = view == "fleet";
    if (view == "palette") app.palette = std::string();

    app.transfer_history = load_transfer_history();
    app.monitor_corner = load_monitor_corner();
    app.record_name = fmt::format("macro-{}", stamp());

    if (view == "monitor") app.monitor = Monitor{{}, now - Seconds(5)};
    if (!OPEN_AT_START.empty()) app.open_at_start = OPEN_AT_START;

    app.overview = view == "overview";
    app.launcher_open = menu == "launcher";
    static const std::pair<const char*, uint8_t> SETTINGS_TABS[] = {{"clock", 1}, {"desktop", 2}, {"phone", 3},
                                                                    {"input", 5}, {"sync", 6},    {"net", 7},
                                                                    {"agent", 8}, {"about", 9}};
    for (auto [name, tab] : SETTINGS_TABS)
        if (sw.tab && *sw.tab == name) app.settings_tab = tab;
    app.guide_open = sw.guide && *sw.guide == "1";

    app.standby = c.phone_standby;
    app.pc_volume = static_cast<uint8_t>(std::min<uint32_t>(c.audio_volume, 100));

    const char* home = std::getenv("HOME");
    app.watch_dir = fmt::format("{}/Videos/vorn-cam", home ? home : "");

    app.player_state = player::State::from_settings();
    if (c.player.x >= 0 && c.player.y >= 0)
        app.player_pos = std::pair{static_cast<float>(c.player.x), static_cast<float>(c.player.y)};

    app.ledger = guard::Ledger::load();
    if (auto journal = guard::load_journal()) app.guard_profile = journal->profile;
    app.registry = devices::Registry::load();

    app.notice_at = now;
    app.standby_shown_at = now;
    app.clip_polled_at = now;
    app.display_id_at = now - Seconds(30);
    app.perf_sampled_at = now - Seconds(9);
    app.ime_refreshed_at = now - Seconds(60);
    app.move_sent_at = now;
    app.frames_counted_at = now;
    app.service_restart_at = now - Seconds(60);
    app.fps_window_at = now;
    app.update_checked_at = now;
    app.cam_check_at = now;
    app.media_polled_at = now - Seconds(9);
    app.lyrics_polled_at = now - Seconds(9);
    app.scan_at = now - Seconds(9);
    app.hints_at = now - Seconds(60);
    app.apps_signature_at = now;
    app.pairing_at = now - Seconds(60);
    return app;
}
