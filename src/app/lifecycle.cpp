#include "app/lifecycle.hpp"

std::string OPEN_AT_START;
