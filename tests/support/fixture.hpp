#pragma once
// Sample phone texts kept under tests/fixtures/, read whole.

#include <fstream>
#include <sstream>
#include <string>

namespace simtest {

// The bytes of tests/fixtures/<relative>; empty when the file is missing.
inline std::string fixture(const std::string& relative) {
    std::ifstream in(std::string(VORN_SOURCE_DIR) + "/tests/fixtures/" + relative, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace simtest
