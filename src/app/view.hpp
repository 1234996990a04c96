#pragma once
// The main window's element tree, rebuilt from `App` after every update.
// Reads the record only.

#include "app/app.hpp"
#include "gui/element.hpp"

gui::Element view(const App& app);
