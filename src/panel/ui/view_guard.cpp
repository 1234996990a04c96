// The guard tab: the permission-use ledger, today's screen time, the three
// setting profiles with undo, and the evidence export.

#include <fmt/format.h>

#include "base/palette.hpp"
#include "panel/charts.hpp"
#include "panel/guard.hpp"
#include "panel/panel_text.hpp"
#include "panel/ui/chart_view.hpp"
#include "panel/ui/panel_pages.hpp"
#include "panel/ui/panel_widgets.hpp"

namespace {

const ThemePalette& P() { return current_palette(); }

std::string version_of(const App& app, const std::string& package) {
    auto it = app.app_versions.find(package);
    return it == app.app_versions.end() || it->second.empty() ? "—" : it->second;
}

gui::Element ledger_card(const App& app) {
    const auto& p = P();
    std::optional<uint64_t> age;
    if (app.guard_sampled_at) {
        auto elapsed = Clock::now() - *app.guard_sampled_at;
        age = static_cast<uint64_t>(std::max<int64_t>(std::chrono::duration_cast<Seconds>(elapsed).count(), 0));
    }
    gui::Children items{card_header(app, "权限账本", panel_text::ledger_subtitle(age, app.ledger.entries.size()),
                                    !app.ledger.entries.empty(), "采样", Message(msg::GuardSample{}))};
    for (const auto& entry : app.ledger.recent(10)) {
        gui::Element who = gui::column({label(app_label(app.apps, entry.package), 13, p.text),
                                        label(version_of(app, entry.package), 11, p.muted)});
        who.spacing(1).width(gui::fill(4));
        gui::Element what = gui::column({label(entry.op, 12, {0.98f, 0.76f, 0.28f, 1}),
                                         label(panel_text::ledger_row_detail(entry), 11, p.muted)});
        what.spacing(1).width(gui::fill(3));
        gui::Element row = gui::row({app_icon(app.apps, entry.package, 22), who, what});
        row.spacing(8).align_y(gui::Align::Center).width(gui::fill());
        items.push_back(row);
    }
    if (app.ledger.entries.empty())
        items.push_back(label("采样后这里会出现「谁在什么时候用了相机 / 麦克风 / 定位 / 剪贴板」", 12, p.muted));
    gui::Element column = gui::column(std::move(items));
    column.spacing(10).width(gui::fill());
    return device_card(column, false);
}

gui::Element usage_card(const App& app) {
    const auto& p = P();
    gui::Children items{card_header(app, "屏幕时间", panel_text::usage_subtitle(app.usage, app.usage_unread), false, "刷新",
                                    Message(msg::GuardSample{}))};
    const auto& apps = app.usage.apps;
    const uint64_t longest = apps.empty() ? 1 : apps.front().second;
    for (size_t i = 0; i < std::min(apps.size(), panel_text::USAGE_ROWS); ++i) {
        const auto& [package, seconds] = apps[i];
        gui::Element who = gui::column({label(app_label(app.apps, package), 12, p.text), label(version_of(app, package), 11, p.muted)});
        who.spacing(1).width(86);
        gui::Element bar = chart(charts::Meter{p.accent, panel_text::usage_percent(seconds, longest)});
        bar.width(gui::fill()).height(5);
        gui::Element row = gui::row({app_icon(app.apps, package, 18), who, bar,
                                     label(panel_text::duration_text(seconds), 12, p.muted)});
        row.spacing(8).align_y(gui::Align::Center).width(gui::fill());
        items.push_back(row);
    }
    if (apps.empty()) items.push_back(label("点「刷新」从 dumpsys usagestats 里算出今天的应用时长", 12, p.muted));
    gui::Element column = gui::column(std::move(items));
    column.spacing(8).width(gui::fill());
    return device_card(column, false);
}

gui::Element profile_card(const App& app) {
    const auto& p = P();
    const bool current = app.guard_profile.has_value();
    gui::Children items{card_header(app, "管控档", panel_text::profile_subtitle(app.guard_profile), current, "还原",
                                    Message(msg::GuardRestore{}))};
    for (const auto& profile : guard::profiles()) {
        gui::Element text = gui::column({label(profile.title, 14, p.text), label(profile.summary, 11, p.muted)});
        text.spacing(1).width(gui::fill());
        const bool used = app.guard_profile == profile.key;
        gui::Element row = gui::row({text, panel_pill(used ? "已用" : "应用", used, Message(msg::GuardApply{profile.key}))});
        row.spacing(8).align_y(gui::Align::Center).width(gui::fill());
        items.push_back(row);
    }
    gui::Element column = gui::column(std::move(items));
    column.spacing(10).width(gui::fill());
    return device_card(column, current);
}

gui::Element export_card() {
    const auto& p = P();
    gui::Element text = gui::column({label("证据", 15, p.text), label("账本导出成 CSV，交给需要看的人", 12, p.muted)});
    text.spacing(1);
    gui::Element row = gui::row({text, gui::space(gui::fill(), gui::shrink()), panel_pill("导出", false, Message(msg::GuardExport{}))});
    row.spacing(8).align_y(gui::Align::Center).width(gui::fill());
    gui::Element column = gui::column({row});
    column.spacing(8).width(gui::fill());
    return device_card(column, false);
}

}  // namespace

gui::Element guard_page(const App& app) {
    gui::Children items{ledger_card(app), usage_card(app), profile_card(app), export_card()};
    if (!app.guard_note.empty()) items.push_back(label(app.guard_note, 12, P().muted));
    gui::Element column = gui::column(std::move(items));
    column.spacing(12).width(gui::fill());
    gui::Element padded = gui::container(column);
    padded.padding(4).width(gui::fill());
    return panel_scroll("panel-guard", padded);
}
