#include "app/view.hpp"
#include "gui/theme.hpp"

// The desktop shell draws here; until it does, the themed wallpaper.
gui::Element view(const App&) { return gui::wallpaper(); }
