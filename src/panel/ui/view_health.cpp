// The health tab: the name and storage tiles, the device facts, the live
// readings and the CPU temperature bars.

#include <fmt/format.h>

#include "base/palette.hpp"
#include "gui/theme.hpp"
#include "panel/panel_text.hpp"
#include "panel/ui/panel_pages.hpp"
#include "panel/ui/panel_widgets.hpp"

namespace {

const ThemePalette& P() { return current_palette(); }

gui::Element plain_box(float width, float height, gui::Color color, float radius = 0) {
    gui::Style look;
    look.background(color);
    look.border.radius = gui::Radius(radius);
    gui::Element b = gui::container(gui::space());
    b.width(width).height(height).style(look);
    return b;
}

gui::Element tile(gui::Element top, const std::string& caption, const std::string& value) {
    const auto& p = P();
    gui::Element shown = label(value, 15, p.text);
    shown.font(gui::Font::Bold).wrap(false);
    gui::Element column = gui::column({top, gui::space(gui::shrink(), gui::fill()), label(caption, 12, p.muted), shown});
    column.spacing(4).width(gui::fill()).height(gui::fill());
    gui::Style look;
    look.background(gui::card_fill());
    look.border = {gui::card_edge(), 1, gui::Radius(14)};
    gui::Element t = gui::container(column);
    t.padding(14).width(gui::fill()).height(104).style(look);
    return t;
}

// The storage bar: the used share in the accent colour, the rest dimmer.
gui::Element storage_bar(uint32_t weight) {
    gui::Children parts;
    auto segment = [](gui::Color color, uint32_t portion) {
        gui::Style look;
        look.background(color);
        gui::Element s = gui::container(gui::space());
        s.width(gui::fill(static_cast<uint16_t>(portion))).height(6).style(look);
        return s;
    };
    if (weight > 0) parts.push_back(segment(P().accent, weight));
    if (weight < 100) parts.push_back(segment(gui::track_colour(), 100 - weight));
    gui::Element row = gui::row(std::move(parts));
    row.width(gui::fill()).height(6);
    gui::Style look;
    look.border.radius = gui::Radius(3);
    gui::Element track = gui::container(row);
    track.width(gui::fill()).height(6).clip().style(look);
    return track;
}

gui::Element fact_card(const health::Device& device, const std::optional<health::Health>& sample) {
    const auto& p = P();
    gui::Children rows;
    for (const auto& [name, value] : panel_text::fact_rows(device, sample)) {
        if (!rows.empty()) rows.push_back(gui::hairline({1, 1, 1, 0.08f}));
        gui::Element l = label(name, 14, p.text);
        l.font(gui::Font::Bold);
        gui::Element r = gui::row({l, gui::space(gui::fill(), gui::shrink()), label(value, 13, p.muted)});
        r.spacing(12).padding(gui::Padding(12, 0)).width(gui::fill()).align_y(gui::Align::Center);
        rows.push_back(r);
    }
    gui::Element column = gui::column(std::move(rows));
    column.width(gui::fill());
    return info_card(column);
}

gui::Element live_card(const health::Health& sample) {
    const auto& p = P();
    gui::Children thermal;
    for (size_t i = 0; i < std::min<size_t>(sample.temps.size(), 8); ++i) {
        const auto& [name, value] = sample.temps[i];
        gui::Element r = gui::row({label(name, 12, p.muted), label(fmt::format("{:.1f}℃", value), 12, p.text)});
        r.spacing(6);
        thermal.push_back(r);
    }
    gui::Element zones = gui::column(std::move(thermal));
    zones.spacing(3);
    gui::Element column = gui::column({label("实时读数", 12, p.muted), label(sample.summary(), 13, p.text), zones});
    column.spacing(6).width(gui::fill());
    return info_card(column);
}

gui::Element temperature_chart(const std::vector<float>& history) {
    const auto& p = P();
    const auto bars = panel_text::temperature_bars(history);
    gui::Children items;
    for (size_t i = 0; i < bars.placeholders; ++i) items.push_back(plain_box(5, 2, p.border));
    for (float h : bars.heights) items.push_back(plain_box(5, h, p.accent, 2));
    gui::Element row = gui::row(std::move(items));
    row.spacing(2).align_y(gui::Align::End).height(gui::fill());
    gui::Element box = gui::container(row);
    box.height(42).width(gui::fill()).align_y(gui::Align::End);
    return box;
}

}  // namespace

gui::Element health_page(const App& app) {
    const auto& p = P();
    gui::Children items;

    gui::Element glyph = gui::icon(0xE167, 20);
    glyph.color(p.accent);
    gui::Element name_tile =
        tile(glyph, "手机名称", fit_label(panel_text::device_name(app.device_facts), 15, 140));
    gui::Element storage_tile =
        tile(storage_bar(panel_text::storage_weight(app.device_facts)), "存储空间", panel_text::storage_text(app.device_facts));
    gui::Element tiles = gui::row({name_tile, storage_tile});
    tiles.spacing(10).width(gui::fill());
    items.push_back(tiles);

    if (app.device_facts) items.push_back(fact_card(*app.device_facts, app.health));
    else items.push_back(label(app.serial.empty() ? "连上手机后显示设备信息" : "正在读取设备信息…", 13, p.muted));

    if (app.health) {
        items.push_back(live_card(*app.health));
        items.push_back(label("CPU 温度走势", 12, p.muted));
        items.push_back(temperature_chart(app.cpu_temps));
    } else {
        items.push_back(label("还没有读数", 14, p.muted));
    }
    if (!app.notice.empty()) items.push_back(label(app.notice, 13, p.muted));

    gui::Element column = gui::column(std::move(items));
    column.spacing(12).width(gui::fill());
    gui::Element padded = gui::container(column);
    padded.padding(4).width(gui::fill());
    return panel_scroll("panel-health", padded);
}
