// The command palette's overlay, the power menu under the header's power
// button, and the right-click app menu of an app tile.

#include <fmt/format.h>

#include "base/helpers.hpp"
#include "shell/geometry.hpp"
#include "shell/view_kit.hpp"
#include "shell/views.hpp"

using namespace gui;

namespace views {

Element app_menu_row(Element icon, const std::string& text_label, std::optional<Element> trailing, ::Message message,
                     bool enabled) {
    const auto& t = kit::theme();
    Children parts{icon, kit::label(text_label, 13, enabled ? t.text : t.muted)};
    if (trailing) {
        parts.push_back(space(fill(), shrink()));
        parts.push_back(*trailing);
    }
    Element r = row(std::move(parts));
    r.spacing(10).align_y(Align::Center).width(fill()).height(fill());
    Element b = button(r);
    b.height(30).width(fill()).padding(Padding(0, 10)).style(ButtonStyle(style::menu_row)).enabled(enabled);
    b.on_press(std::move(message));
    return b;
}

Element app_menu_hint(const std::string& text, bool error) {
    Element box = container(kit::label(text, 11.5f, error ? Color{0.92f, 0.42f, 0.38f, 1} : kit::theme().muted));
    box.padding(Padding(4, 14, 6, 14));
    return box;
}

Element app_menu_caption(const std::string& text) {
    Element box = container(kit::label(text, 10.5f, kit::theme().muted));
    box.padding(Padding(8, 14, 3, 14));
    return box;
}

Element power_item(const std::string& glyph, const std::string& title, const std::string& subtitle, ::Message message) {
    const auto& t = kit::theme();
    Element texts = column({kit::label(title, 14, t.text), kit::label(subtitle, 11, t.muted)});
    texts.spacing(2);
    Element r = row({kit::label(glyph, 16, t.accent), texts, space(fill(), shrink())});
    r.spacing(10).align_y(Align::Center).width(fill());
    Element b = kit::text_button(r, std::move(message), Padding(6, 10));
    b.width(232);
    return b;
}

size_t app_menu_rows(const AppMenu& menu) {
    if (menu.shortcuts && menu.shortcuts->ok()) return std::max<size_t>(menu.shortcuts->value().size(), 1);
    return 1;
}

std::string phone_name(const App& app) {
    if (auto name = app.registry.label(app.serial)) return *name;
    size_t slash = app.serial.rfind('/');
    return slash == std::string::npos ? app.serial : app.serial.substr(slash + 1);
}

}  // namespace views

Element App::palette_overlay() const {
    const auto& t = kit::theme();
    const auto items = palette_results();
    Element field = text_input("palette", "搜索应用或命令…", palette.value_or(""));
    field.on_input(msg::palette_query_text).on_submit(::Message(msg::PaletteRun{})).padding(10).size(16).width(fill());
    Children rows;
    for (size_t k = 0; k < items.size() && k < 10; ++k) {
        const bool on = k == palette_selected;
        Element line = row({kit::label(items[k].title, 15, on ? t.text : t.muted), space(fill(), shrink()),
                            kit::label(one_line(items[k].text, 26), 12, t.muted)});
        line.align_y(Align::Center).width(fill());
        Element b = button(line);
        b.padding(Padding(5, 8)).width(fill()).on_press(::Message(msg::PaletteRunAt{k}));
        b.style(on ? ButtonStyle(primary_button) : ButtonStyle(style::text_button));
        rows.push_back(b);
    }
    if (rows.empty()) rows.push_back(kit::label("没有匹配", 14, t.muted));
    Element list = column(std::move(rows));
    list.spacing(1).width(fill());
    Element col = column({field, list});
    col.spacing(6).width(fill());
    Element card = container(col);
    card.padding(10).width(520).style(style::palette_card());
    Element placed = container(card);
    placed.width(fill()).height(fill()).padding(Padding(120, 0, 0, 0)).align_x(Align::Center).align_y(Align::Start);
    Element layer = mouse_area(placed);
    layer.on_press(::Message(msg::EscapePressed{}));
    return layer;
}

Element App::power_menu_layer() const {
    const auto& t = kit::theme();
    Element head = row({kit::label("电源", 14, t.muted), space(fill(), shrink()),
                        kit::text_button("×", 16, t.muted, ::Message(msg::TogglePowerMenu{}), Padding(0, 4))});
    head.align_y(Align::Center).width(fill());
    Children items{head};
    items.push_back(views::power_item("⇄", "切换设备",
                                      serial.empty() ? std::string("扫码连接另一台手机")
                                                     : fmt::format("当前：{} · 连接另一台手机", views::phone_name(*this)),
                                      ::Message(msg::PowerLeaveDevice{})));
    if (!serial.empty())
        items.push_back(views::power_item("▭", "关闭手机上的电脑模式画面", "手机屏幕回到正常画面；桌面连接不受影响",
                                          ::Message(msg::StandbyOff{})));
    items.push_back(views::power_item(fullscreen ? "▣" : "□", fullscreen ? "退出全屏" : "全屏",
                                      "整个 Orvane 铺满屏幕，系统菜单栏也收起来（F11）", ::Message(msg::ToggleFullscreen{})));
    items.push_back(views::power_item("⏻", "关闭系统", "结束会话并断开手机", ::Message(msg::PowerQuit{})));
    Element col = column(std::move(items));
    col.spacing(8);
    Element card = container(col);
    card.padding(12).width(256).style(style::power_menu_card());
    Element placed = container(card);
    placed.width(fill()).height(fill()).padding(Padding(46, 16, 0, 0)).align_x(Align::End).align_y(Align::Start);
    return placed;
}

Element App::app_menu_card() const {
    if (!app_menu || app_menu->app >= apps.size() || apps[app_menu->app].component != app_menu->component) return space();
    const auto& t = kit::theme();
    const AppMenu& menu = *app_menu;
    const apps::AppEntry& entry = apps[menu.app];
    const std::string package = menu.component.substr(0, menu.component.find('/'));

    Element names = column({kit::label(entry.label, 14.5f, t.text).font(Font::Bold), kit::label(package, 11, t.muted)});
    names.spacing(2);
    Element picture = image(kit::icon_image(entry));
    picture.width(38).height(38);
    Element head_row = row({picture, names});
    head_row.spacing(11).align_y(Align::Center);
    Element head = container(head_row);
    head.padding(Padding(13, 14));
    auto rule = [&] {
        Element r = container(hairline(t.text.with_alpha(0.1f)));
        r.padding(Padding(0, 10)).width(fill());
        return r;
    };

    Children shortcut_rows;
    if (!menu.shortcuts) shortcut_rows.push_back(views::app_menu_hint("正在读取快捷方式…", false));
    else if (!menu.shortcuts->ok())
        shortcut_rows.push_back(views::app_menu_hint(fmt::format("读取失败：{}", menu.shortcuts->error()), true));
    else if (menu.shortcuts->value().empty())
        shortcut_rows.push_back(views::app_menu_hint("这个应用没有声明快捷方式", false));
    else {
        const auto& list = menu.shortcuts->value();
        for (size_t i = 0; i < list.size(); ++i) {
            const bool enabled = !list[i].disabled_reason;
            std::optional<Element> chevron;
            if (enabled) chevron = kit::glyph(kit::CHEVRON_RIGHT, 12, t.muted);
            shortcut_rows.push_back(views::app_menu_row(kit::glyph(kit::WAND_SPARKLES, 14, enabled ? t.accent : t.muted),
                                                        list[i].short_label, chevron, ::Message(msg::LaunchShortcut{i}),
                                                        enabled));
        }
    }
    Element shortcuts_col = column(std::move(shortcut_rows));
    shortcuts_col.spacing(2).padding(Padding(0, 6, 2, 6)).width(fill());
    Element general = column({views::app_menu_row(kit::glyph(kit::SQUARE_ARROW_OUT_UP_RIGHT, 14, t.muted), "打开", std::nullopt,
                                                  ::Message(msg::AppMenuOpen{}), true),
                              views::app_menu_row(kit::glyph(kit::INFO, 14, t.muted), "应用信息（手机）", std::nullopt,
                                                  ::Message(msg::OpenAppInfo{}), true),
                              views::app_menu_row(kit::glyph(kit::HASH, 14, t.muted), "复制包名", std::nullopt,
                                                  ::Message(msg::AppMenuAction{}), true)});
    general.spacing(2).padding(Padding(0, 6, 2, 6)).width(fill());
    Children parts{head, rule(), views::app_menu_caption("应用动作"), shortcuts_col, rule(), views::app_menu_caption("常规"), general};
    if (menu.note) {
        Element note = container(kit::label(*menu.note, 11, menu.note_is_error ? Color{0.92f, 0.42f, 0.38f, 1} : t.muted));
        note.padding(Padding(2, 14));
        parts.push_back(note);
    }
    Element col = column(std::move(parts));
    col.width(fill());
    Element card = container(col);
    card.width(geometry::APP_MENU_WIDTH).padding(Padding(2, 0, 10, 0)).style(style::app_menu_card());
    auto [W, H] = geometry::area(viewport);
    auto [x, y] = geometry::app_menu_origin(menu.at, views::app_menu_rows(menu), menu.note.has_value(), W, H);
    Element placed = container(card);
    placed.width(fill()).height(fill()).padding(Padding(y, 0, 0, x));
    Element backdrop = mouse_area(space(fill(), fill()));
    backdrop.on_press(::Message(msg::CloseAppMenu{})).on_right_press(::Message(msg::CloseAppMenu{}));
    return stack({backdrop, placed});
}
