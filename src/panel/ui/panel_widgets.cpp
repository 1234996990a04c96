#include "panel/ui/panel_widgets.hpp"

#include <unordered_map>

#include <fmt/format.h>

#include "base/palette.hpp"
#include "gui/theme.hpp"
#include "panel/charts.hpp"
#include "panel/guard.hpp"
#include "panel/panel_text.hpp"
#include "panel/ui/chart_view.hpp"

namespace {

const ThemePalette& P() { return current_palette(); }

gui::Style box_style(gui::Background background, gui::Color border, float border_width, gui::Radius radius) {
    gui::Style s;
    s.background(std::move(background));
    s.border = {border, border_width, radius};
    return s;
}

// Launcher icons as pictures, one per icon identity: views run every frame,
// and a new picture each frame would be uploaded again each frame. Only the
// GUI thread builds views; the icon worker decodes the encoded ones.
const gui::ImageHandle& icon_picture(const apps::AppEntry& entry) {
    static std::unordered_map<uint64_t, gui::ImageHandle> pictures;
    static const gui::ImageHandle not_yet;
    const apps::Icon& icon = entry.icon;
    if (auto it = pictures.find(icon.id()); it != pictures.end()) return it->second;
    if (pictures.size() > 1024) pictures.clear();
    auto decoded = apps::decoded_icon(icon, entry.tile);
    if (!decoded) return not_yet;
    const apps::Icon& flat = *decoded;
    gui::ImageHandle picture;
    if (flat.decoded() && flat.width() > 0 && flat.height() > 0)
        picture = gui::ImageHandle::from_rgba(static_cast<int>(flat.width()), static_cast<int>(flat.height()), flat.rgba());
    return pictures.emplace(icon.id(), std::move(picture)).first->second;
}

std::string package_of(std::string_view component) {
    auto slash = component.find('/');
    auto package = component.substr(0, slash);
    while (!package.empty() && (package.front() == ' ' || package.front() == '\t')) package.remove_prefix(1);
    while (!package.empty() && (package.back() == ' ' || package.back() == '\t')) package.remove_suffix(1);
    return std::string(package);
}

const apps::AppEntry* entry_of(const std::vector<apps::AppEntry>& apps, std::string_view package) {
    for (const auto& entry : apps)
        if (package_of(entry.component) == package) return &entry;
    return nullptr;
}

}  // namespace

gui::Element label(std::string content, float size, Rgba color) {
    gui::Element t = gui::text(std::move(content));
    t.size(size).color(color);
    return t;
}

gui::Element device_card(gui::Element column, bool highlight) {
    gui::Element card = gui::container(std::move(column));
    card.padding(14).width(gui::fill()).style(gui::style::panel_card(highlight));
    return card;
}

gui::Element card_header(const App& app, const std::string& title, const std::string& subtitle, bool active,
                         const std::string& pill_label, Message pill_message) {
    const auto& p = P();
    const gui::Color dot_color =
        active ? p.accent.with_alpha(panel_text::header_dot_alpha(app.card_phases.first)) : p.muted.with_alpha(0.55f);
    gui::Element dot = gui::container(gui::space());
    dot.width(5).height(5).style(box_style(dot_color, {0, 0, 0, 0}, 0, gui::Radius(2.5f)));
    gui::Element name = label(title, 16, p.text);
    name.font(gui::Font::Bold);
    gui::Element title_row = gui::row({dot, name});
    title_row.spacing(5).align_y(gui::Align::Center);
    gui::Element left = gui::column({title_row, label(subtitle, 11, active ? p.accent : p.muted)});
    left.spacing(2).width(gui::fill());
    gui::Element r = gui::row({left, panel_pill(pill_label, active, std::move(pill_message))});
    r.spacing(8).align_y(gui::Align::Center).width(gui::fill());
    return r;
}

gui::Element panel_scroll(std::string id, gui::Element body) {
    // The bar runs down the right edge over whatever lies there: the cards
    // keep clear of it.
    constexpr float BAR = 10;
    gui::Element clear = gui::container(std::move(body));
    clear.padding(gui::Padding(0, BAR + 4, 0, 0)).width(gui::fill());
    gui::Element s = gui::scrollable(std::move(id), std::move(clear));
    s.scrollbar_width(BAR).width(gui::fill()).height(gui::fill());
    return s;
}

gui::Element info_card(gui::Element column) {
    gui::Element card = gui::container(std::move(column));
    card.padding(gui::Padding(8, 16)).width(gui::fill());
    card.style(box_style(gui::card_fill(), gui::card_edge(), 1, gui::Radius(14)));
    return card;
}

gui::Element dial(const std::string& caption, uint32_t value, Rgba color) {
    const uint32_t shown = std::min<uint32_t>(value, 100);
    gui::Element gauge = chart(charts::Gauge{fmt::format("{}%", shown), color, static_cast<float>(shown), 6});
    gauge.width(78).height(78);
    gui::Element c = gui::column({gauge, label(caption, 12, P().muted)});
    c.spacing(2).align_x(gui::Align::Center);
    return c;
}

gui::Element panel_pill(const std::string& text, bool highlighted, Message message) {
    return gui::pill(text, !highlighted, std::move(message));
}

gui::Element panel_tab(const std::string& text, uint8_t index, uint8_t current) {
    gui::Element t = label(text, 13, index == current ? P().accent : P().muted);
    t.line_height(1.3f).wrap(false);
    gui::Element b = gui::button(t);
    b.padding(gui::Padding(5, 7)).style(gui::ButtonStyle(gui::style::text_button));
    b.on_press(Message(msg::RefreshPanel{index}));
    return b;
}

gui::Element app_icon(const std::vector<apps::AppEntry>& apps, std::string_view package, float size) {
    if (const auto* entry = entry_of(apps, package)) {
        const gui::ImageHandle& picture = icon_picture(*entry);
        if (picture.valid()) {
            gui::Element img = gui::image(picture);
            img.width(size).height(size);
            return img;
        }
    }
    gui::Element glyph = gui::icon(0xE167, 0.5f * size);
    glyph.color(P().muted).line_height(1.3f);
    gui::Element tile = gui::container(glyph);
    tile.width(size).height(size).center();
    tile.style(box_style(gui::Color{1, 1, 1, 0.06f}, {0, 0, 0, 0}, 0, gui::Radius(0.27f * size)));
    return tile;
}

std::string app_label(const std::vector<apps::AppEntry>& apps, std::string_view package) {
    if (const auto* entry = entry_of(apps, package)) return entry->label;
    return short_package(package);
}
