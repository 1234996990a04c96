#pragma once
// The command-line front end of the one executable.

#include <string>
#include <vector>

#include "app/lifecycle.hpp"

// Carries out a command-line request (program path first in the list) and
// answers true, or answers false when the desktop should start. Commands that
// end with a status other than 0 end the process themselves.
bool run_cli(const std::vector<std::string>& args);
