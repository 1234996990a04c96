// Handlers for the settings sheet and the update flow. Every settings write,
// update check and download runs as a job; the GUI thread only changes the
// in-memory configuration and the record.

#include <exception>
#include <filesystem>

#include <fmt/format.h>

#include "app/handlers.hpp"
#include "base/palette.hpp"
#include "settings/settings_schema.hpp"
#include "settings/update.hpp"

namespace {

// The write of an edit as a job; its note comes back numbered so an older
// success never replaces a newer note.
Task save_job(App& app, SettingEffect effect, std::string key) {
    const uint64_t generation = ++app.settings_writes;
    return Task::perform([effect, key] { return save_effect(effect, key); },
                         [generation, note = effect.note](Result<void> saved) -> Message {
                             auto shown = saved_note(note, saved);
                             if (!shown) return msg::Noop{};
                             return msg::SettingSaved{generation, *shown, !saved};
                         });
}

// An edit made current: its effects now, the file in a job, and the
// computer-mode page when the edit asks for it.
Task apply_edit(App& app, const SettingEffect& effect, const std::string& key) {
    if (effect.save == SettingEffect::Save::Key) app.after_setting(key);
    else if (effect.palette) CURRENT_PALETTE.store(*effect.palette);
    Task task = save_job(app, effect, key);
    if (effect.standby) task.and_then(app.apply_standby_setting());
    return task;
}

const std::string NOT_DOWNLOADED = "还没有下载好：先点「立即更新」";

}  // namespace

Task on(App& app, msg::SettingToggle& m) { return apply_edit(app, edit_toggle(m.key), m.key); }

Task on(App& app, msg::SettingNudge& m) {
    SettingEffect effect = edit_nudge(m.key, m.step);
    // Not a number row: nothing changed, but the note still shows the state.
    if (effect.save == SettingEffect::Save::None) {
        app.after_setting(m.key);
        if (effect.note) app.update_note = *effect.note, app.settings_note_of = ++app.settings_writes;
        return {};
    }
    return apply_edit(app, effect, m.key);
}

Task on(App& app, msg::SettingChange& m) { return apply_edit(app, edit_change(m.key, m.value), m.key); }

Task on(App& app, msg::SettingsReset&) { return apply_edit(app, edit_reset(), ""); }

Task on(App& app, msg::SettingSaved& m) {
    if (!m.failed && m.generation < app.settings_note_of) return {};
    app.update_note = m.note;
    app.settings_note_of = std::max(app.settings_note_of, m.generation);
    return {};
}

Task on(App& app, msg::CheckUpdate&) {
    app.update_check_text.clear();
    return app.start_update_check("正在检查更新…");
}

Task on(App& app, msg::UpdateChecked& m) {
    if (!m.result) {
        app.update_check_text = m.result.error();
        return {};
    }
    app.update_check_text = fmt::format("更新检查：{}", *m.result);
    app.offer_known_update(version::state());
    return {};
}

Task on(App& app, msg::DownloadUpdate&) {
    if (!app.update_sheet || app.update_sheet->downloading) return {};
    UpdateSheet& sheet = *app.update_sheet;
    sheet.downloading = true;
    sheet.downloaded.reset();
    sheet.status = fmt::format("正在下载 {}…", sheet.release.version.text());
    return Task::perform(
        [release = sheet.release]() -> Result<std::string> {
            try {
                auto path = version::download(release);
                if (!path) return fail(path.error());
                return path->string();
            } catch (const std::exception& e) {
                return fail(fmt::format("下载线程出错：{}", e.what()));
            }
        },
        [](Result<std::string> result) { return Message(msg::UpdateDownloaded{std::move(result)}); });
}

namespace {

// "下载失败：" and the cause, said once: the downloader's own errors may
// already start with it.
std::string download_failure(const std::string& error) {
    static constexpr std::string_view PREFIX = "下载失败：";
    return error.starts_with(PREFIX) ? error : fmt::format("{}{}", PREFIX, error);
}

}  // namespace

Task on(App& app, msg::UpdateDownloaded& m) {
    if (app.update_sheet) {
        UpdateSheet& sheet = *app.update_sheet;
        sheet.downloading = false;
        if (m.result) {
            // What the installer will be asked to install, shown before it is.
            sheet.status = fmt::format("已校验：{} · sha256 {}", *m.result, version::digest_text(sheet.release));
            sheet.downloaded = *m.result;
        } else {
            sheet.status = download_failure(m.result.error());
        }
    }
    app.update_note = m.result ? version::install_hint(*m.result) : download_failure(m.result.error());
    app.settings_note_of = ++app.settings_writes;
    return {};
}

// Starting the installer or a file manager only spawns it (not waited for).
Task on(App& app, msg::InstallUpdate&) {
    if (!app.update_sheet) return {};
    UpdateSheet& sheet = *app.update_sheet;
    if (!sheet.downloaded) {
        sheet.status = NOT_DOWNLOADED;
        return {};
    }
    auto started = version::install(*sheet.downloaded, version::install_route());
    sheet.status = started ? *started : started.error();
    return {};
}

Task on(App& app, msg::RevealUpdate&) {
    if (!app.update_sheet) return {};
    UpdateSheet& sheet = *app.update_sheet;
    if (!sheet.downloaded) {
        sheet.status = NOT_DOWNLOADED;
        return {};
    }
    auto shown = version::reveal(*sheet.downloaded);
    sheet.status = shown ? *shown : shown.error();
    return {};
}

Task on(App& app, msg::DismissUpdate&) {
    if (app.update_sheet && !app.update_sheet->mandatory) app.update_sheet.reset();
    return {};
}
