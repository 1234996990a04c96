// The phone panel's operations on the record; not built yet.

#include "app/app.hpp"
#include "app/task.hpp"

Task App::refresh_panel() { return {}; }
RectF App::monitor_rect() const { return {}; }
