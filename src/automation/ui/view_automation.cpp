// The tools tab (macro recorder, screen switches, quick actions, the last SMS
// code, the installed-package manager) and the tasks tab of the phone panel.

#include <cmath>
#include <map>

#include <fmt/format.h>

#include "app/view.hpp"
#include "automation/focus.hpp"
#include "automation/ui/automation_tabs.hpp"
#include "gui/theme.hpp"
#include "link/adb.hpp"

namespace autotabs {

Recorder recorder(const std::optional<std::vector<macro_tool::Step>>& recording,
                  const std::vector<macro_tool::Step>& recorded) {
    if (recording) return {true, "■ 停止录制", fmt::format("录制中：{} 步", recording->size())};
    return {false, "● 录制宏", fmt::format("已录：{} 步", recorded.size())};
}

std::string installed_row(const apps_admin::Installed& row, bool selected) {
    return fmt::format("{}{}  v{}", row.package, selected ? "  ←" : "", row.version_code);
}

std::optional<size_t> action_row(const std::vector<apps_admin::Installed>& installed, std::optional<size_t> selected) {
    if (!selected || *selected >= installed.size()) return std::nullopt;
    return selected;
}

std::string_view focus_label(bool focus_on) { return focus_on ? "关闭专注模式" : "开启专注模式"; }

std::string short_package(std::string_view package) {
    const auto dot = package.rfind('.');
    return std::string(dot == std::string_view::npos ? package : package.substr(dot + 1));
}

TaskRow task_row(const std::vector<apps::AppEntry>& apps, const tasks::Task& task) {
    TaskRow row;
    for (size_t i = 0; i < apps.size(); ++i)
        if (adb::package_of(apps[i].component) == task.package) {
            row.app = i;
            break;
        }
    row.title = row.app ? apps[*row.app].label : short_package(task.package);
    row.detail = task.version.empty() ? fmt::format("#{}", task.id) : fmt::format("{} · #{}", task.version, task.id);
    return row;
}

namespace {

using gui::Element;

const ThemePalette& theme() { return current_palette(); }

Element label(const std::string& content, float size, Rgba color) {
    Element e = gui::text(content);
    e.size(size).color(color).line_height(1.3f);
    return e;
}

Element text_button(const std::string& content, float size, Rgba color, gui::Padding padding, Message message) {
    Element b = gui::button(label(content, size, color));
    b.padding(padding).style(gui::ButtonStyle(gui::style::text_button)).on_press(std::move(message));
    return b;
}

Element wide_button(const std::string& content, Message message) {
    Element b = text_button(content, 14, theme().text, gui::Padding(7, 9), std::move(message));
    b.width(gui::fill());
    return b;
}

gui::Style card_style(bool highlight) {
    return gui::style::panel_card(highlight);
}

Element device_card(Element column, bool highlight) {
    Element c = gui::container(std::move(column));
    c.width(gui::fill()).padding(14).style(card_style(highlight));
    return c;
}

Element card_header(const App& app, const std::string& title, const std::string& subtitle, bool active,
                    const std::string& pill, Message message) {
    const auto& t = theme();
    const float pulse = 0.45f + 0.45f * (0.5f + 0.5f * std::sin(2 * 3.14159265f * app.card_phases.first));
    gui::Style dot_style;
    dot_style.background(active ? t.accent.with_alpha(pulse) : t.muted.with_alpha(0.55f));
    dot_style.border.radius = gui::Radius(2.5f);
    Element dot = gui::container(gui::space());
    dot.width(5).height(5).style(dot_style);
    Element heading = gui::row({dot, label(title, 16, t.text).font(gui::Font::Bold)});
    heading.spacing(5).align_y(gui::Align::Center);
    Element left = gui::column({heading, label(subtitle, 11, active ? t.accent : t.muted)});
    left.spacing(2).width(gui::fill());
    Element r = gui::row({left, gui::pill(pill, !active, std::move(message))});
    r.spacing(8).align_y(gui::Align::Center);
    return r;
}

// Launcher icons drawn as pictures; one handle per icon, so each is uploaded once.
std::optional<gui::ImageHandle> icon_picture(const apps::Icon& icon) {
    if (!icon.decoded() || icon.width() == 0 || icon.height() == 0) return std::nullopt;
    static std::map<uint64_t, gui::ImageHandle> handles;
    if (auto it = handles.find(icon.id()); it != handles.end()) return it->second;
    if (handles.size() > 512) handles.clear();
    auto handle = gui::ImageHandle::from_rgba(static_cast<int>(icon.width()), static_cast<int>(icon.height()), icon.rgba());
    handles.emplace(icon.id(), handle);
    return handle;
}

Element task_icon(const App& app, const TaskRow& row) {
    if (row.app)
        if (auto picture = icon_picture(app.apps[*row.app].icon)) {
            Element img = gui::image(*picture);
            img.width(26).height(26);
            return img;
        }
    Element g = gui::icon(0xE167, 15);
    g.color(theme().muted);
    gui::Style s;
    s.background(Rgba{1, 1, 1, 0.06f});
    s.border.radius = gui::Radius(7);
    Element box = gui::container(g);
    box.width(26).height(26).center().style(s);
    return box;
}

Element task_card(const App& app, const tasks::Task& task) {
    const auto& t = theme();
    const TaskRow row = task_row(app.apps, task);
    Element names = gui::column({label(row.title, 14, t.text), label(row.detail, 11, t.muted)});
    names.spacing(1).width(gui::fill());
    Element pill = task.on_computer
                       ? gui::pill("电脑", false, Message(msg::HandbackTask{static_cast<int32_t>(task.id)}))
                       : gui::pill("手机", true, Message(msg::HandoffTask{task.package, static_cast<int32_t>(task.id)}));
    Element r = gui::row({task_icon(app, row), names, pill});
    r.spacing(8).align_y(gui::Align::Center);
    return device_card(gui::column({r}), task.visible);
}

Element sms_section(const std::pair<std::string, std::string>& code) {
    const auto& t = theme();
    Element r = gui::row({label(code.first, 21, t.text), gui::space(gui::fill()),
                          text_button("填入", 13, t.accent, gui::Padding(2, 6), Message(msg::FillCode{code.first})),
                          text_button("复制", 13, t.accent, gui::Padding(2, 6), Message(msg::CopyToPc{code.first}))});
    r.spacing(6).align_y(gui::Align::Center);
    return gui::column({r, label(fmt::format("来自 {}", code.second), 12, t.muted)});
}

Element admin_section(const App& app) {
    const auto& t = theme();
    gui::Children parts;
    Element heading = gui::row({label("应用管理", 13, t.muted), gui::space(gui::fill()),
                                text_button("读取列表", 12, t.accent, gui::Padding(2, 6), Message(msg::LoadInstalled{}))});
    heading.align_y(gui::Align::Center);
    parts.push_back(heading);
    if (app.installed.empty()) {
        parts.push_back(label("还没有读取", 13, t.muted));
        return gui::column(std::move(parts)).spacing(6);
    }
    const auto selected = action_row(app.installed, app.admin_selected);
    gui::Children rows;
    for (size_t i = 0; i < app.installed.size() && i < MAX_INSTALLED_ROWS; ++i) {
        const bool marked = selected == i;
        Element b = text_button(installed_row(app.installed[i], marked), 12, marked ? t.accent : t.text,
                                gui::Padding(2, 4), Message(msg::AdminSelect{i}));
        b.width(gui::fill());
        rows.push_back(b);
    }
    Element list = gui::scrollable("tools-installed", gui::column(std::move(rows)).spacing(2).width(gui::fill()));
    list.height(110).scrollbar_width(10);
    parts.push_back(list);
    if (selected) {
        const std::string& package = app.installed[*selected].package;
        struct Action {
            const char* label;
            bool accent;
            const char* verb;
        };
        static constexpr Action ACTIONS[] = {
            {"导出 APK", true, "export"}, {"停用", false, "disable"}, {"清数据", false, "clear"}, {"卸载", false, "uninstall"}};
        gui::Children buttons;
        for (const auto& a : ACTIONS)
            buttons.push_back(text_button(a.label, 12, a.accent ? t.accent : t.text, gui::Padding(2, 6),
                                          Message(msg::AdminAction{a.verb, package})));
        parts.push_back(gui::row(std::move(buttons)).spacing(2));
    }
    if (!app.admin_note.empty()) parts.push_back(label(app.admin_note, 12, t.muted));
    return gui::column(std::move(parts)).spacing(6);
}

}  // namespace
}  // namespace autotabs

gui::Element view_tools_tab(const App& app) {
    using namespace autotabs;
    const auto& t = current_palette();
    gui::Children parts;

    const Recorder rec = recorder(app.recording, app.recorded);
    gui::Element record = text_button(rec.button, 13, rec.running ? RECORDING_RED : t.accent, gui::Padding(6, 9),
                                      Message(msg::StartRecording{}));
    parts.push_back(gui::row({record, label(rec.counter, 12, t.muted)}).spacing(8).align_y(gui::Align::Center));

    gui::Element name = gui::text_input("tools-macro-name", "宏的名字", app.record_name);
    name.size(13).padding(6).on_input(msg::record_name_text).on_submit(Message(msg::SaveRecording{}));
    parts.push_back(name);

    parts.push_back(gui::row({text_button("保存", 13, t.accent, gui::Padding(2, 8), Message(msg::SaveRecording{})),
                              text_button("回放", 13, t.accent, gui::Padding(2, 8), Message(msg::ReplayMacro{})),
                              text_button("清空", 13, t.muted, gui::Padding(2, 8), Message(msg::ClearRecording{}))})
                        .spacing(4));

    parts.push_back(wide_button(app.keep_screen_on ? "放开屏幕（允许熄灭）" : "保持屏幕常亮", Message(msg::KeepScreenOn{})));
    parts.push_back(wide_button(app.standby ? "收起手机上的电脑模式画面" : "在手机上显示电脑模式画面",
                                Message(msg::ToggleStandby{})));
    parts.push_back(wide_button("截图一屏", Message(msg::TakeShot{0})));
    parts.push_back(wide_button("长截图（4 屏）", Message(msg::TakeShot{1})));
    parts.push_back(wide_button("读取最近验证码", Message(msg::ReadSmsCode{})));
    parts.push_back(wide_button("抓包 20 秒", Message(msg::StartCapture{20})));
    parts.push_back(wide_button("副屏推送 10 秒", Message(msg::StartMirrorTest{10})));
    parts.push_back(wide_button(std::string(focus_label(focus::active())), Message(msg::ToggleFocus{})));

    if (app.tools_pair) parts.push_back(sms_section(*app.tools_pair));
    parts.push_back(admin_section(app));
    if (!app.notice.empty()) parts.push_back(label(app.notice, 13, t.muted));

    gui::Element body = gui::column(std::move(parts));
    body.spacing(8).width(gui::fill());
    gui::Element padded = gui::container(body);
    padded.padding(4).width(gui::fill());
    gui::Element scroll = gui::scrollable("tools-tab", padded);
    scroll.scrollbar_width(10);
    return scroll;
}

gui::Element view_tasks_tab(const App& app) {
    using namespace autotabs;
    const auto& t = current_palette();
    gui::Children parts;
    const std::string subtitle = app.tasks_note.empty() ? "搬的是任务，不是重新打开" : app.tasks_note;
    parts.push_back(device_card(
        gui::column({card_header(app, "手机上的任务", subtitle, !app.tasks.empty(), "刷新", Message(msg::ListTasks{}))})
            .spacing(8),
        false));
    if (app.tasks.empty()) {
        gui::Element hint = gui::container(label("点「刷新」读一下手机现在开着哪些任务", 12, t.muted));
        hint.width(gui::fill()).padding(14).style(card_style(false));
        parts.push_back(hint);
    } else {
        for (const auto& task : app.tasks) parts.push_back(task_card(app, task));
    }
    parts.push_back(label("搬过去之后，手机上那个任务就空了（这正是「拿走」的意思）；点「手机」原样送回去。", 11, t.muted));

    gui::Element body = gui::column(std::move(parts));
    body.spacing(12).width(gui::fill());
    gui::Element scroll = gui::scrollable("tasks-tab", body);
    scroll.scrollbar_width(10);
    gui::Element padded = gui::container(scroll);
    padded.padding(4).width(gui::fill()).height(gui::fill());
    return padded;
}
