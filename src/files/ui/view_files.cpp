// Not drawn yet: an empty space until this feature's views are built.

#include "app/view.hpp"

gui::Element view_files_page(const App&) { return gui::space(); }
gui::Element view_files_window_body(const App&, gui::Size) { return gui::space(); }
