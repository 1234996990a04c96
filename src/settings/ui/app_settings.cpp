// Settings and updates applied to the running application: the effects of a
// changed setting, the update check started from the sheet, and the offer.

#include <exception>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/task.hpp"
#include "base/palette.hpp"
#include "settings/settings_schema.hpp"
#include "settings/update.hpp"

// The note is left to the write's result (SettingSaved): before the file
// is written, "已保存" would claim what has not happened yet.
void App::after_setting(const std::string& key) {
    const SettingEffect effect = ::after_setting(key);
    if (effect.palette) CURRENT_PALETTE.store(*effect.palette);
    if (effect.skin) player_state.skin = player::skin_from_key(*effect.skin);
    if (effect.docked) player_state.docked = *effect.docked;
}

void App::offer_known_update(const version::Manifest& record) {
    std::optional<version::Version> shown;
    if (update_sheet) shown = update_sheet->release.version;
    std::optional<version::Version> offered;
    if (offered_update && *offered_update) offered = version::Version::parse(**offered_update);
    const version::Release* candidate = version::offer_candidate(record, shown, offered);
    if (!candidate) return;
    offered_update = std::optional<std::string>(candidate->version.text());
    update_sheet = UpdateSheet{.release = *candidate, .mandatory = candidate->mandatory};
}

Task App::start_update_check(std::string note) {
    update_note = std::move(note);
    // A settings write that ends later must not cover the check's progress.
    settings_note_of = ++settings_writes;
    return Task::perform(
        []() -> Result<std::string> {
            try {
                return version::check_job();
            } catch (const std::exception& e) {
                return fail(fmt::format("检查更新失败：{}", e.what()));
            }
        },
        [](Result<std::string> result) { return Message(msg::UpdateChecked{std::move(result)}); });
}
