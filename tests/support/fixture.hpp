#pragma once
// Sample phone texts kept under tests/fixtures/, and any file, read whole.

#include <filesystem>
#include <fstream>
#include <iterator>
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

// The bytes of a file; empty when it is missing.
inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace simtest
