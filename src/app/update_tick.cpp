// The 33 ms tick: all periodic housekeeping, at most one task per tick in a
// fixed order of precedence, every period a minimum spacing.

#include <algorithm>
#include <cmath>
#include <thread>

#include "app/handlers.hpp"
#include "app/lifecycle.hpp"
#include "app/link_tasks.hpp"
#include "base/config.hpp"
#include "base/helpers.hpp"
#include "clipboard/clipsync.hpp"
#include "link/adb.hpp"
#include "link/beacon.hpp"
#include "link/display_id.hpp"
#include "link/keeper.hpp"
#include "media/video.hpp"
#include "media/viewer.hpp"
#include "panel/applist.hpp"
#include "peripherals/mic.hpp"
#include "session/ime.hpp"
#include "settings/version.hpp"
#include "streams/standby.hpp"
#include "streams/stream.hpp"

using std::chrono::milliseconds;

namespace {

float fraction(float v) { return v - std::floor(v); }

// Once per process, the first time the pairing page shows: the known Wi-Fi
// phones get a waiting service so that they can knock.
void boot_known_for_knocks(const App& app) {
    if (app.view != View::Pairing) return;
    keeper::boot_known_for_knocks(app.registry.known);
}

// The knocks heard since the last tick: on the pairing page the first known
// knocking phone is attached; elsewhere they are dropped.
Task adopt_knock(App& app) {
    auto tapped = rpc::take_tapped();
    if (tapped.empty()) return {};
    std::vector<std::string> serials;
    for (const auto& k : app.registry.known) serials.push_back(k.serial);
    auto knock = rpc::adopt_knock(tapped, app.view == View::Pairing, serials);
    if (knock.note) app.pair_note = *knock.note;
    if (knock.attach) return Task::message(msg::AttachDevice{*knock.attach});
    return {};
}

uint64_t unix_seconds() {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return s.count() > 0 ? static_cast<uint64_t>(s.count()) : 0;
}

}  // namespace

// The level-meter rule lives with the microphone link; the tick uses it.
void step_mic_meter(float& level, float& peak, uint32_t sample_peak) { mic::meter_step(level, peak, sample_peak); }

Task on(App& app, msg::Tick&) {
    // A termination signal: the phone is given back before anything else.
    if (SHUTDOWN_REQUESTED.exchange(false)) {
        start_way_out(app.serial);
        return Task::exit();
    }
    const Instant now = Clock::now();
    // Typed text the phone could not take: the status line says so.
    if (auto note = ime::take_note()) app.status = *note;
    boot_known_for_knocks(app);
    Task knock = adopt_knock(app);
    app.player_state.sync_row(now);
    Task player = app.player_tick();
    Task tick = app.tick(now);
    return Task::batch({std::move(knock), std::move(tick), std::move(player)});
}

Task App::tick(Instant now) {
    // Header reveal over a window shown fullscreen.
    if (fullscreen_window) {
        const float band = header_revealed ? 44.0f : 4.0f;
        if (cursor.second <= band) {
            if (!header_hover_since) header_hover_since = now;
            else if (!header_revealed && now - *header_hover_since > milliseconds(2999)) header_revealed = true;
        } else {
            header_hover_since.reset();
            header_revealed = false;
        }
    } else {
        header_hover_since.reset();
        header_revealed = false;
    }

    if (!serial.empty() && now - ime_refreshed_at > Seconds(5)) {
        ime_refreshed_at = now;
        ime::refresh_async(serial);
    }

    if (video) video->poll();

    // A phone file waits for the phone and its service: opened before that it
    // could only fail ("no phone connected", "cannot reach the service").
    const bool phone_not_ready = serial.empty() || service_restarting;
    if (open_at_start && !(phone_not_ready && viewer::looks_like_phone_path(*open_at_start))) {
        std::string path = std::move(*open_at_start);
        open_at_start.reset();
        Message m = video::is_video(path) ? Message(msg::PlayVideo{path}) : Message(msg::OpenViewer{path});
        return update(m);
    }

    // Camera start time-out, a speaker bridge that ended, the microphone meter.
    peripherals_tick(now);

    // A phase moves only while what it animates is under way: the card pulses
    // while the camera starts or the phone plays, the clipboard figure while a
    // transfer shows. At rest the pictures stay still, so an idle page is
    // drawn once and not again every tick.
    if (cam_starting || (now_playing && now_playing->playing))
        card_phases = {fraction(card_phases.first + 0.045f), fraction(card_phases.second + 0.012f)};
    if (clip_flow_at && clipsync::flow_running(*clip_flow_at, now)) clip_phase = fraction(clip_phase + 0.018f);
    desktop_phase = fraction(desktop_phase + 0.02f);
    const bool radar_resting = !scan_results.empty() && !scan_in_flight && now - scan_at >= Seconds(5);
    if (view == View::Pairing && !radar_resting) pairing_phase = fraction(pairing_phase + 0.015f);

    if (now - update_checked_at >= Seconds(1)) {
        update_checked_at = now;
        offer_known_update(version::state());
    }

    if (Task check = camera_app_check(now); !check.empty()) return check;
    if (Task shown = peripherals_tab_shown(); !shown.empty()) return shown;

    // Stream watchdog: the first phone window that is shown waits for pictures,
    // counted from its opening (or its new display) or from the last picture,
    // whichever came later: a window just opened has not waited yet. One
    // waiting for a new display asks for it instead, below.
    auto shown = std::find_if(windows.begin(), windows.end(), [](const WindowEntry& w) {
        return w.kind == WindowKind::PhoneApp && !w.minimized && !w.lost;
    });
    if (shown != windows.end() && !service_restarting && !serial.empty() && !stream::recent_frame() &&
        now - frames_counted_at > Seconds(8) && now - service_restart_at > Seconds(20)) {
        service_restart_at = now;
        service_restarting = true;
        status = "正在重启手机端服务…";
        lose_screens(*this);
        return boot_task(serial);
    }

    if (now - fps_window_at >= Seconds(1)) {
        const double secs = std::max(std::chrono::duration<double>(now - fps_window_at).count(), 0.001);
        fps = static_cast<float>(frame_count / secs);
        fps_window_at = now;
        frame_count = 0;
    }

    if (auto text = now_string(); text != clock_text) clock_text = std::move(text);

    if (serial.empty()) {
        if (!service_restarting && !scan_in_flight && now - scan_at > Seconds(5)) {
            scan_in_flight = true;
            scan_at = now;
            return Task::perform(
                [] {
                    const uint64_t before = adb::stalls().count;
                    msg::Scanned scanned{devices::scan(), {}};
                    if (adb::stalls().count != before) scanned.adb_silent = adb::stalls().latest;
                    return scanned;
                },
                [](msg::Scanned scanned) { return Message(std::move(scanned)); });
        }
        if (!service_restarting && !pairing_started && now - pairing_at > Seconds(5)) {
            pairing_started = true;
            pairing_at = now;
            if (pairing_qr) return pairing_task(pairing_tickets);
            return Task::perform([] { return pair::ticket(); },
                                 [](pair::PairingTicket t) { return Message(msg::PairingReady{std::move(t)}); });
        }
        return {};
    }

    // A USB phone whose forwards cannot be made stays dark: the status line
    // says which port and why, once for each new cause.
    if (std::string trouble = adb::forward_trouble(serial).value_or(""); trouble != forward_trouble) {
        forward_trouble = std::move(trouble);
        if (!forward_trouble.empty()) status = forward_trouble;
    }

    // An adb that stops answering while the phone is in use is said in the
    // header, as the pairing page says it; the next answer clears it.
    if (auto silent = adb::not_answering(); silent != adb_silent) adb_silent = std::move(silent);

    // Phone status for the header, read by a job; the tick reads what it
    // found last.
    const uint64_t s = unix_seconds();
    const uint64_t last = LAST_STATUS_READ.load();
    if ((s > last ? s - last : 0) > 15) {
        LAST_STATUS_READ.store(s);
        return Task::perform(
            [serial = serial] {
                keeper::refresh_phone_status(serial);
                return 0;
            },
            [](int) { return Message(msg::Noop{}); });
    }
    const keeper::Status st = keeper::phone_status();
    // The reader has not answered yet: the badge keeps its "?".
    const std::string battery = st.battery.empty() ? "?" : st.battery;
    if (phone_status != battery) phone_status = battery;
    if (phone_status_detail != st.wifi) phone_status_detail = st.wifi;

    if (Task regain = regain_due(*this, now); !regain.empty()) return regain;
    if (now - display_id_at > Seconds(15)) {
        display_id_at = now;
        return Task::perform(
            [s = serial] { return scanner::parse_display_id(adb::adb(s, {"shell", "dumpsys display"})); },
            [](std::optional<int32_t> id) { return Message(msg::DisplayId{id}); });
    }
    // Connections to the stream kept failing: the session on the phone is gone.
    if (!service_restarting && stream::CONNECT_FAILS.load() >= 4) {
        stream::CONNECT_FAILS.store(0);
        service_restarting = true;
        status = "会话已退出，正在重新启动…";
        lose_screens(*this);
        return boot_task(serial);
    }
    if (panel_tab == 2 && now - perf_sampled_at > Seconds(2)) return Task::message(msg::PerfSample{});
    if (monitor && now - monitor->last_sample > Seconds(1)) return Task::message(msg::MonitorSample{});
    const uint64_t period = apps::check_period_secs(config::get().sync_apps_check_secs);
    if (now - apps_signature_at > Seconds(period)) {
        apps_signature_at = now;
        // The host lookup may set up port forwards: it belongs to the job too.
        return Task::perform(
            [s = serial]() -> std::optional<std::string> {
                const std::string host = adb::service_host(s);
                if (host.empty()) return std::nullopt;
                return apps::signature_job(host);
            },
            [](std::optional<std::string> sig) { return Message(msg::AppsSignature{std::move(sig)}); });
    }
    if (clip_sync && now - clip_polled_at > milliseconds(700)) return Task::message(msg::ClipTick{});
    if (standby::overlay_up() && !service_restarting && !standby_in_flight && now - standby_shown_at >= Seconds(1)) {
        standby_in_flight = true;
        standby_shown_at = now;
        return Task::perform([s = serial] { return standby::overlay(s); },
                             [](bool) { return Message(msg::StandbyShown{}); });
    }
    if (panel_tab && !panel_busy && now - notice_at > Seconds(2)) return refresh_panel();
    // A page shown before the phone was adopted lists it once the phone is there.
    const bool waited_for_phone = files_note == "还没有连接的手机" && !serial.empty();
    if (view == View::Files && files.empty() && !files_loading && (files_note.empty() || waited_for_phone))
        return files_go(files_path);
    return {};
}
