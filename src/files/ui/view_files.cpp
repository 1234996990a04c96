// The file manager, as the Files page and as the body of its desktop window:
// places and storage on the left; the path bar, the rename bars, the list or
// grid, and the transfers on the right; the toolbar and the note below. It
// reads the record and sends messages; the rules it draws by are in
// files_ui.hpp. Only the rows in view are built, so a long folder costs what
// a short one does.

#include <fmt/format.h>

#include "app/view.hpp"
#include "base/config.hpp"
#include "base/helpers.hpp"
#include "files/files.hpp"
#include "files/ui/files_ui.hpp"
#include "gui/theme.hpp"

namespace {

using namespace gui;

const ThemePalette& P() { return current_palette(); }

Style box(std::optional<Color> background, std::optional<Color> border, float radius) {
    Style s;
    if (background) s.background(*background);
    if (border) s.border = {*border, 1, Radius(radius)};
    else s.border.radius = Radius(radius);
    return s;
}

bool hot(Status s) { return s == Status::Hovered || s == Status::Pressed; }

// A borderless text button that always sends its message; off actions are
// only drawn muted.
Element file_action(const std::string& label, Color color, ::Message message) {
    Element b = button(gui::text(label).size(13).color(color));
    b.padding(Padding(3, 7)).style(ButtonStyle(style::text_button)).on_press(std::move(message));
    return b;
}

Element file_nav(const std::string& glyph, ::Message message) {
    Element b = button(gui::text(glyph).size(15).color(P().text));
    b.padding(Padding(3, 8)).style(ButtonStyle(style::text_button)).on_press(std::move(message));
    return b;
}

Element toolbar_separator(Color color) {
    Element e = container(space());
    e.width(fixed(1)).height(fixed(14)).style(box(color, std::nullopt, 0));
    return e;
}

// A bar piece of a fixed size.
Element piece(float width, float height, Color color, float radius) {
    Element e = container(space());
    e.width(fixed(width)).height(fixed(height)).style(box(color, std::nullopt, radius));
    return e;
}

// ---- sidebar -------------------------------------------------------------------

Element place_button(const files_ui::Place& place, bool current) {
    const Color accent = P().accent, ink = P().text;
    Element b = button(gui::text(place.label).size(14).color(current ? accent : ink));
    b.width(fill()).padding(Padding(5, 8)).on_press(::Message(msg::FilesGo{place.path}));
    b.style(ButtonStyle([current, accent, ink](Status s) {
        if (current) return box(accent.with_alpha(0.16f), std::nullopt, 7);
        return box(hot(s) ? std::optional<Color>(ink.with_alpha(0.07f)) : std::nullopt, std::nullopt, 7);
    }));
    return b;
}

Element storage_block(const App& app) {
    Children parts{gui::text("存储").size(12).color(P().muted)};
    if (app.files_storage) {
        auto [used, total] = *app.files_storage;
        auto [filled, rest] = files_ui::storage_bar(used, total);
        parts.push_back(row({piece(filled, 4, P().accent, 2), piece(rest, 4, P().text.with_alpha(0.06f), 2)}));
        parts.push_back(gui::text(fmt::format("{} / {}", files::human_size(used), files::human_size(total)))
                            .size(11)
                            .color(P().muted));
    } else {
        parts.push_back(gui::text("正在读取…").size(11).color(P().muted));
    }
    return column(std::move(parts)).spacing(5);
}

Element sidebar(const App& app) {
    Children places;
    for (const auto& place : files_ui::PLACES) places.push_back(place_button(place, app.files_path == place.path));
    Element inner = column({gui::text("位置").size(12).color(P().muted), column(std::move(places)).spacing(2),
                            space(fill(), fill()), storage_block(app)})
                        .spacing(8);
    Element e = container(inner);
    e.width(fixed(170)).height(fill()).padding(10);
    e.style(box(P().text.with_alpha(0.028f), P().text.with_alpha(0.11f), 10));
    return e;
}

// ---- path bar, rename bars ----------------------------------------------------------

Style bar_style() { return box(P().text.with_alpha(0.028f), P().text.with_alpha(0.06f), 9); }

Element path_bar(const App& app, bool in_window) {
    Children items{file_nav("↑", msg::FilesGo{files::parent(app.files_path)}),
                   file_nav("⟳", msg::FilesGo{app.files_path}),
                   gui::text(app.files_path.empty() ? "/" : files_ui::display_name(app.files_path))
                       .size(14)
                       .color(P().text)
                       .wrap(false)
                       .width(fill())};
    if (in_window) {
        items.push_back(space(fixed(0)));
    } else {
        Element close = button(gui::text("×").size(17).color(P().muted));
        close.padding(Padding(0, 6)).style(ButtonStyle(style::text_button)).on_press(::Message(msg::CloseWindow{}));
        items.push_back(close);
    }
    Element e = container(row(std::move(items)).spacing(6).padding(Padding(7, 9)).align_y(Align::Center));
    e.width(fill()).style(bar_style()).clip();
    return e;
}

TextInputStyle field_style() {
    TextInputStyle s;
    s.box = box(P().text.with_alpha(0.028f), P().text.with_alpha(0.11f), 7);
    s.icon = P().muted;
    s.placeholder = P().muted;
    s.value = P().text;
    s.selection = P().accent;
    return s;
}

Element rename_bar(const App& app) {
    Element input = text_input("files-rename", "新名字…", app.files_rename->second);
    input.size(14).padding(6).width(fixed(240)).input_style(field_style());
    input.on_input(msg::files_rename_changed_text).on_submit(::Message(msg::FilesRename{}));
    return row({input, file_action("改名", P().accent, msg::FilesRename{}),
                file_action("取消", P().muted, msg::FilesRenameCancel{})})
        .spacing(6)
        .align_y(Align::Center);
}

Element batch_bar(const App& app) {
    Element input = text_input("files-batch", "{n} 序号 / {name} 原名", *app.files_batch);
    input.size(14).padding(6).width(fixed(240)).input_style(field_style());
    input.on_input(msg::files_batch_changed_text).on_submit(::Message(msg::FilesBatchRename{}));
    return row({gui::text("模式").size(12).color(P().muted), input, file_action("执行", P().accent, msg::FilesBatchRename{}),
                file_action("取消", P().muted, msg::FilesBatchCancel{})})
        .spacing(6)
        .align_y(Align::Center);
}

// ---- the list panel -----------------------------------------------------------------

Element header_cell(const App& app, const char* label, files::SortKey key, Length width, Align align) {
    const bool sorted = app.files_sort_key == uint8_t(key);
    std::string caption = sorted ? fmt::format("{}{}", label, app.files_sort_desc ? " ↓" : " ↑") : label;
    Element t = gui::text(std::move(caption)).size(11).color(sorted ? P().accent : P().muted).wrap(false);
    t.width(fill()).align_x(align);
    Element b = button(t);
    b.width(width).padding(0).style(ButtonStyle(style::text_button)).on_press(::Message(msg::FilesSortBy{uint8_t(key)}));
    return b;
}

Element list_header(const App& app) {
    return row({space(fixed(32)), header_cell(app, "名称", files::SortKey::Name, fill(), Align::Start),
                header_cell(app, "时间", files::SortKey::Time, fixed(84), Align::End),
                header_cell(app, "大小", files::SortKey::Size, fixed(70), Align::End), space(fixed(46))})
        .spacing(6)
        .padding(Padding(7, 8))
        .align_y(Align::Center);
}

Element grid_header(const App& app) {
    const Color muted = P().muted;
    return row({gui::text("缩略图").size(11).color(muted), space(fixed(8)),
                gui::text(fmt::format("{} 项", app.files.size())).size(11).color(muted), space(fill()),
                gui::text("双击打开").size(11).color(muted)})
        .spacing(6)
        .padding(Padding(7, 8))
        .align_y(Align::Center);
}

// The cached thumbnail fitted into the box, else the entry's glyph.
Element entry_icon(const App& app, const files::Entry& e, const std::string& path, float box_w, float box_h,
                   float glyph_size) {
    if (auto thumb = app.thumbs.find(path); thumb != app.thumbs.end()) {
        Element img = image(thumb->second);
        img.width(fixed(box_w)).height(fixed(box_h)).fit(Fit::Contain);
        return img;
    }
    const Color c = e.kind == files::Kind::Dir ? P().accent : P().muted;
    return gui::text(files_ui::glyph(e)).size(glyph_size).color(c).wrap(false);
}

Element list_row(const App& app, size_t i, int64_t now) {
    const auto& e = app.files[i];
    const std::string label = files::label(e.name);
    const std::string path = files::join(app.files_path, label);
    const bool selected = app.files_selected.contains(i);
    const bool hovered = !selected && app.files_hover == i;
    const Color accent = P().accent, ink = P().text, muted = P().muted;

    Element marker = container(space());
    marker.width(fixed(2)).height(fixed(15)).style(box(selected ? std::optional(accent) : std::nullopt, std::nullopt, 1));
    Element icon_cell = container(entry_icon(app, e, path, 16, 16, 15));
    icon_cell.width(fixed(18)).align_x(Align::Center);
    Element name = container(gui::text(files_ui::display_name(label)).size(14).color(selected ? accent : ink).wrap(false));
    name.width(fill()).clip();
    Element when = gui::text(files_ui::time_text(e, now)).size(11).color(muted).wrap(false);
    when.width(fixed(84)).align_x(Align::End);
    Element size = gui::text(e.kind == files::Kind::Dir ? "—" : files::human_size(e.size)).size(12).color(muted).wrap(false);
    size.width(fixed(70)).align_x(Align::End);

    const auto action = files_ui::row_action(e);
    ::Message press = action == files_ui::RowAction::Open       ? ::Message(msg::FilesGo{path})
                    : action == files_ui::RowAction::Download ? ::Message(msg::FilesDownload{path})
                                                              : ::Message(msg::FilesOpen{i});
    Element act = button(gui::text(std::string(files_ui::action_label(action))).size(12).color(accent));
    act.padding(Padding(2, 6)).style(ButtonStyle(style::text_button)).on_press(std::move(press));
    Element act_cell = container(act);
    act_cell.width(fixed(46)).align_x(Align::End);

    Element body = container(row({marker, icon_cell, name, when, size, act_cell}).spacing(6).align_y(Align::Center));
    body.width(fill()).height(fixed(28)).padding(Padding(0, 6)).align_y(Align::Center);
    if (selected) body.style(box(accent.with_alpha(0.16f), accent.with_alpha(0.45f), 7));
    else if (hovered) body.style(box(ink.with_alpha(0.07f), ink.with_alpha(0.11f), 7));
    Element area = mouse_area(body);
    area.width(fill()).on_press(::Message(msg::FilesClick{i})).on_enter(::Message(msg::FilesHoverRow{i})).on_leave(::Message(msg::FilesLeaveRow{i}));
    return area;
}

Element grid_tile(const App& app, size_t i) {
    const auto& e = app.files[i];
    const std::string label = files::label(e.name);
    const std::string path = files::join(app.files_path, label);
    const bool selected = app.files_selected.contains(i);
    const bool hovered = !selected && app.files_hover == i;
    const Color accent = P().accent, ink = P().text;

    Element icon_box = container(entry_icon(app, e, path, 96, 72, 34));
    icon_box.width(fixed(96)).height(fixed(72)).center().clip();
    Element name = gui::text(fit_label(files_ui::display_name(label), 10, 112)).size(12).color(selected ? accent : ink);
    name.wrap(false);
    Element name_box = container(name);
    name_box.width(fill()).height(fixed(14)).center().clip();
    Element tile = container(column({icon_box, name_box}).spacing(4).align_x(Align::Center));
    tile.width(fixed(128)).height(fixed(120)).padding(6);
    if (selected) tile.style(box(accent.with_alpha(0.16f), accent.with_alpha(0.45f), 9));
    else if (hovered) tile.style(box(ink.with_alpha(0.09f), ink.with_alpha(0.17f), 9));
    else tile.style(box(std::nullopt, ink.with_alpha(0.06f), 9));
    Element area = mouse_area(tile);
    area.on_press(::Message(msg::FilesClick{i})).on_enter(::Message(msg::FilesHoverRow{i})).on_leave(::Message(msg::FilesLeaveRow{i}));
    return area;
}

Element list_content(const App& app) {
    if (app.files.empty()) {
        Element line = container(gui::text(app.files_loading ? "正在读取…" : "这个目录是空的").size(14).color(P().muted));
        line.width(fill()).padding(24).align_x(Align::Center);
        return scrollable("files-list", line).scrollbar_width(10);
    }
    const App* a = &app;
    if (!app.files_grid) {
        const int64_t now = int64_t(stamp());
        return lazy_rows("files-list", app.files.size(), 28, 0, Padding(4, 2, 6, 2),
                         [a, now](size_t i) { return list_row(*a, i, now); })
            .scrollbar_width(10);
    }
    const float margin = float(config::get().window_margin);
    const size_t columns = files_ui::grid_columns(files_ui::grid_width(app.windows, app.viewport.first, margin));
    const size_t rows = (app.files.size() + columns - 1) / columns;
    return lazy_rows("files-list", rows, 120, 8, Padding(8, 6),
                     [a, columns](size_t r) {
                         Children tiles;
                         for (size_t i = r * columns; i < std::min(a->files.size(), (r + 1) * columns); ++i)
                             tiles.push_back(grid_tile(*a, i));
                         return row(std::move(tiles)).spacing(8);
                     })
        .scrollbar_width(10);
}

Element list_panel(const App& app) {
    Element inner = column({app.files_grid ? grid_header(app) : list_header(app), hairline(P().text.with_alpha(0.06f)),
                            list_content(app)});
    Element panel = container(inner);
    panel.width(fill()).height(fill()).style(box(P().text.with_alpha(0.028f), P().text.with_alpha(0.11f), 10)).clip();
    Element area = mouse_area(panel);
    // Sized like the panel it wraps, or it would take the whole column.
    area.width(fill()).height(fill()).on_press(::Message(msg::FilesClearSelection{}));
    return area;
}

// ---- transfers, toolbar, status -------------------------------------------------------

Element transfer_row(const App& app, size_t i) {
    const auto& t = app.transfers[i];
    const uint32_t pct = files_ui::transfer_pct(t.done, t.total);
    auto [filled, rest] = files_ui::transfer_bar(pct);
    Children items{gui::text(t.direction == "up" ? "↑" : "↓").size(12).color(P().accent),
                   gui::text(one_line(t.file_name, 24)).size(12).color(P().text).wrap(false),
                   row({piece(filled, 3, P().accent, 0), piece(rest, 3, P().text.with_alpha(0.06f), 0)}),
                   space(fill()),
                   gui::text(fmt::format("{} {}% · {}", t.status, pct, files::human_size(t.done))).size(11).color(P().muted)};
    if (t.status == "排队" || t.status == "传输中")
        items.push_back(file_action("取消", P().muted, msg::TransferFailed{"已取消", i}));
    return row(std::move(items)).spacing(5).align_y(Align::Center);
}

Element transfer_panel(const App& app) {
    Children lines;
    if (!app.transfers.empty()) {
        for (size_t i : files_ui::shown_transfers(app.transfers.size())) lines.push_back(transfer_row(app, i));
    } else {
        for (size_t k = 0; k < app.transfer_history.size() && k < 2; ++k)
            lines.push_back(gui::text(fmt::format("· {}", files_ui::display_name(app.transfer_history[k])))
                                .size(11)
                                .color(P().muted)
                                .wrap(false));
    }
    Element e = container(column(std::move(lines)).spacing(3));
    e.width(fill()).padding(Padding(0, 8)).clip();
    return e;
}

Element view_toggle(const App& app) {
    const bool grid = app.files_grid;
    const Color ink = P().text;
    Element b = button(row({icon(grid ? 0xE10C : 0xE105, 16).color(ink), gui::text(grid ? "列表" : "缩略图").size(12).color(ink)})
                           .spacing(4)
                           .align_y(Align::Center));
    b.padding(Padding(3, 8)).on_press(::Message(msg::SetFilesGrid{!grid}));
    b.style(ButtonStyle([ink](Status s) {
        return hot(s) ? box(ink.with_alpha(0.07f), ink.with_alpha(0.11f), 7)
                      : box(ink.with_alpha(0.028f), ink.with_alpha(0.06f), 7);
    }));
    return b;
}

Element toolbar(const App& app) {
    const Color on = P().accent, off = P().muted, rule = P().text.with_alpha(0.06f);
    const size_t picked = app.files_selected.size();
    Element undo = app.files_trashed ? file_action("撤销删除", on, msg::FilesRestore{}) : space(fixed(0));
    Element tools = row({file_action("复制", picked ? on : off, msg::FilesCutCopy{"copy"}),
                         file_action("剪切", picked ? on : off, msg::FilesCutCopy{"cut"}),
                         file_action("粘贴", app.files_clipboard.empty() ? off : on, msg::FilesPaste{}),
                         toolbar_separator(rule),
                         file_action("批量改名", picked >= 2 ? on : off, msg::FilesPlan{}),
                         file_action("改名", picked == 1 ? on : off, msg::FilesRenameStart{}),
                         toolbar_separator(rule),
                         file_action("＋文件夹", on, msg::FilesNewFolder{}),
                         file_action("删除", picked ? on : off, msg::FilesTrash{}),
                         undo,
                         toolbar_separator(rule),
                         view_toggle(app)})
                        .spacing(4)
                        .padding(Padding(6, 10))
                        .align_y(Align::Center);
    Element bar = container(tools);
    bar.style(bar_style());
    Element outer = container(bar);
    outer.width(fill()).padding(Padding(6, 0, 0, 0));
    return outer;
}

Element status_row(const App& app) {
    Children items{gui::text(files_ui::display_name(app.files_note)).size(12).color(P().muted).wrap(false).width(fill())};
    if (!app.files_selected.empty())
        items.push_back(gui::text(fmt::format("已选 {} 项", app.files_selected.size())).size(12).color(P().accent));
    Element e = container(row(std::move(items)).spacing(8).align_y(Align::Center));
    e.width(fill()).padding(Padding(0, 8)).clip();
    return e;
}

Element files_view(const App& app, bool in_window) {
    Children main{path_bar(app, in_window)};
    if (app.files_rename) main.push_back(rename_bar(app));
    if (app.files_batch) main.push_back(batch_bar(app));
    main.push_back(list_panel(app));
    if (!app.transfers.empty() || !app.transfer_history.empty()) main.push_back(transfer_panel(app));
    Element main_column = column(std::move(main)).spacing(8);
    main_column.width(fill()).height(fill());

    Children outer;
    if (!in_window)
        outer.push_back(row({gui::text("文件").size(17).font(Font::Bold).color(P().text), space(fixed(8)),
                             gui::text(fmt::format("{} 项", app.files.size())).size(12).color(P().muted)})
                            .align_y(Align::Center));
    outer.push_back(row({sidebar(app), main_column}).spacing(10).height(fill()));
    outer.push_back(toolbar(app));
    outer.push_back(hairline(P().text.with_alpha(0.11f)));
    outer.push_back(status_row(app));

    Element frame = container(column(std::move(outer)).spacing(8));
    frame.width(fill()).height(fill()).padding(12);
    if (!in_window) frame.style(box(P().window_body, std::nullopt, 0));
    return frame;
}

}  // namespace

gui::Element view_files_page(const App& app) { return files_view(app, false); }
gui::Element view_files_window_body(const App& app, gui::Size) { return files_view(app, true); }
