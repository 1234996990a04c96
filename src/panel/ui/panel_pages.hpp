#pragma once
// The phone panel's own tab bodies, placed by `view_phone_panel`.

#include "app/app.hpp"
#include "gui/element.hpp"

gui::Element notices_page(const App& app);
gui::Element performance_page(const App& app);
gui::Element health_page(const App& app);
gui::Element guard_page(const App& app);
