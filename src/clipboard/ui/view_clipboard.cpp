// Not drawn yet: an empty space until this feature's views are built.

#include "app/view.hpp"

gui::Element view_clipboard_tab(const App&) { return gui::space(); }
