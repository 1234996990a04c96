// Handlers for the phone link: pairing, adopting and leaving a phone, the
// scans and hints, attach, forget and the service restart.
//
// Everything that runs adb happens on a job: the hints of an adopted phone,
// its USB test and Wi-Fi address, disconnecting the other network phones,
// the online check of a pairing result and the disconnect of a left phone.

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "app/handlers.hpp"
#include "app/lifecycle.hpp"
#include "app/link_tasks.hpp"
#include "base/config.hpp"
#include "base/text.hpp"
#include "link/adb.hpp"
#include "link/auth.hpp"
#include "link/keeper.hpp"
#include "panel/applist.hpp"
#include "peripherals/cam.hpp"
#include "session/ime.hpp"
#include "session/input.hpp"
#include "streams/stream.hpp"

namespace {

// What a boot job learned about the phone besides the boot's text. It is
// applied on the GUI thread when the result is for the current phone.
struct BootFacts {
    bool usb = false;
    std::string wifi_ip;
    std::optional<devices::Hints> hints;  // present for an adoption: the registry is touched
};

std::mutex FACTS_LOCK;
std::map<std::string, BootFacts>& facts() {
    static std::map<std::string, BootFacts> all;
    return all;
}

void keep_facts(const std::string& serial, BootFacts f) {
    std::lock_guard lock(FACTS_LOCK);
    facts()[serial] = std::move(f);
}

std::optional<BootFacts> take_facts(const std::string& serial) {
    std::lock_guard lock(FACTS_LOCK);
    auto it = facts().find(serial);
    if (it == facts().end()) return std::nullopt;
    BootFacts f = std::move(it->second);
    facts().erase(it);
    return f;
}

// What a restart says when the phone is not there to start the service on.
constexpr const char* PHONE_AWAY = "手机不在线，等它回来再启动服务";

// A boot job: optionally the adoption's adb work first, then the boot.
Task boot_job(const std::string& serial, bool adopting) {
    stream::PAUSED.store(true);
    return Task::perform(
        [serial, adopting] {
            BootFacts f;
            if (adopting) {
                f.hints = devices::Hints::for_serial(serial);
                auto ip = f.hints->wifi_ip.find(serial);
                if (ip != f.hints->wifi_ip.end()) f.wifi_ip = ip->second;
                adb::disconnect_others(serial);
            }
            // A restart for a phone adb does not list (unplugged, asleep) ends
            // at once instead of polling a log that cannot come; the link
            // tries again when the phone is back.
            if (!adopting && !adb::is_online(serial)) return std::string(PHONE_AWAY);
            adb::forget_forward_check();
            f.usb = adb::is_usb(serial);
            if (!f.usb && f.wifi_ip.empty()) f.wifi_ip = adb::wifi_ip(serial);
            keep_facts(serial, std::move(f));
            // A restart has windows waiting for their displays: the phone is
            // kept awake and shown its standby page beside their regain.
            std::string said = adopting ? adb::boot(serial) : adb::boot_for_windows(serial);
            // A service found running was started by an earlier desktop, whose
            // hold was given back at its end: this session holds the phone too.
            if (adb::boot_started(said) && !said.starts_with("display ") && config::get().phone_keep_awake)
                adb::hold_awake(serial);
            return said;
        },
        [serial](std::string text) { return Message(msg::DeviceAdopted{serial, std::move(text)}); });
}

// An attach job started without a click (a phone found at start) is in flight.
std::atomic<bool> AUTO_ATTACHING{false};

// The phone to attach on its own: before any phone was left in this process,
// the first known phone the scan shows reachable, else the first phone adb
// lists ready that is not a retired one.
std::optional<std::string> phone_to_attach(const App& app) {
    if (!app.serial.empty() || app.service_restarting || PAIR_EPOCH.load() != 0 || AUTO_ATTACHING.load())
        return std::nullopt;
    const devices::Hints hints = devices::cached_hints();
    auto known = devices::connectable(app.registry.known, app.scan_results, hints);
    for (const auto& [endpoint, record] : known) {
        for (const auto& row : app.scan_results)
            if (row.serial == endpoint && row.reach == devices::Reach::Ready) return endpoint;
    }
    for (const auto& row : app.scan_results) {
        if (row.reach != devices::Reach::Ready) continue;
        bool retired = false;
        for (const auto& k : app.registry.known)
            retired |= k.retired && devices::same_record(k.serial, row.serial, hints);
        if (!retired) return row.serial;
    }
    return std::nullopt;
}

}  // namespace

Task boot_task(const std::string& serial) { return boot_job(serial, false); }

Task pairing_task(std::vector<pair::PairingTicket> tickets) {
    const uint64_t epoch = PAIR_EPOCH.load();
    return Task::perform(
        [tickets = std::move(tickets)] {
            pair::Outcome o = pair::run(tickets);
            if (o.address.empty()) return o;
            const uint64_t stalls = adb::stalls().count;
            if (adb::is_online(o.address)) return o;
            // Connected, yet not a phone to adopt: never "connected" on the page.
            o.message = adb::stalls().count != stalls ? adb::stalls().latest
                                                       : fmt::format("{} 连上了但 adb 没有就绪", o.address);
            o.address.clear();
            o.failed = true;
            return o;
        },
        [epoch](pair::Outcome o) { return Message(msg::PairingOutcome{std::move(o), epoch}); });
}

Task App::adopt(const std::string& s) {
    trace_line(fmt::format("adopt {}", s));
    adb::set_current(s);
    keeper::LINK_DOWN.store(false);
    pairing_qr.reset();
    pairing_qr_image.reset();
    pair_note.clear();
    serial = s;
    device_facts.reset();
    panel_loaded_at.reset();
    service_restarting = true;
    view = start_view.value_or(View::Desktop);
    status = "正在启动手机端服务…";
    return boot_job(s, true);
}

void App::leave_device(bool retire) {
    if (retire) registry.retire(serial);
    const std::string old = std::move(serial);
    serial.clear();
    if (!old.empty()) std::thread([old] { adb::disconnect(old); }).detach();
    adb::set_current("");
    input::clear_target();
    auth::forget();
    PAIR_EPOCH.fetch_add(1);
    stream::reconnect();

    display_id.reset();
    apps.clear();
    windows.clear();
    frames.clear();
    focused.reset();
    drag.reset();
    touch.reset();
    title_press.reset();
    pairing_qr.reset();
    pairing_qr_image.reset();
    pairing_started = false;
    pair_note.clear();
    clip_read_phone.reset();
    clip_last_pc.reset();
    clip_last_phone.reset();
    clip_flow_at.reset();
    // A boot still running was for the phone just left; its result is dropped.
    service_restarting = false;

    status = "正在等待另一台设备…";
    view = View::Pairing;
    stream::WANT_FRAMES.store(false);
    stream::set_active_source(std::nullopt);
    stream::keep_sources({});
}

Task on(App& app, msg::NewPairingQr&) {
    app.leave_device(true);
    return {};
}

Task on(App& app, msg::PairingReady& m) {
    // A ticket made while no phone was current arrives after one was adopted.
    if (!app.serial.empty()) return {};
    app.pairing_tickets.insert(app.pairing_tickets.begin(), m.ticket);
    if (app.pairing_tickets.size() > 2) app.pairing_tickets.resize(2);
    app.pairing_qr = m.ticket;
    if (auto qr = pair::qr_pixels(m.ticket.payload, 420))
        app.pairing_qr_image = gui::ImageHandle::from_rgba(int(qr->side), int(qr->side), std::move(qr->rgba));
    if (app.start_view) {
        app.view = *app.start_view;
        return {};
    }
    app.view = View::Pairing;
    app.pairing_at = Clock::now();
    return pairing_task(app.pairing_tickets);
}

Task on(App& app, msg::PairingOutcome& m) {
    if (m.epoch != PAIR_EPOCH.load()) return {};
    // The job kept the address only when adb lists it online.
    if (!m.outcome.address.empty()) return app.adopt(m.outcome.address);
    app.pair_note = m.outcome.message;
    if (m.outcome.failed) {
        app.pairing_qr.reset();
        app.pairing_qr_image.reset();
    }
    app.pairing_started = false;
    return {};
}

Task on(App& app, msg::DeviceAdopted& m) {
    auto f = take_facts(m.serial);
    if (m.serial != app.serial) return {};
    app.service_restarting = false;
    const config::Config& c = config::get();
    if (f) {
        if (f->usb) input::clear_target();
        else if (!f->wifi_ip.empty()) input::set_target(f->wifi_ip, c.net_input_port);
        if (f->hints) {
            std::pair<std::string, std::string> product;
            if (auto it = f->hints->product.find(m.serial); it != f->hints->product.end()) product = it->second;
            app.registry.touch(m.serial, product.second, product.first, *f->hints);
        }
    }
    app.display_id_at = Clock::now() - Seconds(60);
    app.status = m.boot;
    app.phone_away = m.boot == PHONE_AWAY;
    app.regain_at = Clock::now();
    app.sync_want_frames();
    stream::PAUSED.store(false);
    // The speaker bridge is started (or its virtual sink removed).
    Task peripherals = app.adopt_peripherals();

    const std::string serial = app.serial;
    Task app_list = Task::perform([serial] { return apps::load_app_list(serial); },
                              [serial](std::vector<apps::AppEntry> list) {
                                  return Message(msg::AppsLoaded{serial, std::move(list)});
                              });
    const bool desktop_ime = c.input_ime == ime::Mode::Local;
    Task companion = Task::perform(
        [serial, desktop_ime] {
            const bool deployed = cam::deployed(serial);
            if (deployed && desktop_ime) ime::bridge_enable(serial);
            return deployed;
        },
        [](bool deployed) { return deployed ? Message(msg::CamReady{1}) : Message(msg::DeployCam{}); });
    // Windows whose displays went with the service get new ones. Connections
    // that failed before the service was back say nothing about it.
    if (adb::boot_started(m.boot)) stream::CONNECT_FAILS.store(0);
    Task regain;
    const bool fresh = m.boot.starts_with("display ");
    const bool waiting = std::any_of(app.windows.begin(), app.windows.end(), [&](const WindowEntry& w) {
        return w.kind == WindowKind::PhoneApp && (fresh ? w.source != 0 : w.lost);
    });
    if (adb::boot_started(m.boot) && waiting) regain = Task::message(msg::RegainScreens{fresh});
    return Task::batch({std::move(peripherals), std::move(app_list), Task::message(msg::RestoreWorkspace{}),
                        std::move(companion), std::move(regain)});
}

Task on(App& app, msg::Scanned& m) {
    app.scan_in_flight = false;
    app.scan_results = std::move(m.seen);
    app.adb_silent = std::move(m.adb_silent);
    Task out;
    const Instant now = Clock::now();
    if (now - app.hints_at > Seconds(20)) {
        app.hints_at = now;
        out = Task::perform([] { return devices::refresh_hints(); },
                            [](devices::Hints h) { return Message(msg::HintsReady{std::move(h)}); });
    }
    // A phone in reach while none was ever chosen: take it without a click.
    if (auto serial = phone_to_attach(app)) {
        AUTO_ATTACHING.store(true);
        out.and_then(Task::message(msg::AttachDevice{*serial}));
    }
    return out;
}

Task on(App& app, msg::HintsReady& m) {
    app.registry.reconcile(m.hints);
    return {};
}

Task on(App&, msg::AttachDevice& m) {
    const uint64_t epoch = PAIR_EPOCH.load();
    return Task::perform([serial = m.serial] { return devices::attach_blocking(serial); },
                         [serial = m.serial, epoch](bool attached) {
                             return Message(msg::AdoptDevice{serial, epoch, attached});
                         });
}

Task on(App& app, msg::AdoptDevice& m) {
    AUTO_ATTACHING.store(false);
    if (m.epoch != PAIR_EPOCH.load() || !m.attached) return {};
    return app.adopt(m.serial);
}

Task on(App& app, msg::ForgetDevice& m) {
    if (m.serial == app.serial) return {};
    app.registry.forget(m.serial);
    return {};
}

Task on(App& app, msg::RestartPhoneService&) {
    if (app.serial.empty()) {
        app.status = "还没有连接手机";
        return {};
    }
    app.service_restarting = true;
    app.status = "正在重启手机端服务…";
    app.service_restart_at = Clock::now();
    return boot_task(app.serial);
}
