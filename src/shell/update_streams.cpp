// Handlers for the phone's displays as pictures and for its own screen: the
// last frame of each source, the session display id, keep-awake, the
// standby page and the status-screen trial.

#include <fmt/format.h>

#include "app/handlers.hpp"
#include "link/adb.hpp"
#include "shell/jobs.hpp"
#include "streams/standby.hpp"

Task on(App& app, msg::FrameReady& m) {
    app.frames_counted_at = Clock::now();
    app.frames[m.source] = std::move(m.image);
    ++app.frame_count;
    return {};
}

Task on(App& app, msg::DisplayId& m) {
    if (m.id) app.display_id = m.id;
    return {};
}

Task on(App& app, msg::KeepScreenOn&) {
    app.keep_screen_on = !app.keep_screen_on;
    app.notice = app.keep_screen_on ? "已按住屏幕常亮（断开时还原）" : "已放开屏幕";
    if (app.serial.empty()) return {};
    return Task::perform(
        [serial = app.serial, on = app.keep_screen_on] {
            if (on) adb::hold_awake(serial);
            else adb::release_awake(serial);
            return 0;
        },
        [](int) { return Message(msg::Noop{}); });
}

Task on(App& app, msg::ToggleStandby&) {
    if (app.serial.empty()) {
        app.notice = "还没有连接手机";
        return {};
    }
    app.standby = !app.standby;
    if (!app.standby) {
        app.notice = "电脑模式画面已收起";
        standby::overlay_off();
        return jobs::standby_off_task(app.serial);
    }
    app.notice = "手机屏上已显示电脑模式画面";
    return jobs::standby_show_task(app.serial);
}

Task on(App& app, msg::StandbyOff&) {
    app.standby = false;
    app.notice = "已收起手机上的电脑模式画面";
    standby::overlay_off();
    return jobs::standby_off_task(app.serial);
}

Task on(App& app, msg::StandbyShown&) {
    app.standby_in_flight = false;
    return {};
}

Task on(App& app, msg::StartMirrorTest& m) {
    if (app.serial.empty()) return {};
    app.notice = fmt::format("副屏推送 {} 秒…", m.seconds);
    return Task::perform([serial = app.serial, seconds = m.seconds] { return jobs::mirror_test(serial, seconds); },
                         [](std::string text) {
                             if (text.empty()) text = "副屏连不上控制通道";
                             return Message(msg::MirrorDone{std::move(text)});
                         });
}

Task on(App& app, msg::MirrorDone& m) {
    app.notice = std::move(m.text);
    return {};
}
