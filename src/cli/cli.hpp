#pragma once
// The command-line front end of the one executable.

#include <string>
#include <vector>

// The file the desktop opens at start, named with "--viewer"; empty when none.
// Written only by run_cli, before the desktop starts.
extern std::string OPEN_AT_START;

// Carries out a command-line request (program path first in the list) and
// answers true, or answers false when the desktop should start. Commands that
// end with a status other than 0 end the process themselves.
bool run_cli(const std::vector<std::string>& args);
