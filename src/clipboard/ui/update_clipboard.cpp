// Handlers for clipboard sync, its history, SMS codes and the notice centre.

#include <fmt/format.h>

#include "app/handlers.hpp"
#include "base/config.hpp"
#include "clipboard/clip.hpp"
#include "clipboard/clip_text.hpp"
#include "clipboard/sms.hpp"
#include "clipboard/ui/clip_tasks.hpp"

using clipboard_log::Source;
using clipsync::Direction;

namespace {

constexpr const char* NO_PHONE = "还没有连接的手机";

Source source_of_byte(uint8_t source) { return source == 1 ? Source::Phone : Source::Pc; }

}  // namespace

Task on(App& app, msg::ToggleNoticeCentre&) {
    app.power_menu_open = false;
    if (app.panel_tab) {
        app.panel_tab.reset();
        return {};
    }
    app.panel_tab = 0;
    app.panel_flag = false;
    app.notice_at = Clock::now() - Seconds(30);
    return app.refresh_panel();
}

Task on(App& app, msg::ReadSmsCode&) { return app.fetch_code(); }

Task on(App& app, msg::CodeReady& m) {
    app.notice = !m.failed.empty() ? m.failed
                 : m.code            ? fmt::format("验证码 {}（来自 {}）", m.code->first, m.code->second)
                                     : "最近 5 分钟没有带验证码的短信";
    app.tools_pair = std::move(m.code);
    return {};
}

Task on(App& app, msg::FillCode& m) {
    if (app.serial.empty()) return {};
    app.notice = fmt::format("已把 {} 打进当前窗口", m.text);
    return Task::perform(
        [serial = app.serial, code = m.text] {
            sms::fill(serial, code);
            return true;
        },
        [](bool) -> Message { return msg::Noop{}; });
}

Task on(App&, msg::CopyToPc& m) { return clipui::write_pc(m.text); }

Task on(App& app, msg::PollClipboards&) {
    app.notice = "正在读两侧剪贴板…";
    app.clip_polled_at = Clock::now();
    if (!app.serial.empty()) return clipui::poll_clipboards(app.serial, true);
    return clipui::read_pc([](clipui::Text text) -> Message { return msg::ClipPcRead{std::move(text)}; });
}

Task on(App& app, msg::ClipTick&) {
    if (!app.clip_sync || app.serial.empty()) return {};
    app.clip_polled_at = Clock::now();
    return clipui::poll_clipboards(app.serial, false);
}

Task on(App& app, msg::ClipChanged& m) {
    app.clip_read_pc = m.pc;
    app.clip_read_phone = m.phone;
    Task recorded;
    if (m.manual) {
        if (m.phone) recorded = app.record_clip(*m.phone, Source::Phone);
        app.notice = std::string(clipsync::manual_status(m.pc, m.phone));
    }
    if (!app.clip_sync) return recorded;
    clipsync::Memory memory{app.clip_last_pc, app.clip_last_phone};
    clipsync::Step step = memory.on_poll(m.pc, m.phone, clip::claim_injected, m.phone_as_is);
    app.clip_last_pc = std::move(memory.last_pc);
    app.clip_last_phone = std::move(memory.last_phone);
    return Task::batch({std::move(recorded), app.apply_clip_step(step)});
}

Task on(App& app, msg::ToggleClipSync&) {
    config::toggle("clip.sync");
    app.clip_sync = config::get().clip_sync;
    app.clip_last_pc.reset();
    app.clip_last_phone.reset();
    app.clip_flow_at.reset();
    app.notice = app.clip_sync ? "剪贴板自动互通已开启" : "剪贴板自动互通已关闭";
    if (!app.clip_sync) return {};
    app.clip_polled_at = Clock::now();
    return Task::message(msg::ClipTick{});
}

Task on(App&, msg::ReadPcClipboard&) {
    return clipui::read_pc([](clipui::Text text) -> Message { return msg::ClipPcRead{std::move(text)}; });
}

Task on(App& app, msg::ClipPcRead& m) {
    app.notice = clipsync::pc_read_status(m.text);
    app.clip_read_pc = std::move(m.text);
    return {};
}

Task on(App& app, msg::SendPcClipboard&) {
    if (app.serial.empty()) {
        app.notice = NO_PHONE;
        return {};
    }
    return clipui::read_pc([](clipui::Text text) -> Message {
        if (text && !cliptext::blank(*text)) return msg::WritePhoneClip{std::move(*text)};
        return msg::ClipPcRead{std::nullopt};
    });
}

Task on(App& app, msg::WritePhoneClip& m) {
    if (app.serial.empty()) return {};
    app.clip_read_pc = m.text;
    Task saved = app.record_clip(m.text, Source::Pc);
    app.start_clip_flow(Direction::ToPhone, m.text);
    app.notice = clipui::writing_notice(m.text);
    return Task::batch({std::move(saved), clipui::write_phone_clipboard(app.serial, m.text, Source::Pc)});
}

Task on(App& app, msg::PhoneClipWritten& m) {
    if (m.ok) {
        app.notice = "已写入手机剪贴板";
        return app.record_clip(m.text, source_of_byte(m.source));
    }
    if (app.clip_flow_at && app.clip_flow_at->direction == Direction::ToPhone) app.clip_flow_at->failed = true;
    app.notice = "写入手机剪贴板失败";
    return {};
}

Task on(App& app, msg::CopyPhoneClip&) {
    if (!app.clip_read_phone) {
        app.notice = "手机剪贴板是空的";
        return {};
    }
    const std::string text = *app.clip_read_phone;
    Task saved = app.record_clip(text, Source::Phone);
    app.clip_read_pc = text;
    app.start_clip_flow(Direction::ToPc, text);
    return Task::batch({std::move(saved), clipui::write_pc(text)});
}

Task on(App& app, msg::ClipLogCopy& m) {
    Task saved = app.record_clip(m.text, app.clip_source_of(m.text));
    app.clip_read_pc = m.text;
    app.start_clip_flow(Direction::ToPc, m.text);
    return Task::batch({std::move(saved), clipui::write_pc(m.text)});
}

Task on(App& app, msg::ClipLogToPhone& m) {
    if (app.serial.empty()) {
        app.notice = NO_PHONE;
        return {};
    }
    const Source source = app.clip_source_of(m.text);
    Task saved = app.record_clip(m.text, source);
    app.clip_read_phone = m.text;
    app.start_clip_flow(Direction::ToPhone, m.text);
    app.notice = clipui::writing_notice(m.text);
    return Task::batch({std::move(saved), clipui::write_phone_clipboard(app.serial, m.text, source)});
}

Task on(App& app, msg::ClipPin& m) {
    clipboard_log::toggle_pin(app.clip_log, m.text);
    return app.save_clip_log();
}

Task on(App& app, msg::ClipLogAction&) {
    clipboard_log::clear_unpinned(app.clip_log);
    app.clip_log_page = 0;
    app.notice = "已清空未固定的条目";
    return app.save_clip_log();
}
