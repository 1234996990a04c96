// Not drawn yet: an empty space until this feature's views are built.

#include "app/view.hpp"

gui::Element view_peripherals_tab(const App&) { return gui::space(); }
