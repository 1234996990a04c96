// The launcher (every app as a tile in rows of six, with a filter) and app
// search (a keyboard-driven list of at most seven rows).

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "base/helpers.hpp"
#include "base/text.hpp"
#include "shell/geometry.hpp"
#include "shell/palette.hpp"
#include "shell/usage.hpp"
#include "shell/view_kit.hpp"
#include "shell/views.hpp"
#include "streams/stream.hpp"

using namespace gui;

namespace views {

std::vector<size_t> launcher_hits(const App& app) {
    const std::string q = text_case::lower(text::trim(app.launcher_query));
    std::vector<size_t> hits;
    for (size_t i = 0; i < app.apps.size(); ++i)
        if (usage::app_matches(app.apps[i], q)) hits.push_back(i);
    usage::launcher_order(hits, app.apps, app.launch_counts);
    return hits;
}

std::string launcher_count(const App& app, size_t hits) {
    if (text::trim(app.launcher_query).empty()) return fmt::format("{} 个应用", app.apps.size());
    return fmt::format("{} 个匹配", hits);
}

}  // namespace views

namespace {

// The launcher grid: tiles 128 wide in rows of six, 14 apart, rows 18 apart.
constexpr size_t TILES_PER_ROW = 6;
constexpr float TILE_WIDTH = 128, TILE_GAP = 14, ROW_GAP = 18;
// A tile's height: its padding around the 56-pixel icon, the spacing and
// the 18-pixel label.
constexpr float TILE_HEIGHT = 10 + 56 + 6 + 18 + 10;

// Tiles the launcher built for the last frame, traced whenever that count
// changes.
std::atomic<size_t> TILES_BUILT{0}, TILES_TRACED{0};

Element launcher_tile(const App& app, size_t index) {
    TILES_BUILT.fetch_add(1, std::memory_order_relaxed);
    const apps::AppEntry& entry = app.apps[index];
    Element col = column({views::app_tile_icon(entry), views::tile_label(entry.label)});
    col.spacing(6).align_x(Align::Center);
    Element tile = kit::text_button(col, ::Message(msg::LaunchApp{index}), Padding(10));
    tile.width(TILE_WIDTH);
    Element area = mouse_area(tile);
    area.on_right_press(::Message(msg::OpenAppMenu{index}));
    return area;
}

// Only the rows in view are built (and only their icons decoded), so the
// launcher costs the same with a dozen apps or a thousand.
Element launcher_grid(const App& app, std::vector<size_t> hits) {
    const size_t rows = (hits.size() + TILES_PER_ROW - 1) / TILES_PER_ROW;
    const size_t columns = std::min(hits.size(), TILES_PER_ROW);
    const float width = float(columns) * TILE_WIDTH + float(columns - 1) * TILE_GAP;
    auto shared = std::make_shared<const std::vector<size_t>>(std::move(hits));
    Element grid = lazy_rows("launcher-grid", rows, TILE_HEIGHT, ROW_GAP, Padding(4), [a = &app, shared](size_t r) {
        Children tiles;
        const size_t end = std::min(shared->size(), (r + 1) * TILES_PER_ROW);
        for (size_t k = r * TILES_PER_ROW; k < end; ++k) tiles.push_back(launcher_tile(*a, (*shared)[k]));
        Element line = row(std::move(tiles));
        line.spacing(TILE_GAP);
        return line;
    });
    grid.direction(Direction::Both).row_width(width).scrollbar_width(10).height(470).width(fill());
    return grid;
}

}  // namespace

void views::trace_launcher_tiles() {
    const size_t built = TILES_BUILT.exchange(0, std::memory_order_relaxed);
    if (built == 0 || !stream::trace_on() || TILES_TRACED.exchange(built) == built) return;
    std::fputs(fmt::format("[trace] launcher tiles built {:d}\n", built).c_str(), stderr);
}

Element App::launcher_layer() const {
    const auto& t = kit::theme();
    auto hits = views::launcher_hits(*this);
    Element field = text_input("launcher-query", "搜索应用", launcher_query);
    field.on_input(msg::launcher_query_text).padding(Padding(4, 8)).size(13).width(184).input_style(style::launcher_field());
    Element shield = row({kit::glyph(kit::SHIELD, 12, t.accent), kit::label("系统", 11, t.muted)});
    shield.spacing(3).align_y(Align::Center);
    Element user = row({kit::glyph(kit::USER, 12, t.muted), kit::label("普通", 11, t.muted)});
    user.spacing(3).align_y(Align::Center);
    Element header = row({kit::label("应用", 15, t.text).font(Font::Bold), hspace(8), kit::label(views::launcher_count(*this, hits.size()), 11, t.muted),
                          space(fill(), shrink()), field, hspace(8), shield, hspace(8), user, hspace(10),
                          kit::text_button("关闭", 13, t.muted, ::Message(msg::ToggleLauncher{}), Padding(2, 8))});
    header.align_y(Align::Center).width(fill());

    Element grid;
    if (hits.empty()) {
        grid = container(kit::label(apps.empty() ? "还没有应用列表" : "没有匹配的应用", 14, t.muted));
        grid.width(fill()).height(470).center();
    } else {
        grid = launcher_grid(*this, std::move(hits));
    }
    Element body = column({header, grid});
    body.spacing(10);
    Element card = container(body);
    card.padding(14).width(730).style(style::launcher_panel());
    Element card_area = mouse_area(card);
    card_area.on_press(::Message(msg::Noop{}));
    Element backdrop = container(card_area);
    backdrop.width(fill()).height(fill()).center().style(style::launcher_backdrop());
    Element layer = mouse_area(backdrop);
    layer.on_press(::Message(msg::ToggleLauncher{}));
    return layer;
}

Element App::search_layer() const {
    const auto& t = kit::theme();
    const auto hits = search_hits();
    const size_t rows = geometry::search_rows(viewport.second);
    const size_t selected = std::min(search_selected, hits.empty() ? size_t(0) : hits.size() - 1);

    Element input = text_input("search", "搜索应用…", search.value_or(""));
    input.on_input(msg::search_changed_text).on_submit(::Message(msg::SearchActivate{})).padding(0).size(17).width(fill());
    input.input_style(style::search_field());
    Element field_row = row({kit::glyph(kit::SEARCH, 18, t.muted), hspace(9), input, hspace(9),
                             kit::text_button("Esc", 12, t.muted, ::Message(msg::CloseSearch{}), Padding(2, 6))});
    field_row.align_y(Align::Center);
    Element field = container(field_row);
    field.padding(Padding(10, 12)).style(style::search_box()).width(fill());

    Children results;
    for (size_t k = 0; k < hits.size() && k < rows; ++k) {
        const apps::AppEntry& e = apps[hits[k]];
        const bool on = k == selected;
        Element picture = image(kit::icon_image(e));
        picture.width(22).height(22);
        Element line = row({picture, hspace(10), kit::label(e.label, 15, on ? t.text : t.muted), space(fill(), shrink()),
                            kit::label(one_line(e.component, 30), 12, t.muted)});
        line.align_y(Align::Center).width(fill());
        Element b = button(line);
        b.padding(Padding(6, 10)).width(fill()).on_press(::Message(msg::LaunchApp{hits[k]}));
        b.style(on ? ButtonStyle(primary_button) : ButtonStyle(style::text_button));
        results.push_back(b);
    }
    if (results.empty()) results.push_back(kit::label(search.value_or("").empty() ? "输入应用名，边打边筛" : "没有匹配的应用", 14, t.muted));
    Element list = column(std::move(results));
    list.spacing(2).width(fill());
    const std::string hint = hits.size() > rows
                                 ? fmt::format("{} 个匹配，只画前 {} 个 · ↑↓ 选择 · Enter 打开", hits.size(), rows)
                                 : fmt::format("{} 个匹配 · ↑↓ 选择 · Enter 打开 · Esc 关闭", hits.size());
    Element col = column({field, list, kit::label(hint, 12, t.muted)});
    col.spacing(8).padding(10).width(fill());
    Element card = container(col);
    card.key("search-card");
    // As wide as the window allows, at most 640.
    card.width(std::min(geometry::area(viewport).first - 32, 640.0f)).style(style::search_card());
    Element centred = container(card);
    centred.width(fill()).height(fill()).padding(16).center();
    Element shade = container(space());
    shade.width(fill()).height(fill()).style(style::search_backdrop());
    Element layer = mouse_area(stack({shade, centred}));
    layer.on_press(::Message(msg::CloseSearch{}));
    return layer;
}
