// The phone-link messages: pairing tickets and outcomes, adopting and
// leaving, boot results for a phone no longer current, scans and hints,
// attach and forget, the restart, and the launcher list of the adoption.

#include <gtest/gtest.h>


#include "app/handlers.hpp"
#include "link/adb.hpp"
#include "link/keeper.hpp"
#include "session/input.hpp"
#include "streams/stream.hpp"
#include "support/app_scope.hpp"
#include "support/element_tree.hpp"

using namespace std::chrono_literals;
using app_test::shape;
using app_test::Shape;

namespace {

Task send(App& app, Message m) { return app.update(m); }

pair::PairingTicket ticket(const std::string& name) {
    return {"WIFI:T:ADB;S:" + name + ";P:123456;;", name, "123456"};
}

apps::AppEntry entry(const std::string& component) {
    apps::AppEntry e;
    e.component = component;
    e.label = component;
    return e;
}

}  // namespace

TEST(PhoneLink, PairingTicketsKeepTheNewestTwo) {
    app_test::Scope scope;
    App app = scope.make(Clock::now());
    Task t;
    for (const char* name : {"studio-one", "studio-two", "studio-three"}) t = send(app, msg::PairingReady{ticket(name)});
    ASSERT_EQ(app.pairing_tickets.size(), 2u);
    EXPECT_EQ(app.pairing_tickets[0].name, "studio-three");
    EXPECT_EQ(app.pairing_tickets[1].name, "studio-two");
    EXPECT_EQ(app.pairing_qr->name, "studio-three");
    ASSERT_TRUE(app.pairing_qr_image);
    EXPECT_EQ(app.pairing_qr_image->width, 407);
    EXPECT_EQ(app.view, View::Pairing);
    EXPECT_EQ(shape(t), (Shape{0, 1, 0})) << "the pairing run";

    // With a start page asked for, that page shows and no run starts.
    App files = scope.make(Clock::now());
    files.start_view = View::Files;
    EXPECT_TRUE(send(files, msg::PairingReady{ticket("studio-x")}).empty());
    EXPECT_EQ(files.view, View::Files);

    // A ticket that arrives after a phone was adopted changes nothing.
    App adopted = scope.make(Clock::now(), "R58M");
    EXPECT_TRUE(send(adopted, msg::PairingReady{ticket("studio-late")}).empty());
    EXPECT_FALSE(adopted.pairing_qr);
    EXPECT_EQ(adopted.view, View::Desktop);
}

TEST(PhoneLink, PairingOutcomes) {
    app_test::Scope scope;
    struct Case {
        const char* name;
        pair::Outcome outcome;
        bool stale;
        bool adopts, keeps_ticket;
        std::string note;
    };
    const Case cases[] = {
        {"nothing scanned yet", {"", "", false}, false, false, true, ""},
        {"a failed run drops the QR", {"", "配对码被拒绝：bad", true}, false, false, false, "配对码被拒绝：bad"},
        {"connected and online", {"10.0.0.7:37000", "已连接 10.0.0.7:37000", false}, false, true, false, ""},
        {"from an earlier period", {"10.0.0.7:37000", "已连接 10.0.0.7:37000", false}, true, false, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        App app = scope.make(Clock::now());
        send(app, msg::PairingReady{ticket("studio-one")});
        app.pairing_started = true;
        const uint64_t epoch = PAIR_EPOCH.load();
        Task t = send(app, msg::PairingOutcome{c.outcome, c.stale ? epoch + 1 : epoch});
        EXPECT_EQ(app.serial.empty(), !c.adopts);
        EXPECT_EQ(app.pairing_qr.has_value(), c.keeps_ticket);
        EXPECT_EQ(app.pairing_qr_image.has_value(), c.keeps_ticket);
        EXPECT_EQ(app.pair_note, c.note);
        if (c.adopts) {
            EXPECT_EQ(app.serial, "10.0.0.7:37000");
            EXPECT_EQ(adb::current(), "10.0.0.7:37000");
            EXPECT_TRUE(app.service_restarting);
            EXPECT_EQ(app.status, "正在启动手机端服务…");
            EXPECT_EQ(app.view, View::Desktop);
            EXPECT_EQ(shape(t), (Shape{0, 1, 0})) << "the boot";
            EXPECT_TRUE(stream::PAUSED.load());
        } else {
            EXPECT_EQ(app.pairing_started, c.stale) << "a run that adopted nothing lets the tick start another";
        }
    }
    adb::set_current("");
}

TEST(PhoneLink, BootResultsForAnotherPhoneAreDropped) {
    app_test::Scope scope;
    const Instant t0 = Clock::now();
    App app = scope.make(t0, "R58M");
    app.service_restarting = true;
    app.status = "正在启动手机端服务…";
    EXPECT_TRUE(send(app, msg::DeviceAdopted{"OTHER1", "display 3 · 服务已启动"}).empty());
    EXPECT_TRUE(app.service_restarting);
    EXPECT_EQ(app.status, "正在启动手机端服务…");

    stream::PAUSED.store(true);
    Task t = send(app, msg::DeviceAdopted{"R58M", "display 3 · 服务已启动"});
    EXPECT_FALSE(app.service_restarting);
    EXPECT_EQ(app.status, "display 3 · 服务已启动");
    EXPECT_FALSE(stream::PAUSED.load());
    EXPECT_LT(app.display_id_at, Clock::now() - 59s) << "the display id is asked at the next tick";
    // The app list, the workspace restore, the companion app check and,
    // with the speaker off in the settings, the removal of its old device.
    EXPECT_EQ(shape(t), (Shape{1, 3, 0}));
    EXPECT_TRUE(app_test::holds_message<msg::RestoreWorkspace>(t));
    stream::PAUSED.store(true);
}

TEST(PhoneLink, LeavingAPhoneStartsANewPeriod) {
    app_test::Scope scope;
    struct Case {
        const char* name;
        Message message;
        bool retired;
    };
    const Case cases[] = {{"new pairing QR retires the phone", msg::NewPairingQr{}, true},
                          {"the power menu only leaves it", msg::PowerLeaveDevice{}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        App app = scope.make(Clock::now(), "10.0.0.7:5555");
        app.registry.touch_at("10.0.0.7:5555", "Pixel", "Google", {}, 100);
        app.apps = {entry("com.a/.Main")};
        app.windows = {WindowEntry{}};
        app.pairing_started = true;
        app.service_restarting = true;
        app.power_menu_open = true;
        input::set_target("10.0.0.7", 27184);
        const uint64_t epoch = PAIR_EPOCH.load();
        Message m = c.message;
        EXPECT_TRUE(app.update(m).empty());
        EXPECT_TRUE(app.serial.empty());
        EXPECT_EQ(PAIR_EPOCH.load(), epoch + 1);
        EXPECT_EQ(app.view, View::Pairing);
        EXPECT_EQ(app.status, "正在等待另一台设备…");
        EXPECT_TRUE(app.apps.empty());
        EXPECT_TRUE(app.windows.empty());
        EXPECT_FALSE(app.pairing_started);
        EXPECT_FALSE(app.service_restarting) << "a boot of the phone left is no restart in progress";
        EXPECT_EQ(app.power_menu_open, c.retired) << "only the power menu's leave closes the menu";
        EXPECT_FALSE(input::target());
        EXPECT_FALSE(stream::WANT_FRAMES.load());
        ASSERT_EQ(app.registry.known.size(), 1u);
        EXPECT_EQ(app.registry.known[0].retired, c.retired);

        // Attach results of the period before are dropped.
        EXPECT_TRUE(send(app, msg::AdoptDevice{"10.0.0.7:5555", epoch, true}).empty());
        EXPECT_TRUE(app.serial.empty());
    }
}

TEST(PhoneLink, AttachResults) {
    app_test::Scope scope;
    App app = scope.make(Clock::now());
    EXPECT_EQ(shape(send(app, msg::AttachDevice{"10.0.0.7:5555"})), (Shape{0, 1, 0}));
    EXPECT_TRUE(send(app, msg::AdoptDevice{"10.0.0.7:5555", PAIR_EPOCH.load(), false}).empty());
    EXPECT_TRUE(app.serial.empty()) << "a failed attach shows nothing";
    send(app, msg::AdoptDevice{"10.0.0.7:5555", PAIR_EPOCH.load(), true});
    EXPECT_EQ(app.serial, "10.0.0.7:5555");
    adb::set_current("");
}

TEST(PhoneLink, ScansKeepTheListAndAskForHintsTwiceAMinuteAtMost) {
    app_test::Scope scope;
    App app = scope.make(Clock::now());
    const std::vector<devices::Seen> lan = {{"10.0.0.9:40000", "", false, devices::Reach::Lan}};
    app.scan_in_flight = true;
    EXPECT_EQ(shape(send(app, msg::Scanned{lan})), (Shape{0, 1, 0}));
    EXPECT_FALSE(app.scan_in_flight);
    EXPECT_EQ(app.scan_results, lan);
    EXPECT_TRUE(send(app, msg::Scanned{{}}).empty()) << "the second within 20 s asks for no hints";
    EXPECT_TRUE(app.scan_results.empty());
}

TEST(PhoneLink, APhoneInReachIsTakenWithoutAClickUntilOneIsLeft) {
    app_test::Scope scope;
    const devices::Seen ready{"R58M", "Pixel", true, devices::Reach::Ready};
    const devices::Seen unauthorized{"R99X", "", true, devices::Reach::Unusable};
    struct Case {
        const char* name;
        std::vector<devices::Seen> seen;
        bool retired_before, left_before;
        std::optional<std::string> attach;
    };
    const Case cases[] = {
        {"the phone adb lists ready", {unauthorized, ready}, false, false, "R58M"},
        {"an unauthorized phone only", {unauthorized}, false, false, std::nullopt},
        {"a phone retired before", {ready}, true, false, std::nullopt},
        {"after a phone was left", {ready}, false, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PAIR_EPOCH.store(c.left_before ? 3 : 0);
        App app = scope.make(Clock::now());
        app.hints_at = Clock::now();
        if (c.retired_before) app.registry.known.push_back({"R58M", "Pixel", "Google", 1, true});
        Task t = send(app, msg::Scanned{c.seen});
        std::optional<std::string> attach;
        for (auto& item : t.items())
            if (auto* m = std::get_if<Message>(&item))
                if (auto* a = msg::get_if<msg::AttachDevice>(m)) attach = a->serial;
        EXPECT_EQ(attach, c.attach);
        if (attach) {
            EXPECT_FALSE(app_test::holds_message<msg::AttachDevice>(send(app, msg::Scanned{c.seen})))
                << "one attach in flight at a time";
            send(app, msg::AdoptDevice{*attach, PAIR_EPOCH.load(), false});
        }
    }
    PAIR_EPOCH.store(0);
}

TEST(PhoneLink, ForgetAndRestart) {
    app_test::Scope scope;
    App app = scope.make(Clock::now(), "R58M");
    app.registry.touch_at("R58M", "Pixel", "Google", {}, 100);
    app.registry.touch_at("10.0.0.8:5555", "Tab", "Sam", {}, 90);
    send(app, msg::ForgetDevice{"R58M"});
    EXPECT_EQ(app.registry.known.size(), 2u) << "the current phone cannot be forgotten";
    send(app, msg::ForgetDevice{"10.0.0.8:5555"});
    ASSERT_EQ(app.registry.known.size(), 1u);
    EXPECT_EQ(app.registry.known[0].serial, "R58M");

    Task t = send(app, msg::RestartPhoneService{});
    EXPECT_TRUE(app.service_restarting);
    EXPECT_EQ(app.status, "正在重启手机端服务…");
    EXPECT_EQ(shape(t), (Shape{0, 1, 0}));

    App none = scope.make(Clock::now());
    EXPECT_TRUE(send(none, msg::RestartPhoneService{}).empty());
    EXPECT_EQ(none.status, "还没有连接手机");
    EXPECT_FALSE(none.service_restarting);
}

// An adb that never answers: the pairing page names it instead of searching
// and making a QR code for ever (in the nearby list, in place of the code and
// on the line under it), and goes back to both once a scan gets its answers.
TEST(PhoneLink, AnAdbThatDoesNotAnswerIsNamedOnThePairingPage) {
    app_test::Scope scope;
    App app = scope.make(Clock::now());
    app.view = View::Pairing;
    send(app, msg::Scanned{{}, "adb 过了 15 秒还没有应答"});
    EXPECT_EQ(app.adb_silent, "adb 过了 15 秒还没有应答");
    const gui::Element page = app.pairing_view();
    EXPECT_EQ(elemtest::count_text(page, "adb 过了 15 秒还没有应答"), 2u);
    EXPECT_EQ(elemtest::count_text(page, "adb 没有应答，暂时不能扫码配对"), 1u);
    EXPECT_EQ(elemtest::count_text(page, "正在搜索…"), 0u);
    EXPECT_EQ(elemtest::count_text(page, "正在生成二维码…"), 0u);
    EXPECT_EQ(elemtest::count_text(page, "等待手机扫码…"), 0u);
    // What the last pairing run said still comes first.
    app.pair_note = "mDNS 不可用";
    EXPECT_EQ(elemtest::count_text(app.pairing_view(), "mDNS 不可用"), 1u);
    EXPECT_EQ(elemtest::count_text(app.pairing_view(), "adb 过了 15 秒还没有应答"), 1u);
    app.pair_note.clear();

    send(app, msg::Scanned{{}, ""});
    const gui::Element again = app.pairing_view();
    EXPECT_EQ(elemtest::count_text(again, "正在搜索…"), 1u);
    EXPECT_EQ(elemtest::count_text(again, "正在生成二维码…"), 1u);
    EXPECT_EQ(elemtest::count_text(again, "等待手机扫码…"), 1u);
    EXPECT_EQ(elemtest::count_text(again, "adb 没有应答，暂时不能扫码配对"), 0u);
}

// The phone-side service came back (killed, or the phone unplugged and
// plugged in again): every window that lost its display asks for a new one,
// also before the launcher's list is back; one that got it keeps it while its
// first pictures are on their way, and a late count of failed connections to
// the old display does not take it away again.
TEST(PhoneLink, WindowsGetTheirDisplaysBackAndKeepThem) {
    app_test::Scope scope;
    const Instant t0 = Clock::now();
    App app = scope.make(t0, "R58M");
    app.view = View::Desktop;
    app.apps.clear();  // the list is read again after the boot
    WindowEntry w;
    w.kind = WindowKind::PhoneApp;
    w.component = "com.example.notes/.Main";
    w.title = "便签";
    w.source = 1;
    w.rect = {10, 10, 400, 700};
    app.windows = {w};
    app.sync_want_frames();
    EXPECT_EQ(stream::active_source(), std::optional<uint32_t>(1));
    app.frames_counted_at = t0 - 60s;
    app.service_restart_at = t0 - 60s;

    // A new service: the window's display went with the old one.
    stream::CONNECT_FAILS.store(3);
    Task t = send(app, msg::DeviceAdopted{"R58M", "display 0 · 服务已启动"});
    EXPECT_EQ(stream::CONNECT_FAILS.load(), 0u);
    ASSERT_TRUE(app_test::holds_message<msg::RegainScreens>(t));
    t = send(app, msg::RegainScreens{true});
    ASSERT_TRUE(app.windows[0].lost);
    EXPECT_EQ(shape(t), (Shape{0, 1, 0})) << "a display asked for without the launcher's list";
    EXPECT_EQ(stream::active_source(), std::nullopt) << "a lost display is not streamed";
    const auto running = stream::running_sources();
    EXPECT_EQ(std::count(running.begin(), running.end(), 1u), 0) << "nor connected to";
    // Asked once at a time.
    EXPECT_TRUE(regain_due(app, Clock::now() + 60s).empty());

    // Meanwhile another window came on top of it.
    WindowEntry files;
    files.kind = WindowKind::FileManager;
    app.windows.insert(app.windows.begin(), files);
    apps::Screen screen{std::pair<uint32_t, uint32_t>{1080, 2340}, 2, 7};
    send(app, msg::ScreenRegained{0, w.component, msg::ScreenReady{compat::Orientation::Portrait, screen, 0}, true});
    ASSERT_FALSE(app.windows[1].lost);
    EXPECT_EQ(app.windows[1].source, 2u);
    EXPECT_EQ(app.windows[1].display, std::optional<int32_t>(7));
    EXPECT_EQ(stream::active_source(), std::optional<uint32_t>(2));

    // The next ticks wait for its first pictures instead of restarting the
    // service and losing the display once more.
    (void)app.tick(Clock::now());
    EXPECT_FALSE(app.service_restarting);
    EXPECT_FALSE(app.windows[1].lost);

    // No display this time: the window keeps waiting and asks again later.
    send(app, msg::RegainScreens{true});
    ASSERT_TRUE(app.windows[1].lost);
    send(app, msg::ScreenRegained{1, w.component, msg::ScreenReady{compat::Orientation::Portrait, std::nullopt, 0}, true});
    EXPECT_TRUE(app.windows[1].lost);
    EXPECT_TRUE(regain_due(app, Clock::now()).empty()) << "not at once";
    EXPECT_TRUE(app_test::holds_message<msg::RegainScreens>(regain_due(app, Clock::now() + REGAIN_EVERY + 1s)));
    app.service_restarting = true;
    EXPECT_TRUE(regain_due(app, Clock::now() + REGAIN_EVERY + 1s).empty()) << "a boot under way answers first";

    // The phone was unplugged: the restart found it missing at once, and the
    // next one follows soon, so a phone plugged back is found within seconds.
    send(app, msg::DeviceAdopted{"R58M", "手机不在线，等它回来再启动服务"});
    EXPECT_FALSE(app.service_restarting);
    EXPECT_TRUE(regain_due(app, Clock::now()).empty());
    t = regain_due(app, Clock::now() + PHONE_AWAY_EVERY);
    EXPECT_EQ(shape(t), (Shape{0, 1, 0})) << "a restart";
    EXPECT_TRUE(app.service_restarting);
    EXPECT_TRUE(app.windows[1].lost);

    app.windows.clear();
    app.sync_want_frames();
    EXPECT_TRUE(stream::running_sources().empty());
    stream::PAUSED.store(true);
}
