#pragma once
// The themed look: the wallpaper, the frosted surface, the shared widgets
// (pill, busy pill, primary / secondary / confirm buttons, hairline, switch)
// and the style of every role the shell's layers paint, all from the theme
// record CURRENT_PALETTE selects. Views name a role; the colours live here.

#include "gui/element.hpp"
#include "base/palette.hpp"

namespace gui {

// Gradient at `angle` radians with the given stops.
Gradient linear(float angle, std::vector<GradientStop> stops);

// The themed background filling its area (four layers for a frosted theme).
Element wallpaper();
// A stack of the wallpaper and `content` filling the page.
Element surface(Element content);
// The frosted surface background: a light rim at the top in a frosted
// theme, plain `surface` in the others.
Background frosted_surface();

// A pill button carrying `message`; `quiet` for the settled look.
Element pill_look(const std::string& label, bool quiet);
template <class M>
Element pill(const std::string& label, bool quiet, M message) {
    Element e = pill_look(label, quiet);
    e.on_press(std::move(message));
    return e;
}

// Work in progress: a pulsing dot and a label; takes no input.
// `pulse_phase` is in [0, 1).
Element pill_busy(const std::string& label, float pulse_phase);
float busy_dot_alpha(float pulse_phase);

Style primary_button(Status status);
Style secondary_button(Status status);

// A round 72 × 72 button with `glyph` at 32 px in the middle.
Element confirm_icon_look(std::uint32_t glyph, bool danger);
template <class M>
Element confirm_icon_button(std::uint32_t glyph, bool danger, M message) {
    Element e = confirm_icon_look(glyph, danger);
    e.on_press(std::move(message));
    return e;
}
Color confirm_color(bool danger);

// A one-pixel line across the available width.
Element hairline(Color color);

// The on/off switch; the row or button around it carries the message.
Element toggle_switch(bool on);

// A card on a panel: its fill and its edge. On the dark themes a light veil;
// on a light one a white veil on a white sheet shows nothing, so there the
// card is a faint tint of the ink inside a crisp edge.
Color card_fill();
Color card_edge();
// The empty part of a meter or a track: 3:1 or more against a card.
Color track_colour();
// The outline of a field or of a button on a card: 3:1 or more against it.
Color edge_colour();

// The style table: one function per role, named after the layer that owns it.
namespace style {

Style header_bar();
// A card of a panel page, its edge lit in the accent when `highlight`.
Style panel_card(bool highlight);
Style dock_panel();
Style dock_divider();
Style search_box();
Style search_card();
Style search_backdrop();
TextInputStyle search_field();
Style launcher_panel();
Style launcher_backdrop();  // also behind the settings sheet
TextInputStyle launcher_field();
// Every other text field: the theme's ink, an outline that shows.
TextInputStyle field();
Style title_bar();
Style window_frame(bool focused);
Style immersive_backdrop();
Style immersive_chip();
Style palette_card();
// The fleet panel: a card that hides the desktop under it.
Style fleet_card();
Style power_menu_card();
Style update_sheet(bool mandatory);
Style update_backdrop(bool mandatory);
Style app_menu_card();
Style tile_badge();
Style placeholder_card();
Style progress_track();
Style progress_fill();
Style busy_pill();
Style busy_dot(float pulse_phase);
Style switch_track(bool on);
Style switch_knob();
Style icon_plate(float icon_size);
Style hairline(Color color);

Style pill(bool quiet, Status status);
Style confirm(bool danger, Status status);
Style dock_button(Status status);
Style header_button(Status status);
Style menu_row(Status status);
Style desktop_tile(Status status);
Style window_control(bool closing, Status status);
// The plain text-button look: no background, no border.
Style text_button(Status status);

}  // namespace style

}  // namespace gui
