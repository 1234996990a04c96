#include "peripherals/mic.hpp"

namespace mic {

bool running() { return false; }

}  // namespace mic
