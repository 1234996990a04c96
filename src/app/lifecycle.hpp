#pragma once
// Process-wide state of the desktop program's start and end.

#include <atomic>
#include <string>

// The file the desktop opens at start, named with "--viewer"; empty when none.
// Written only by the command line, before the desktop starts.
extern std::string OPEN_AT_START;
