#include "gui/theme.hpp"

#include <cmath>

namespace gui {

namespace {

constexpr float PI = 3.14159265358979f;
const Color WHITE{1, 1, 1, 1};
const Color BLACK{0, 0, 0, 1};
const Color NONE{0, 0, 0, 0};

const ThemePalette& P() { return current_palette(); }

Style box(Background bg, Color border = NONE, float width = 0, Radius radius = {}, Shadow shadow = {}) {
    Style s;
    if (!std::holds_alternative<std::monostate>(bg)) s.backgrounds.push_back(std::move(bg));
    s.border = {border, width, radius};
    s.shadow = shadow;
    return s;
}

Style with_text(Style s, Color text) {
    s.text = text;
    return s;
}

// Hover-only buttons: nothing at rest or disabled, `hot` when hovered or pressed.
Style hover_fill(Status status, Color hot, Color text, float radius) {
    bool lit = status == Status::Hovered || status == Status::Pressed;
    return with_text(box(lit ? Background(hot) : Background(), NONE, 0, radius), text);
}

float pick(Status s, float active, float hovered, float pressed, float disabled) {
    switch (s) {
        case Status::Active: return active;
        case Status::Hovered: return hovered;
        case Status::Pressed: return pressed;
        case Status::Disabled: break;
    }
    return disabled;
}

Style raised_button(Color toward, float t, Color border) {
    const auto& p = P();
    Color bg = mix(p.surface, toward, t);
    bg.a = std::max(p.surface.a, 0.85f);
    return with_text(box(bg, border, 1, 9), p.text);
}

TextInputStyle field_look(Color border, float width, float radius) {
    const auto& p = P();
    TextInputStyle s;
    s.box = box(Background(), border, width, radius);
    s.icon = p.muted;
    s.placeholder = p.muted;
    s.value = p.text;
    s.selection = p.accent;
    return s;
}

Element filled_box(float width, float height, Style st) {
    Element e = container(space());
    e.width(fixed(width)).height(fixed(height)).style(std::move(st));
    return e;
}

}  // namespace

Gradient linear(float angle, std::vector<GradientStop> stops) { return {angle, std::move(stops)}; }

Background frosted_surface() {
    const auto& p = P();
    if (!p.frosted) return p.surface;
    return linear(PI, {{0, {0.235f, 0.286f, 0.337f, 1}}, {0.07f, p.surface}, {1, p.surface}});
}

Color card_fill() {
    const auto& p = P();
    return p.light_base() ? p.text.with_alpha(0.035f) : Color{1, 1, 1, 0.045f};
}
Color card_edge() {
    const auto& p = P();
    return p.light_base() ? p.text.with_alpha(0.22f) : Color{1, 1, 1, 0.12f};
}
Color track_colour() { return P().track(); }
Color edge_colour() { return P().edge(); }

Element wallpaper() {
    const auto& p = P();
    Style s;
    s.background(linear(PI, {{0, p.backdrop_top}, {1, p.backdrop_bottom}}));
    if (p.frosted) {
        auto glow = [](Color c, float angle, float at) {
            return linear(angle, {{0, c.with_alpha(0)}, {at, c}, {1, c.with_alpha(0)}});
        };
        s.background(glow({0.36f, 0.74f, 1, 0.2f}, 0.82f, 0.4f));
        s.background(glow({0.62f, 0.5f, 1, 0.13f}, 2.5f, 0.62f));
        s.background(linear(PI, {{0, {0.8f, 0.91f, 1, 0.14f}}, {0.45f, {0.8f, 0.91f, 1, 0}}}));
    }
    Element e = container(space());
    e.width(fill()).height(fill()).style(std::move(s));
    return e;
}

Element surface(Element content) {
    content.width(fill()).height(fill());
    Element e = stack({wallpaper(), std::move(content)});
    e.width(fill()).height(fill());
    return e;
}

Element pill_look(const std::string& label, bool quiet) {
    // A filled pill's label takes the ink that reads on the accent: light
    // text on a yellow or light blue accent was barely there.
    Element e = button(text(label).size(13).color(quiet ? P().text : ink_on(P().accent)));
    e.padding(Padding(6, 13)).style(ButtonStyle([quiet](Status s) { return style::pill(quiet, s); }));
    return e;
}

float busy_dot_alpha(float pulse_phase) {
    return 0.35f + 0.45f * (0.5f + 0.5f * std::sin(2 * PI * pulse_phase));
}

Element pill_busy(const std::string& label, float pulse_phase) {
    Element r = row({filled_box(5, 5, style::busy_dot(pulse_phase)), text(label).size(13).color(P().text)});
    r.spacing(6).align_y(Align::Center);
    Element e = container(std::move(r));
    e.padding(Padding(6, 13)).style(style::busy_pill());
    return e;
}

Style primary_button(Status s) {
    const auto& p = P();
    return raised_button(p.accent, pick(s, 0.20f, 0.26f, 0.32f, 0.20f), p.accent);
}

Style secondary_button(Status s) {
    const auto& p = P();
    return raised_button(p.text, pick(s, 0.13f, 0.20f, 0.26f, 0.13f), p.edge());
}

Color confirm_color(bool danger) {
    const auto& p = P();
    return danger ? Color{0.96f, 0.42f, 0.4f, 1} : p.text.with_alpha(1);
}

Element confirm_icon_look(std::uint32_t glyph, bool danger) {
    Element e = button(icon(glyph, 32).color(confirm_color(danger)));
    e.width(fixed(72)).height(fixed(72)).padding(0).center();
    e.style(ButtonStyle([danger](Status s) { return style::confirm(danger, s); }));
    return e;
}

Element hairline(Color color) {
    Element e = container(space());
    e.width(fill()).height(fixed(1)).style(style::hairline(color));
    return e;
}

Element toggle_switch(bool on) {
    Element track = container(filled_box(16, 16, style::switch_knob()));
    track.width(fixed(40)).height(fixed(22)).padding(3).align_x(on ? Align::End : Align::Start).align_y(Align::Center);
    track.style(style::switch_track(on));
    return track;
}

namespace style {

Style header_bar() { return box(P().bar); }
Style panel_card(bool highlight) {
    const auto& p = P();
    // A soft shadow is no surface: on the light theme it was all there was.
    Shadow shadow = p.light_base() ? Shadow{} : Shadow{{0, 0, 0, 0.18f}, {0, 4}, 14};
    return box(card_fill(), highlight ? p.accent.with_alpha(0.35f) : card_edge(), 1, 20, shadow);
}
Style dock_panel() { return box(P().frosted ? frosted_surface() : Background(P().border), NONE, 0, 18); }
Style dock_divider() { return box(Color{1, 1, 1, 0.18f}); }
// The search field's own edge: the field inside it draws none.
Style search_box() { return box(P().bar, P().edge(), 1, 10); }
Style search_card() {
    return box(frosted_surface(), {1, 1, 1, 0.18f}, 1, 16, {{0, 0, 0, 0.45f}, {0, 12}, 30});
}
Style search_backdrop() { return box(Color{0, 0, 0, 0.38f}); }
TextInputStyle search_field() { return field_look(NONE, 0, 0); }
Style launcher_panel() { return box(frosted_surface(), P().border, 1, 16, {{0, 0, 0, 0.45f}, {0, 12}, 32}); }
Style launcher_backdrop() { return box(P().scrim); }
TextInputStyle launcher_field() { return field(); }
TextInputStyle field() { return field_look(P().edge(), 1, 8); }
Style title_bar() { return box(P().title_bar, NONE, 0, Radius(10, 10, 0, 0)); }
Style window_frame(bool focused) { return box(P().window_body, focused ? P().accent : P().border, 1, 10); }
Style immersive_backdrop() { return box(P().window_body); }
Style immersive_chip() { return box(Color{0, 0, 0, 0.35f}, NONE, 0, 8); }
Style palette_card() {
    return box(frosted_surface(), {1, 1, 1, 0.18f}, 1, 14, {{0, 0, 0, 0.45f}, {0, 10}, 26});
}
Style fleet_card() {
    const auto& p = P();
    Background fill = p.frosted ? frosted_surface() : Background(p.surface.with_alpha(1));
    return box(std::move(fill), {1, 1, 1, 0.18f}, 1, 14, {{0, 0, 0, 0.4f}, {0, 8}, 22});
}
Style power_menu_card() {
    return box(P().backdrop_top, {1, 1, 1, 0.16f}, 1, 14, {{0, 0, 0, 0.35f}, {0, 6}, 18});
}
Style update_sheet(bool mandatory) { return box(frosted_surface(), mandatory ? P().accent : P().border, 1, 14); }
Style update_backdrop(bool mandatory) { return box(Color{0, 0, 0, mandatory ? 0.88f : 0.6f}); }
Style app_menu_card() {
    bool light = std::string_view(P().name) == "light";
    return box(frosted_surface(), P().border, 1, 17, {{0, 0, 0, light ? 0.18f : 0.45f}, {0, 16}, 36});
}
Style tile_badge() { return box(P().surface, P().border, 1, 5); }
Style placeholder_card() { return box(Color{1, 1, 1, 0.05f}, P().border, 1, 14); }
Style progress_track() { return box(track_colour(), NONE, 0, 3); }
Style progress_fill() { return box(P().accent, NONE, 0, 3); }
Style busy_pill() { return box(Color{1, 1, 1, 0.06f}, P().accent.with_alpha(0.45f), 1, 999); }
Style busy_dot(float pulse_phase) { return box(P().accent.with_alpha(busy_dot_alpha(pulse_phase)), NONE, 0, 3); }
// Off, the track is a light veil on the dark themes; on the light theme a
// white veil on a white sheet hid the switch, so there it is a grey strong
// enough for the white knob and the sheet both to stand out from.
Style switch_track(bool on) {
    const auto& p = P();
    if (on) return box(p.accent, NONE, 0, 11);
    return box(p.light_base() ? p.muted.with_alpha(0.75f) : Color{1, 1, 1, 0.2f}, NONE, 0, 11);
}
Style switch_knob() { return box(WHITE, NONE, 0, 8); }
Style icon_plate(float icon_size) { return box(Color{1, 1, 1, 0.06f}, NONE, 0, 0.27f * icon_size); }
Style hairline(Color color) { return box(color); }

Style pill(bool quiet, Status) {
    const auto& p = P();
    // The settled pill is an outline on its card: it has to show there.
    if (quiet) return with_text(box(Color{1, 1, 1, 0.04f}, p.edge(), 1, 999), p.muted);
    return with_text(box(p.accent, p.accent, 1, 999), ink_on(p.accent));
}

Style confirm(bool danger, Status s) {
    Color c = confirm_color(danger);
    return box(c.with_alpha(pick(s, 0.10f, 0.20f, 0.28f, 0.10f)), c.with_alpha(0.30f), 1, 36);
}

Style dock_button(Status s) {
    const auto& p = P();
    float a = pick(s, 0, 0.10f, 0.16f, 0);
    return box(a > 0 ? Background(p.text.with_alpha(a)) : Background(), NONE, 0, 9);
}

Style header_button(Status s) { return hover_fill(s, {1, 1, 1, 0.1f}, P().text, 7); }
Style menu_row(Status s) { return hover_fill(s, P().border, P().text, 9); }
Style desktop_tile(Status s) { return hover_fill(s, P().border, P().text, 10); }
Style window_control(bool closing, Status s) {
    return hover_fill(s, closing ? Color{0.8f, 0.25f, 0.26f, 1} : Color{1, 1, 1, 0.16f},
                      closing ? P().text : P().muted, 6);
}
Style text_button(Status) { return Style{}; }

}  // namespace style

}  // namespace gui
