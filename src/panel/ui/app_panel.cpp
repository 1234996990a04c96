// The phone panel's operations on the record; not built yet.

#include "app/app.hpp"
#include "app/task.hpp"

Task App::refresh_panel() { return {}; }
RectF App::monitor_rect() const { return {}; }
gui::Element App::phone_panel() const { return gui::space(); }
gui::Element App::monitor_panel() const { return gui::space(); }
