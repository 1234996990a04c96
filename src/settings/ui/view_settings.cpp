// The settings sheet (tabs, rows, About, changelog, agent guide) and the
// update sheet. Pure views: they read App, the configuration and the cached
// version record, and act only through the messages of their widgets.

#include <fmt/format.h>

#include <optional>

#include "app/view.hpp"
#include "base/config.hpp"
#include "gui/theme.hpp"
#include "settings/settings_schema.hpp"
#include "settings/sheet_text.hpp"
#include "settings/update.hpp"

using namespace gui;

namespace {

constexpr std::uint32_t SETTINGS_ICON = 0xE158;

const ThemePalette& P() { return current_palette(); }

Style box(Color fill, float radius) {
    Style s;
    s.background(fill);
    s.border.radius = Radius(radius);
    return s;
}

// White at a few percent: the cards and the link rows of the sheet.
Style card(float radius = 10) { return box({1, 1, 1, 0.05f}, radius); }

ButtonStyle link_look() {
    return [](Status s) {
        bool lit = s == Status::Hovered || s == Status::Pressed;
        return box({1, 1, 1, lit ? 0.10f : 0.05f}, 10);
    };
}

ButtonStyle plain_look() { return [](Status s) { return style::text_button(s); }; }

Element label(std::string content, float size, Color color) { return gui::text(std::move(content)).size(size).color(color); }

Element plain_button(std::string content, float size, Color color, Padding padding, ::Message message) {
    Element b = button(label(std::move(content), size, color));
    b.padding(padding).style(plain_look()).on_press(std::move(message));
    return b;
}

// "‹ 返回" of the two subpages.
Element back_button(::Message message) {
    return plain_button("‹ 返回", 13, P().accent, Padding(4, 10), std::move(message));
}

// A label 90 wide and a value, in a card.
Element key_value(std::string key, std::string value) {
    Element r = row({label(std::move(key), 13, P().muted).width(fixed(90)), label(std::move(value), 13, P().text)});
    r.align_y(Align::Center);
    Element c = container(std::move(r));
    c.width(fill()).padding(Padding(8, 12)).style(card());
    return c;
}

// A whole-row link: a muted label and an accent text.
Element link_row(std::string key, std::string value, ::Message message) {
    Element r = row({label(std::move(key), 13, P().muted).width(fixed(90)), label(std::move(value), 13, P().accent)});
    r.align_y(Align::Center);
    Element b = button(std::move(r));
    b.width(fill()).padding(Padding(8, 12)).style(link_look()).on_press(std::move(message));
    return b;
}

Element tab_button(const SettingsTab& tab, uint8_t id, bool selected) {
    Element r = row({icon(tab.icon, 16).color(selected ? P().accent : P().text), hspace(9),
                     label(std::string(tab.title), 14, selected ? P().accent : P().muted)});
    r.align_y(Align::Center);
    Element b = button(std::move(r));
    b.width(fill()).padding(Padding(7, 10)).on_press(::Message(msg::SettingsTab{id}));
    b.style(ButtonStyle([selected](Status s) {
        if (selected) return box(P().accent.with_alpha(0.18f), 8);
        bool lit = s == Status::Hovered || s == Status::Pressed;
        return box({1, 1, 1, lit ? 0.08f : 0}, 8);
    }));
    return b;
}

Element left_column(const App& app) {
    Element title = row({icon(SETTINGS_ICON, 17).color(P().muted), hspace(7), label("设置中心", 17, P().text)});
    title.align_y(Align::Center);
    Children tabs;
    for (uint8_t id = 0; id < SETTINGS_TABS.size(); ++id)
        tabs.push_back(tab_button(SETTINGS_TABS[id], id, app.settings_tab == id));
    Element list = column(std::move(tabs));
    list.spacing(2).width(fill());
    Element col = column({title, vspace(6), list, space(shrink(), fill())});
    col.spacing(6).width(fill()).height(fill());
    Element c = container(std::move(col));
    c.width(fixed(200)).height(fill()).padding(12).style(box({1, 1, 1, 0.04f}, 12));
    return c;
}

// ---- the rows --------------------------------------------------------------

Element row_text(const SettingRow& row) {
    Children line = {label(std::string(row.label), 14, P().text)};
    if (row.restart) {
        Style outline;
        outline.border = {P().accent, 1, Radius(6)};
        Element badge = container(label("重启会话", 11, P().accent));
        badge.padding(Padding(1, 5)).style(outline);
        line.push_back(hspace(6));
        line.push_back(badge);
    }
    Element first = gui::row(std::move(line));
    first.align_y(Align::Center);
    Element col = column({first, label(std::string(row.description), 12, P().muted)});
    col.spacing(2).width(fill());
    return col;
}

Element stepper(const SettingRow& row, const std::string& value) {
    auto step = [&](const char* sign, double delta) {
        Element b = button(label(sign, 15, P().text));
        b.padding(Padding(2, 8)).style(ButtonStyle([](Status s) { return secondary_button(s); }));
        b.on_press(::Message(msg::SettingNudge{std::string(row.key), delta}));
        return b;
    };
    Element shown = container(label(setting_number_text(row, value), 14, P().text));
    shown.width(fixed(96)).align_x(Align::Center);
    Element r = gui::row({step("−", -row.step), shown, step("+", row.step)});
    r.spacing(4).align_y(Align::Center);
    return r;
}

Element choices(const SettingRow& row, const std::string& value) {
    Children buttons;
    for (std::string_view option : row.options) {
        const bool on = option == value;
        Element b = button(label(sheet::choice_label(row.key, option), 13, on ? P().text : P().muted));
        b.padding(Padding(4, 8)).on_press(::Message(msg::SettingChange{std::string(row.key), std::string(option)}));
        b.style(ButtonStyle([on](Status s) { return on ? primary_button(s) : style::text_button(s); }));
        buttons.push_back(std::move(b));
    }
    Element r = gui::row(std::move(buttons));
    r.spacing(4).align_y(Align::Center);
    return r;
}

Element setting_row_view(const SettingRow& row) {
    std::string value = config::get().value_of(row.key).value_or("");
    // The theme the window really paints with: VORN_THEME can hold another
    // one than the saved setting, and then the sheet says so.
    std::optional<std::string> overridden;
    if (row.key == "ui.theme" && palette_index(value) != palette_index(P().name)) {
        overridden = fmt::format("本次运行由 VORN_THEME 指定；已保存的是「{}」", palette_at(palette_index(value)).label);
        value = P().name;
    }
    Element control;
    switch (row.kind) {
        case SettingKind::Toggle: control = toggle_switch(value == "true"); break;
        case SettingKind::Number: control = stepper(row, value); break;
        case SettingKind::Choice: control = choices(row, value); break;
    }
    Element r = gui::row({row_text(row), hspace(12), control});
    r.align_y(Align::Center).width(fill());
    if (overridden) {
        r = column({std::move(r), label(*overridden, 12, P().accent)});
        r.spacing(4).width(fill());
    }
    if (row.kind == SettingKind::Toggle) {
        // A press anywhere on a switch row toggles it.
        Element b = button(std::move(r));
        b.width(fill()).padding(Padding(9, 12)).style(ButtonStyle([](Status) { return card(); }));
        b.on_press(::Message(msg::SettingToggle{std::string(row.key)}));
        return b;
    }
    Element c = container(std::move(r));
    c.width(fill()).padding(Padding(9, 12)).style(card());
    return c;
}

Element rows_page(const App& app) {
    Children rows;
    if (app.settings_tab == 8)
        rows.push_back(link_row("接入说明", "MCP / 本地 daemon / 命令行 · 三步接进来 ›", ::Message(msg::ShowGuide{true})));
    for (const SettingSection& section : SETTING_SECTIONS)
        if (section.id == app.settings_tab)
            for (const SettingRow& row : section.rows) rows.push_back(setting_row_view(row));
    Element col = column(std::move(rows));
    col.spacing(8).width(fill());
    return col;
}

// ---- About and the changelog --------------------------------------------------

Element about_page(const App& app) {
    const version::Manifest record = version::state();
    Children parts = {
        key_value("版本", fmt::format("{} · {}", version::RUNNING, record.verdict())),
        key_value("上次检查", sheet::last_check_text(record, version::now())),
        link_row("版本记录", "查看更新记录 ›", ::Message(msg::ShowChangelog{true})),
        key_value("手机", sheet::phone_text(app.serial, app.display_id)),
    };
    if (!app.update_check_text.empty()) {
        Element line = container(label(app.update_check_text, 12, P().accent));
        line.padding(Padding(2, 12));
        parts.push_back(line);
    }
    auto action = [](const char* content, ::Message message) {
        Element b = button(label(content, 13, P().text));
        b.padding(Padding(6, 12)).style(ButtonStyle([](Status s) { return secondary_button(s); }));
        b.on_press(std::move(message));
        return b;
    };
    Element buttons = row({action("检查更新", ::Message(msg::CheckUpdate{})),
                           action("重启手机端服务", ::Message(msg::RestartPhoneService{})),
                           action("恢复默认设置", ::Message(msg::SettingsReset{}))});
    buttons.spacing(8);
    Element framed = container(buttons);
    framed.padding(Padding(4, 0));
    parts.push_back(framed);
    Element col = column(std::move(parts));
    col.spacing(8).width(fill());
    return col;
}

Element changelog_page() {
    const version::Manifest record = version::state();
    Element head = row({back_button(::Message(msg::ShowChangelog{false})), space(fill()),
                        label(sheet::changelog_current(record), 12, P().muted)});
    head.align_y(Align::Center).width(fill());
    Children parts = {head};
    if (auto latest = sheet::changelog_latest(record)) parts.push_back(label(*latest, 12, P().muted));
    if (record.history.empty()) parts.push_back(label("还没有记录", 12, P().muted));
    for (size_t i = 0; i < record.history.size() && i < version::HISTORY_LIMIT; ++i) {
        const version::Installed& entry = record.history[i];
        Element r = row({label(version::datetime_text(entry.at), 12, P().muted).width(fixed(140)),
                         label(entry.version.text(), 13, P().text).width(fixed(64)),
                         label(entry.note, 12, P().muted)});
        r.align_y(Align::Center);
        Element c = container(std::move(r));
        c.width(fill()).padding(Padding(7, 12)).style(card());
        parts.push_back(c);
    }
    Element col = column(std::move(parts));
    col.spacing(6).width(fill());
    return col;
}

// ---- the agent guide -----------------------------------------------------------

Element settings_code(const std::vector<std::string>& lines) {
    Children texts;
    for (const auto& line : lines) texts.push_back(label(line, 12, P().text));
    Element col = column(std::move(texts));
    col.width(fill());
    Element c = container(std::move(col));
    c.width(fill()).padding(Padding(8, 10)).style(box({0, 0, 0, 0.28f}, 8));
    return c;
}

Element settings_section(std::string title, std::string body, Element code, std::string copy) {
    Element head = row({label(std::move(title), 13, P().text), space(fill()),
                        plain_button("复制", 12, P().accent, Padding(2, 8), ::Message(msg::CopyToPc{std::move(copy)}))});
    head.align_y(Align::Center).width(fill());
    Element col = column({head, label(std::move(body), 12, P().muted).wrap(), std::move(code)});
    col.spacing(6).width(fill());
    Element c = container(std::move(col));
    c.width(fill()).padding(Padding(10, 12)).style(card());
    return c;
}

Element agent_guide_view(const App& app) {
    const config::Config& c = config::get();
    const auto exe = sheet::running_executable();
    const std::string script = sheet::mcp_script(exe);
    const std::string exe_text = exe ? exe->string() : "vorn-client";

    Element head = row({back_button(::Message(msg::ShowGuide{false})), space(fill()), label("接入说明", 12, P().muted)});
    head.align_y(Align::Center).width(fill());

    auto line = [](Children parts) {
        Element r = row(std::move(parts));
        r.spacing(6).align_y(Align::Center);
        return r;
    };
    Element facts = column({
        line({label("本机地址", 12, P().muted).width(fixed(90)),
              label(fmt::format("127.0.0.1:{}", c.agent_serve_port), 13, P().accent),
              label(c.agent_enabled ? "· 总开关已开启" : "· 总开关已关闭：三处入口一律拒绝", 12, P().muted)}),
        line({label("审计日志", 12, P().muted).width(fixed(90)),
              label(c.agent_audit ? "每次调用一行写进 ~/.local/share/android-vorn/agent.log" : "已关闭：不写 agent.log", 12,
                    P().text)}),
    });
    facts.spacing(4);
    Element facts_card = container(facts);
    facts_card.width(fill()).padding(Padding(8, 12)).style(card());

    const auto mcp = sheet::mcp_config(script, exe_text, app.serial);
    const auto daemon = sheet::daemon_lines(c.agent_serve_port);
    const auto cli = sheet::command_lines();
    Element col = column({
        head,
        facts_card,
        settings_section("① MCP 客户端",
                         "装一次：任何认 MCP 的客户端（Claude Desktop、Cursor、Cherry Studio…）都能拿到 54 个 vorn_* "
                         "工具。SERIAL 留空就用 adb 里当前那台。",
                         settings_code(mcp), sheet::joined(mcp)),
        settings_section("② 本地 daemon",
                         "自建脚本直接说话：一行 JSON 进、一行 JSON 出来，只监听回环；一个动作约 70 ms，不用每次起进程。"
                         "改了端口要重启 daemon。",
                         settings_code(daemon), sheet::joined(daemon)),
        settings_section("③ 命令行 / 脚本",
                         "每条命令都认 --json；不可逆动作先干跑拿 token，再带回来执行。重启客户端之后 daemon "
                         "才会用新改的端口。",
                         settings_code(cli), sheet::joined(cli)),
        label("三条规矩：关掉总开关 → MCP / daemon / 命令行一律拒绝（不是只挡网络）；不可逆动作要 token；每次调用写一行 "
              "agent.log，--audit-tail 能看回来。",
              12, P().muted)
            .wrap(),
    });
    col.spacing(8).width(fill()).padding(Padding(0, 12, 0, 0));
    return col;
}

Element page_of(const App& app) {
    if (app.settings_tab == 8 && app.guide_open) return agent_guide_view(app);
    if (app.settings_tab == 9) return app.changelog_open ? changelog_page() : about_page(app);
    return rows_page(app);
}

Element right_column(const App& app) {
    const uint8_t tab = app.settings_tab < SETTINGS_TABS.size() ? app.settings_tab : 0;
    Element note = app.update_note.empty() ? label("改动即时写入配置文件", 12, P().muted)
                                           : label(app.update_note, 12, P().accent);
    Element close = container(plain_button("×", 18, P().muted, Padding(2, 8), ::Message(msg::CloseSettings{})));
    close.key("settings-close");
    Element top = row({label(std::string(SETTINGS_TABS[tab].title), 16, P().text), space(fill()), note, hspace(8),
                       close});
    top.align_y(Align::Center).width(fill());
    Element page = scrollable("settings-page", page_of(app));
    page.width(fill()).height(fill());
    Element col = column({top, vspace(4), page});
    col.spacing(6).width(fill()).height(fill());
    return col;
}

// Opaque: the sheet's own surface alone; the desktop's cards showed through
// the light theme's slightly see-through surface.
Background panel_background() {
    const ThemePalette& p = P();
    if (!p.frosted) return p.surface.with_alpha(1);
    return linear(3.14159265f, {{0, {0.235f, 0.286f, 0.337f, 1}}, {0.07f, p.surface}, {1, p.surface}});
}

}  // namespace

gui::Element view_settings_page(const App& app) {
    Element body = row({left_column(app), right_column(app)});
    body.spacing(16).width(fill()).height(fill());
    Element footer = label(fmt::format("Orvane {}", version::RUNNING), 12, P().muted);
    Element inner = column({body, footer});
    inner.spacing(8).width(fill()).height(fill());

    Style look;
    look.background(panel_background());
    look.border = {P().border, 1, Radius(16)};
    look.shadow = {{0, 0, 0, 0.4f}, {0, 14}, 36};
    Element panel = container(std::move(inner));
    panel.width(fixed(860)).height(fixed(560)).padding(16).style(look);
    // Presses on the panel and on the backdrop stop here: the desktop below
    // never sees them, and the sheet closes only by its "×".
    Element held = mouse_area(std::move(panel));
    held.on_release(::Message(msg::Noop{}));

    Element layer = container(std::move(held));
    layer.width(fill()).height(fill()).padding(Padding(44, 0, 0, 0)).center().style(style::launcher_backdrop());
    Element backdrop = mouse_area(std::move(layer));
    backdrop.on_release(::Message(msg::Noop{}));
    return backdrop;
}

gui::Element view_update_sheet(const App& app) {
    if (!app.update_sheet) return space();
    const UpdateSheet& sheet = *app.update_sheet;
    const bool mandatory = sheet.mandatory;

    Children head = {label(sheet::update_title(mandatory), 18, P().text).font(Font::Bold), space(fill())};
    if (!mandatory) head.push_back(plain_button("×", 16, P().muted, Padding(0, 6), ::Message(msg::DismissUpdate{})));
    Element head_row = row(std::move(head));
    head_row.align_y(Align::Center).width(fill());

    Children parts = {head_row, label(sheet::update_versions(sheet.release), 13, P().muted),
                      label(sheet::update_promise(mandatory), 13, mandatory ? P().accent : P().muted)};
    if (!sheet.release.notes.empty()) parts.push_back(label(sheet.release.notes, 13, P().text).wrap());
    if (sheet.downloaded) parts.push_back(label(fmt::format("已下载 {}", *sheet.downloaded), 12, P().muted).wrap());

    // Asked of the search path while drawing: an installer set up meanwhile shows.
    const int route = sheet.downloaded ? version::install_route() : 2;
    auto strong = [](const std::string& content, ::Message message) {
        Element b = button(label(content, 14, P().accent));
        b.padding(Padding(8, 16)).style(ButtonStyle([](Status s) { return secondary_button(s); }));
        b.on_press(std::move(message));
        return b;
    };
    Children actions;
    if (sheet.downloading) {
        actions.push_back(label("正在下载…", 14, P().muted));
    } else if (sheet.downloaded) {
        if (auto install = sheet::install_label(route)) actions.push_back(strong(*install, ::Message(msg::InstallUpdate{})));
        actions.push_back(plain_button("打开所在目录", 13, P().text, Padding(6, 12), ::Message(msg::RevealUpdate{})));
        actions.push_back(plain_button("重新下载", 13, P().muted, Padding(6, 12), ::Message(msg::DownloadUpdate{})));
    } else {
        actions.push_back(strong("立即更新", ::Message(msg::DownloadUpdate{})));
    }
    if (mandatory) {
        actions.push_back(space(fill()));
        actions.push_back(plain_button("退出程序", 13, P().muted, Padding(6, 12), ::Message(msg::QuitConfirmedAlt{})));
    } else {
        actions.push_back(plain_button("以后再说", 13, P().muted, Padding(6, 12), ::Message(msg::DismissUpdate{})));
    }
    Element action_row = row(std::move(actions));
    action_row.spacing(10).align_y(Align::Center).width(fill());
    parts.push_back(action_row);
    if (sheet.downloaded && route == 2) parts.push_back(label(sheet::no_installer_hint(*sheet.downloaded), 12, P().muted).wrap());
    if (!sheet.status.empty()) parts.push_back(label(sheet.status, 12, P().accent).wrap());

    Element col = column(std::move(parts));
    col.spacing(8).width(fill());
    Element card_box = container(std::move(col));
    card_box.padding(20).width(fixed(540)).style(style::update_sheet(mandatory));
    Element held = mouse_area(std::move(card_box));
    held.on_release(::Message(msg::Noop{}));

    Element layer = container(std::move(held));
    layer.width(fill()).height(fill()).padding(24).center().style(style::update_backdrop(mandatory));
    Element backdrop = mouse_area(std::move(layer));
    backdrop.on_release(mandatory ? ::Message(msg::Noop{}) : ::Message(msg::DismissUpdate{}));
    return backdrop;
}
