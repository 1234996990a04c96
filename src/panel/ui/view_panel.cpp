// Not drawn yet: an empty space until this feature's views are built.

#include "app/view.hpp"

gui::Element view_phone_panel(const App&) { return gui::space(); }
gui::Element view_monitor_window(const App&) { return gui::space(); }
