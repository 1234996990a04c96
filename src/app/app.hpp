#pragma once
// The one state record of the desktop program. Only `App::update` (and what
// it calls) changes it, always on the GUI thread; views read it and change
// nothing; jobs get copies of the fields they need, never the record.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "app/records.hpp"
#include "clipboard/clipboard_log.hpp"
#include "clipboard/clipsync.hpp"
#include "clipboard/notify.hpp"
#include "files/files.hpp"
#include "files/transfers.hpp"
#include "gui/element.hpp"
#include "link/devices.hpp"
#include "link/pair.hpp"
#include "media/media.hpp"
#include "panel/applist.hpp"
#include "panel/apps_admin.hpp"
#include "panel/gfxinfo.hpp"
#include "panel/guard.hpp"
#include "panel/health.hpp"
#include "session/apps.hpp"
#include "session/ime.hpp"

#include "app/message.hpp"

class Task;

enum class View : uint8_t { Pairing, Desktop, Files, Settings, Preview, Confirm };
std::string_view view_name(View v);

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::seconds;

// The two-click confirmation: a second click with the same two keys within
// 6 s of the first (a first click from the future counts as 0 s).
using Pending = std::optional<std::tuple<std::string, std::string, Instant>>;
bool confirmed(const Pending& pending, std::string_view first, std::string_view second, Instant now);

// Where the files the application reads at start live (all under HOME).
std::filesystem::path usage_path();
std::filesystem::path ui_state_path();

// The launch counts of the usage file: "count component" per line; a later
// line for the same component wins; bad lines are skipped.
std::map<std::string, uint32_t> parse_usage(std::string_view text);
std::map<std::string, uint32_t> load_usage();
// The newest 8 lines of the transfer log, newest first.
std::vector<std::string> transfer_history_of(std::string_view text);
std::vector<std::string> load_transfer_history();
// The monitor corner the UI state file names: the first "monitor_dock=" line.
uint32_t monitor_corner_of(std::string_view text);
uint32_t load_monitor_corner();

// The header clock text, as the clock settings ask.
std::string now_string();

// What the environment asks of the first screen.
struct StartSwitches {
    std::optional<std::string> view, menu, tab, guide;
    static StartSwitches from_environment();
};

struct App {
    std::optional<View> start_view;
    View view = View::Desktop;
    std::string serial;
    std::optional<int32_t> display_id;
    std::optional<size_t> focused;
    std::vector<apps::AppEntry> apps;
    std::map<std::string, uint32_t> launch_counts;
    std::vector<WindowEntry> windows;
    std::map<uint32_t, gui::ImageHandle> frames;
    std::map<std::string, compat::Orientation> orientations;
    std::string clock_text;
    std::string status = "正在连接手机…";
    // Why the phone's USB forwards cannot be made, while they cannot: the
    // status line tells it once, the empty desktop keeps showing it.
    std::string forward_trouble;
    std::string phone_status = "?";
    std::string phone_status_detail;
    std::string pair_note;
    std::optional<pair::PairingTicket> pairing_qr;
    std::optional<gui::ImageHandle> pairing_qr_image;
    std::vector<devices::Seen> scan_results;
    std::optional<uint8_t> panel_tab;
    bool panel_flag = false;
    bool power_menu_open = false;
    std::vector<pair::PairingTicket> pairing_tickets;
    std::vector<notify::Notice> notices;
    // The digest of the dump `notices` was parsed from (0: none), and the
    // polls since start whose dump made that same list again.
    uint64_t notices_digest = 0;
    uint64_t notice_polls_kept = 0;
    std::optional<health::Health> health;
    std::optional<health::Device> device_facts;
    std::optional<Instant> panel_loaded_at;
    std::vector<float> cpu_temps;
    std::optional<std::pair<std::string, std::string>> tools_pair;
    std::string notice;
    Instant notice_at{};
    bool panel_busy = false;
    std::optional<std::string> clip_read_phone;
    std::optional<std::string> clip_read_pc;
    std::vector<clipboard_log::Entry> clip_log;
    bool clip_sync = false;
    std::optional<std::string> clip_last_pc;
    std::optional<std::string> clip_last_phone;
    size_t clip_log_page = 0;
    std::optional<clipsync::Flow> clip_flow_at;
    Instant standby_shown_at{};
    bool standby_in_flight = false;
    Instant clip_polled_at{};
    std::vector<apps_admin::Installed> installed;
    std::optional<size_t> admin_selected;
    Pending admin_confirm;
    std::string admin_note;
    std::string files_path = "/sdcard";
    std::vector<files::Entry> files;
    bool files_sort_desc = false;
    uint8_t files_sort_key = 0;
    bool service_restarting = false;
    bool pairing_started = false;
    std::string files_note;
    std::optional<std::pair<uint64_t, uint64_t>> files_storage;
    bool files_loading = false;
    std::set<size_t> files_selected;
    std::optional<size_t> files_hover;
    std::optional<size_t> selection_anchor;
    std::optional<std::pair<size_t, Instant>> last_file_click;
    std::optional<std::pair<size_t, Instant>> last_icon_press;
    bool files_grid = false;
    std::vector<std::string> files_clipboard;
    std::string files_clip_mode = "copy";
    std::optional<std::string> files_batch;
    std::optional<std::pair<std::string, std::string>> files_rename;
    std::vector<transfers::Transfer> transfers;
    std::map<std::string, gui::ImageHandle> thumbs;
    std::set<size_t> transfers_running;
    std::vector<std::string> transfer_history;
    std::optional<std::vector<macro_tool::Step>> recording;
    std::string record_name;
    std::vector<macro_tool::Step> recorded;
    fleet::Fleet fleet;
    std::set<std::string> fleet_selected;
    std::string fleet_apk;
    bool fleet_open = false;
    std::optional<std::string> palette;
    size_t palette_selected = 0;
    Instant display_id_at{};
    std::optional<gfxinfo::FrameStats> perf_stats;
    std::vector<float> perf_samples;
    std::string perf_package;
    Instant perf_sampled_at{};
    std::optional<Monitor> monitor;
    uint32_t monitor_corner = 1;
    std::optional<std::pair<float, float>> monitor_drag;
    std::pair<float, float> viewport{1280, 800};
    std::optional<std::pair<RectF, size_t>> fullscreen_window;
    std::optional<Instant> header_hover_since;
    bool header_revealed = false;
    std::optional<uint32_t> main_window;
    std::string update_check_text;
    bool fullscreen = false;
    bool maximized = false;
    bool maximize_queried = false;
    bool fullscreen_from_maximized = false;
    // A maximized main window must not enter app fullscreen again until it
    // has been seen unmaximized.
    bool maximize_suppressed = false;
    std::map<std::string, std::string> app_versions;
    std::optional<std::pair<std::string, std::string>> files_trashed;
    std::optional<Preview> preview;
    std::optional<viewer::Viewer> viewer;
    uint64_t viewer_generation = 0;
    std::string viewer_note;
    std::optional<std::string> open_at_start;
    std::vector<std::string> viewer_sequence;
    std::shared_ptr<video::Player> video;
    uint64_t video_generation = 0;
    std::string video_note;
    std::optional<std::string> video_title;
    std::string video_error;
    std::pair<float, float> cursor{0, 0};
    std::optional<AppMenu> app_menu;
    ime::Composition composition;
    Instant ime_refreshed_at{};
    // Window index, start point in phone pixels, press instant.
    std::optional<std::tuple<size_t, int32_t, int32_t, Instant>> touch;
    Instant move_sent_at{};
    std::optional<std::pair<int32_t, int32_t>> touch_point;
    // Window index, pointer position, window origin.
    std::optional<std::tuple<size_t, std::pair<float, float>, std::pair<float, float>>> drag;
    std::optional<std::tuple<Instant, float, float>> title_press;
    Instant frames_counted_at{};
    Instant service_restart_at{};
    // Windows asking the phone for their displays again: when they last did,
    // and how many of those requests have not come back.
    Instant regain_at{};
    size_t regains_in_flight = 0;
    // The last restart found the phone missing from adb's list.
    bool phone_away = false;
    Instant fps_window_at{};
    uint32_t frame_count = 0;
    bool overview = false;
    bool launcher_open = false;
    std::string launcher_query;
    uint8_t settings_tab = 0;
    std::string update_note;
    bool changelog_open = false;
    bool guide_open = false;
    std::optional<UpdateSheet> update_sheet;
    // Unset, none, or the version text last offered.
    std::optional<std::optional<std::string>> offered_update;
    Instant update_checked_at{};
    float clip_phase = 0;
    float pairing_phase = 0;
    float fps = 0;
    float desktop_phase = 0;
    std::optional<std::string> search;
    size_t search_selected = 0;
    bool keep_screen_on = false;
    bool standby = false;
    uint8_t pc_volume = 100;
    std::string watch_dir;
    Instant cam_check_at{};
    std::optional<Instant> cam_starting_since;
    bool speaker_on = false;
    bool camera_on = false;
    bool mic_on = false;
    bool watch_on = false;
    bool ctrl_held = false;
    bool shift_held = false;
    bool cam_starting = false;
    bool mic_device_present = false;
    uint8_t phone_volume = 0;
    uint8_t phone_volume_max = 15;
    float mic_level = 0;
    float mic_peak = 0;
    std::pair<float, float> card_phases{0, 0};
    std::vector<tasks::Task> tasks;
    std::string tasks_note;
    std::optional<Instant> tasks_loaded_at;
    std::optional<media::NowPlaying> now_playing;
    std::optional<Instant> media_loaded_at;
    // The phone the peripherals tab's opening jobs ran for while the tab has
    // stayed on screen; none while it is not shown.
    std::optional<std::string> peripherals_shown_for;
    player::State player_state;
    Instant media_polled_at{};
    std::optional<std::pair<float, float>> player_pos;
    std::pair<float, float> window_size{1280, 800};
    Instant lyrics_polled_at{};
    std::optional<std::pair<float, float>> player_drag;
    std::optional<std::string> media_link;
    std::string now_playing_text;
    guard::Ledger ledger;
    guard::Usage usage;
    std::string usage_unread;  // why the last sample could not read the screen time
    std::optional<std::string> guard_profile;
    std::string guard_note;
    std::string scan_note;
    std::optional<Instant> guard_sampled_at;
    std::optional<std::string> scan_result;
    std::string doc_note;
    devices::Registry registry;
    bool workspace_restored = false;
    bool player_moved = false;
    bool scan_in_flight = false;
    // Why the last phone scan found nothing when adb itself did not answer
    // in time ("adb 过了 N 秒还没有应答"); empty otherwise.
    std::string adb_silent;
    uint8_t cam_app_state = 2;
    Instant scan_at{};
    Instant hints_at{};
    std::optional<std::string> apps_signature;
    Instant apps_signature_at{};

    // ---- media: pictures decoded off the GUI thread, ready to draw ----
    // The album art of the player card, and the digest last asked for (a
    // digest is fetched once, also when the fetch failed).
    std::optional<gui::ImageHandle> player_art;
    std::string player_cover_asked;
    // The viewer's cached pages by page id.
    std::map<uint64_t, gui::ImageHandle> viewer_images;

    // ---- kept by the application core beyond the fields above ----
    // Start of the last pairing run: a run that ends at once (no mDNS) is
    // not restarted before the scan period has passed.
    Instant pairing_at{};

    // ---- settings and updates (settings/ui) ----
    // Settings writes run as jobs and may end out of order: the newest write
    // started, and the one whose note the sheet shows.
    uint64_t settings_writes = 0;
    uint64_t settings_note_of = 0;

    // Builds the record as the program starts: the environment switches,
    // the files of earlier runs, the time stamps of the periodic work. The
    // once-per-process link threads are started by the runtime, not here.
    static App make_default(Instant now = Clock::now());
    static App make_default(const StartSwitches& switches, Instant now);

    // The one dispatcher: runs the message's handler and returns its task.
    Task update(Message& message);

    // ---- the application core (app/) ----
    // Housekeeping of the 33 ms tick at `now`: at most one task.
    Task tick(Instant now);
    // Makes the serial the current phone; the task boots its service.
    Task adopt(const std::string& serial);
    // Forgets the current phone: serial, session state and the pages that
    // need it; `retire` also retires it in the registry.
    void leave_device(bool retire = false);

    // ---- desktop windows and overlays (shell/) ----
    void apply_orientation(size_t window, compat::Orientation orientation, std::optional<apps::Screen> screen);
    // A point of the window body in the phone display's pixels; none outside the picture.
    static std::optional<std::pair<int32_t, int32_t>> body_point(const std::vector<WindowEntry>& windows, size_t window,
                                                                 std::pair<float, float> point);
    std::optional<WindowEntry> close_window(size_t window);
    Task enter_app_fullscreen(bool from_maximize);
    Task exit_app_fullscreen();
    Task exit_fullscreen();
    void focus_files_window();
    Task maximize_seen(bool maximized);
    // The main window was asked for fullscreen: only now is it said to be.
    Task fullscreen_seen(bool filled);
    Task open_window(size_t index, compat::Orientation orientation, std::optional<apps::Screen> screen);
    std::vector<PaletteItem> palette_results() const;
    bool pointer_over_files() const;
    void raise_window(size_t window);
    void remember_launch(const std::string& component);
    Task run_palette_action(const std::string& action);
    void save_workspace() const;
    std::vector<size_t> search_hits() const;
    void send_key_anywhere(int32_t code);
    void sync_want_frames();
    Task toggle_fullscreen(size_t window);
    void toggle_maximize(size_t window);
    std::optional<std::pair<size_t, WindowZone>> window_at(float x, float y) const;
    static std::optional<int32_t> window_display_for(const std::vector<WindowEntry>& windows, std::string_view package);
    Task apply_standby_setting();

    // ---- views of the desktop shell (shell/): each reads the record only ----
    gui::Element desktop_view() const;
    gui::Element header_bar() const;
    gui::Element window_layer(size_t window) const;
    gui::Element immersive_layer() const;
    gui::Element window_body(size_t window) const;
    gui::Element dock_layer() const;
    gui::Element launcher_layer() const;
    gui::Element search_layer() const;
    gui::Element palette_overlay() const;
    gui::Element power_menu_layer() const;
    gui::Element app_menu_card() const;
    gui::Element fleet_panel() const;
    gui::Element pairing_view() const;
    // The launcher's indexes in desktop order; the desktop shows the first ten.
    std::vector<size_t> desktop_app_indexes() const;

    // ---- desktop shell: state of the pointer beyond the fields above ----
    // Where the hardware-monitor window was dragged to once it left its corner.
    std::optional<std::pair<float, float>> monitor_free;

    // ---- feature pages (each feature's ui/) ----
    Task files_go(std::string path);
    // Lists the shown folder again without touching the note.
    Task files_refresh();
    Task request_files_thumbs();
    Task refresh_panel();
    RectF monitor_rect() const;
    Task player_tick();
    RectF player_rect() const;
    Task adopt_detail(media::Detail detail);
    Task take_shot(uint8_t kind);
    void close_viewer();
    void fit_viewer_to_video(float aspect);
    void open_viewer_window(const std::string& path);
    Task step_viewer_image(bool forward);
    void stop_video();
    void after_setting(const std::string& key);
    void offer_known_update(const version::Manifest& record);
    Task start_update_check(std::string note);

    // ---- clipboard and messages (clipboard/ui/) ----
    // The history takes the text at its front; the task saves the file.
    Task record_clip(const std::string& text, clipboard_log::Source source);
    Task save_clip_log() const;
    clipboard_log::Source clip_source_of(std::string_view text) const;
    void start_clip_flow(clipsync::Direction direction, const std::string& text);
    Task apply_clip_step(const clipsync::Step& step);
    Task fetch_code();

    // ---- phone panel and hardware monitor (panel/ui/) ----
    // Ends a drag of the monitor window (`monitor_drag`): snaps it to a corner,
    // or leaves it free in the middle, and saves the corner in a job.
    Task monitor_drop();
    // ---- peripherals (peripherals/ui/) ----
    // The tick's duties for the bridges that give no task: the camera start
    // time-out, a speaker bridge that ended by itself, the microphone meter.
    void peripherals_tick(Instant now);
    // The tick's companion-app check: a job while the app's state is unknown,
    // at least 2 s apart; an empty task otherwise.
    Task camera_app_check(Instant now);
    // What a phone that became current needs of the speaker bridge.
    Task adopt_peripherals();
    // The jobs the peripherals tab starts when it is opened.
    Task peripherals_tab_opened();
    // The tick's duty for the tab on screen, however it was opened (a click,
    // VORN_VIEW at start, a phone that arrived while it showed): the opening
    // jobs and the now-playing sample, once per phone while it stays shown.
    Task peripherals_tab_shown();
};
