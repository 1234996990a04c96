// Not drawn yet: an empty space until this feature's views are built.

#include "app/view.hpp"

gui::Element view_tools_tab(const App&) { return gui::space(); }
gui::Element view_tasks_tab(const App&) { return gui::space(); }
