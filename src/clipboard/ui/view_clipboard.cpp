// The clipboard tab: the sync card, both sides' current texts and the history.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/view.hpp"
#include "base/helpers.hpp"
#include "clipboard/clip_text.hpp"
#include "clipboard/ui/clip_tab.hpp"
#include "gui/theme.hpp"
#include "panel/ui/chart_view.hpp"

namespace cliptab {
namespace {

using gui::Element;

const ThemePalette& theme() { return current_palette(); }

gui::Style box(Rgba background, float radius, std::optional<Rgba> border = std::nullopt) {
    gui::Style s;
    s.background(background);
    s.border.radius = gui::Radius(radius);
    if (border) {
        s.border.color = *border;
        s.border.width = 1;
    }
    return s;
}

Element label(const std::string& content, float size, Rgba color) {
    Element e = gui::text(content);
    e.size(size).color(color);
    return e;
}

Element text_button(const std::string& content, float size, Rgba color, std::optional<Message> message) {
    Element b = gui::button(label(content, size, color));
    b.padding(gui::Padding(2, 6)).style(gui::ButtonStyle(gui::style::text_button));
    if (message) b.on_press(std::move(*message));
    else b.enabled(false);
    return b;
}

Element glyph_box(uint32_t glyph, float glyph_size, Rgba color, float side, gui::Style style) {
    Element g = gui::icon(glyph, glyph_size);
    g.color(color);
    Element c = gui::container(g);
    c.width(side).height(side).center().style(std::move(style));
    return c;
}

Element sync_card_view(const App& app) {
    const auto& t = theme();
    const bool on = app.clip_sync, live = on && !app.serial.empty();
    const SyncCard card = sync_card(on, !app.serial.empty(), app.clip_flow_at, clipsync::Clock::now());

    Element titles = gui::column({label(on ? "剪贴板自动互通" : "剪贴板未互通", 13, t.text),
                                  label(on ? "手机与电脑，任一侧复制即可粘贴" : "打开后两侧剪贴板自动同步", 11, t.muted)});
    titles.width(gui::fill());
    Element toggle = gui::button(gui::toggle_switch(on));
    toggle.padding(0).style(gui::ButtonStyle(gui::style::text_button)).on_press(Message(msg::ToggleClipSync{}));

    // The transfer between the two tiles: a comet along the line while a flow
    // runs, a slow bouncing dot while sync is live, else the line alone.
    charts::Flow figure;
    figure.active = card.running;
    figure.elapsed = card.elapsed;
    figure.phase = app.clip_phase;
    figure.color = t.accent;
    figure.track = t.track();
    figure.fail_color = FAILURE;
    figure.linked = live;
    figure.rightward = !app.clip_flow_at || !card.running || app.clip_flow_at->direction == clipsync::Direction::ToPc;
    figure.failed = card.running && app.clip_flow_at->failed;
    Element flow = chart(figure);
    flow.width(gui::fill()).height(26);

    Element devices = gui::row({clip_device_tile(true, card.phone), flow, clip_device_tile(false, card.pc)});
    devices.spacing(6).align_y(gui::Align::Center);

    Element body = gui::column({gui::row({titles, toggle}).spacing(7).align_y(gui::Align::Center), devices,
                                label(card.status, 11, tone_color(card.tone, t))});
    body.spacing(6);
    Element framed = gui::container(body);
    framed.width(gui::fill()).padding(gui::Padding(7, 8));
    framed.style(on ? box(t.accent.with_alpha(0.1f), 10, t.accent.with_alpha(0.4f)) : box(gui::card_fill(), 10, gui::card_edge()));
    return framed;
}

Element header_row(const std::string& title, Element action) {
    Element r = gui::row({label(title, 12, theme().muted), gui::space(gui::fill()), action});
    r.align_y(gui::Align::Center);
    return r;
}

}  // namespace

// ---- the pure choices ------------------------------------------------------------------

SyncCard sync_card(bool sync_on, bool phone_selected, const std::optional<clipsync::Flow>& flow,
                   clipsync::Clock::time_point now) {
    SyncCard card;
    if (flow && clipsync::flow_running(*flow, now)) {
        card.running = true;
        card.elapsed = std::max(std::chrono::duration<float>(now - flow->started).count(), 0.f);
        if (flow->failed) {
            card.status = "写入手机失败";
            card.tone = Tone::Failure;
            card.pc = Tile::Failed;
            return card;
        }
        const bool to_pc = flow->direction == clipsync::Direction::ToPc;
        card.status = fmt::format("{} · {}", to_pc ? "手机 → 电脑" : "电脑 → 手机", clipkind::label(flow->kind));
        card.tone = Tone::Accent;
        card.phone = to_pc ? Tile::Sending : Tile::Receiving;
        card.pc = to_pc ? Tile::Receiving : Tile::Sending;
        return card;
    }
    card.status = !sync_on ? "互通已关闭" : !phone_selected ? "手机未连接" : "待命 · 每 0.7 秒比对两侧";
    return card;
}

Rgba tone_color(Tone tone, const ThemePalette& t) {
    switch (tone) {
    case Tone::Muted: return t.muted;
    case Tone::Accent: return t.accent;
    case Tone::Failure: return FAILURE;
    }
    return t.muted;
}

TileLook tile_look(Tile tile, const ThemePalette& t) {
    switch (tile) {
    case Tile::Idle: return {t.muted, t.muted.with_alpha(0.1f), std::nullopt};
    case Tile::Sending: return {t.accent, t.accent.with_alpha(0.12f), std::nullopt};
    case Tile::Receiving: return {t.accent, t.accent.with_alpha(0.22f), t.accent.with_alpha(0.5f)};
    case Tile::Failed: return {FAILURE, FAILURE.with_alpha(0.16f), FAILURE.with_alpha(0.5f)};
    }
    return {t.muted, t.muted.with_alpha(0.1f), std::nullopt};
}

namespace {

struct KindLook {
    uint32_t glyph;
    Rgba bright;
};

constexpr KindLook KIND_LOOKS[] = {
    {0xE108, {0.36f, 0.72f, 1.0f, 1}},  {0xE113, {0.72f, 0.6f, 1.0f, 1}},  {0xE137, {0.42f, 0.86f, 0.62f, 1}},
    {0xE0F3, {0.4f, 0.84f, 0.86f, 1}},  {0xE097, {0.96f, 0.74f, 0.36f, 1}}, {0xE36E, {0.96f, 0.62f, 0.44f, 1}},
    {0xE0D0, {0.8f, 0.7f, 0.56f, 1}},   {0xE1DD, {0.94f, 0.55f, 0.78f, 1}}, {0xE115, {0.56f, 0.82f, 0.72f, 1}},
    {0xE067, {0.58f, 0.76f, 0.98f, 1}}, {0xE417, {0.98f, 0.78f, 0.42f, 1}}, {0xE198, {0, 0, 0, 1}},
};

}  // namespace

Rgba kind_color(clipkind::Kind kind, const ThemePalette& t) {
    if (kind == clipkind::Kind::Text) return t.accent;
    const Rgba bright = KIND_LOOKS[static_cast<uint8_t>(kind)].bright;
    if (t.text.r + t.text.g + t.text.b > 1.5f) return bright;
    return {bright.r * 0.62f, bright.g * 0.62f, bright.b * 0.62f, bright.a};
}

uint32_t kind_glyph(clipkind::Kind kind) { return KIND_LOOKS[static_cast<uint8_t>(kind)].glyph; }

std::vector<const clipboard_log::Entry*> history_slice(const std::vector<clipboard_log::Entry>& entries, size_t from,
                                                       size_t to) {
    to = std::min(to, entries.size());
    if (from >= to) return {};
    std::vector<const clipboard_log::Entry*> out;
    out.reserve(entries.size());
    for (const auto& e : entries) out.push_back(&e);
    // Entries are contiguous, so their addresses give the history order that
    // breaks ties; only the first `to` places are put in order.
    std::partial_sort(out.begin(), out.begin() + std::ptrdiff_t(to), out.end(),
                      [](const clipboard_log::Entry* a, const clipboard_log::Entry* b) {
                          if (a->pinned != b->pinned) return a->pinned;
                          if (a->time != b->time) return a->time > b->time;
                          return a < b;
                      });
    return {out.begin() + std::ptrdiff_t(from), out.begin() + std::ptrdiff_t(to)};
}

std::vector<const clipboard_log::Entry*> history_order(const std::vector<clipboard_log::Entry>& entries) {
    return history_slice(entries, 0, entries.size());
}

Page page_of(size_t stored_page, size_t entries) {
    Page p;
    p.pages = clipboard_log::page_count(entries);
    p.shown = std::min(stored_page, p.pages - 1);
    p.from = std::min(p.shown * clipboard_log::PAGE_SIZE, entries);
    p.to = std::min(p.from + clipboard_log::PAGE_SIZE, entries);
    return p;
}

std::string pager_label(const Page& page) { return fmt::format("第 {} / {} 页", page.shown + 1, page.pages); }

// ---- widgets ------------------------------------------------------------------------------

Element clip_badge(clipkind::Kind kind) {
    const Rgba c = kind_color(kind, theme());
    return glyph_box(kind_glyph(kind), 14, c, 22, box(c.with_alpha(0.16f), 7));
}

Element clip_empty_badge() { return glyph_box(EMPTY_GLYPH, 14, theme().muted, 22, box(gui::card_fill(), 7, gui::card_edge())); }

Element clip_device_tile(bool phone, Tile state) {
    const TileLook look = tile_look(state, theme());
    return glyph_box(phone ? PHONE_GLYPH : PC_GLYPH, 15, look.glyph, 24, box(look.background, 7, look.border));
}

Element clip_source_chip(clipboard_log::Source source) {
    const bool phone = source == clipboard_log::Source::Phone;
    const Rgba c = phone ? theme().accent : theme().muted;
    Element glyph = gui::icon(phone ? PHONE_GLYPH : PC_GLYPH, 10);
    glyph.color(c);
    Element chip = gui::container(gui::row({glyph, label(phone ? "手机" : "电脑", 10, c)}).spacing(2));
    gui::Style s;
    s.border = {c.with_alpha(0.45f), 1, gui::Radius(4)};
    chip.padding(gui::Padding(0, 4)).style(s);
    return chip;
}

Element clip_side_row(const std::string& title, const std::optional<std::string>& text, const std::string& action,
                      Message message) {
    const auto& t = theme();
    const bool shown = text && !cliptext::blank(*text);
    const clipkind::Kind kind = shown ? clipkind::classify(*text) : clipkind::Kind::Text;
    gui::Children heading_parts{label(title, 11, t.muted)};
    if (shown) heading_parts.push_back(label(fmt::format("· {}", clipkind::label(kind)), 12, t.muted));
    Element heading = gui::row(std::move(heading_parts));
    heading.spacing(3);
    Element body = shown ? label(one_line(*text, 24), 13, t.text) : label("（空）", 13, t.muted);
    Element middle = gui::column({heading, body});
    middle.spacing(1).width(gui::fill());
    Element r = gui::row({shown ? clip_badge(kind) : clip_empty_badge(), middle, text_button(action, 11, t.accent, message)});
    r.spacing(6).align_y(gui::Align::Center);
    Element c = gui::container(r);
    // A card's surface: the border colour as a fill dimmed the muted text on it.
    c.width(gui::fill()).padding(8).style(box(gui::card_fill(), 8, gui::card_edge()));
    return c;
}

Element clip_pager(const Page& page) {
    const auto& t = theme();
    auto arrow = [&](uint32_t glyph, bool enabled, Message message) {
        Element g = gui::icon(glyph, 14);
        g.color(enabled ? t.accent : t.muted);
        Element b = gui::button(g);
        b.padding(gui::Padding(2, 6)).style(gui::ButtonStyle(gui::style::text_button));
        if (enabled) b.on_press(std::move(message));
        else b.enabled(false);
        return b;
    };
    Element r = gui::row({arrow(PREV_GLYPH, page.has_prev(), Message(msg::ClipPagePrev{})),
                          label(pager_label(page), 11, t.muted),
                          arrow(NEXT_GLYPH, page.has_next(), Message(msg::ClipPageNext{}))});
    r.spacing(10).align_y(gui::Align::Center);
    Element c = gui::container(r);
    c.width(gui::fill()).align_x(gui::Align::Center);
    return c;
}

Element clip_history_row(const clipboard_log::Entry& entry) {
    const auto& t = theme();
    Element upper = gui::row({clip_badge(entry.kind), label(one_line(entry.text, 22), 13, t.text)});
    upper.spacing(6).align_y(gui::Align::Center);
    Element lower = gui::row({clip_source_chip(entry.source), label(std::string(clipkind::label(entry.kind)), 12, t.muted),
                              label(relative_time(entry.time * 1000), 12, t.muted), gui::space(gui::fill()),
                              text_button("复制", 12, t.accent, Message(msg::ClipLogCopy{entry.text})),
                              text_button("发到手机", 12, t.accent, Message(msg::ClipLogToPhone{entry.text})),
                              text_button(entry.pinned ? "取消固定" : "固定", 12, t.muted, Message(msg::ClipPin{entry.text}))});
    lower.spacing(4).align_y(gui::Align::Center);
    Element c = gui::container(gui::column({upper, lower}).spacing(4));
    c.width(gui::fill()).padding(8);
    c.style(box(gui::card_fill(), 8, entry.pinned ? t.accent.with_alpha(0.45f) : gui::card_edge()));
    return c;
}

}  // namespace cliptab

gui::Element view_clipboard_tab(const App& app) {
    using namespace cliptab;
    const auto& t = current_palette();
    gui::Children parts;
    parts.push_back(sync_card_view(app));
    parts.push_back(header_row("当前内容", text_button("读取两侧", 11, t.accent, Message(msg::PollClipboards{}))));
    parts.push_back(clip_side_row("手机剪贴板", app.clip_read_phone, "→ 电脑", Message(msg::CopyPhoneClip{})));
    parts.push_back(clip_side_row("电脑剪贴板", app.clip_read_pc, "→ 手机", Message(msg::SendPcClipboard{})));
    parts.push_back(header_row(fmt::format("历史 · {}", app.clip_log.size()),
                               text_button("清空未固定", 11, t.muted, Message(msg::ClipLogAction{}))));

    const bool paged = app.clip_log.size() > clipboard_log::PAGE_SIZE;
    const Page page = page_of(app.clip_log_page, app.clip_log.size());
    if (paged) parts.push_back(clip_pager(page));
    if (app.clip_log.empty()) {
        parts.push_back(label("还没有记录：打开上面的开关，或在任一侧复制一次", 12, t.muted));
    } else {
        for (const auto* entry : history_slice(app.clip_log, page.from, page.to))
            parts.push_back(clip_history_row(*entry));
    }
    if (paged) parts.push_back(clip_pager(page));
    if (!app.notice.empty()) parts.push_back(label(app.notice, 12, t.muted));

    gui::Element body = gui::column(std::move(parts));
    body.spacing(8).padding(4).width(gui::fill());
    gui::Element scroll = gui::scrollable("clip-tab", body);
    scroll.scrollbar_width(10);
    return scroll;
}
