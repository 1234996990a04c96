// Not drawn yet: an empty space until this feature's views are built.

#include "app/view.hpp"

gui::Element view_settings_page(const App&) { return gui::space(); }
gui::Element view_update_sheet(const App&) { return gui::space(); }
