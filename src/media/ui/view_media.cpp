// Not drawn yet: an empty space until this feature's views are built.

#include "app/view.hpp"

gui::Element view_player_card(const App&) { return gui::space(); }
gui::Element view_viewer_window_body(const App&, gui::Size) { return gui::space(); }
gui::Element view_preview_page(const App&) { return gui::space(); }
