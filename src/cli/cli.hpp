#pragma once
// The command-line front end of the one executable.

#include <string>
#include <vector>

// Carries out a command-line request (program path first in the list) and
// answers true, or answers false when the desktop should start. Commands that
// end with a status other than 0 end the process themselves.
bool run_cli(const std::vector<std::string>& args);

// The file named with "--viewer", for the desktop to open at start; empty
// when none. Set by run_cli before it answers false.
extern std::string OPEN_REQUESTED;
