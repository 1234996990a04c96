#pragma once
// Test files of known content: seeded random bytes, written whole.

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace filebytes {

inline std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = char(gen());
    return s;
}

// Creates the folders on the way and replaces the file.
inline void write(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The whole file, or what could be read of it: a /proc file of a process
// that ends meanwhile fails mid-read (which the stream iterators turn into an
// exception), and a scan of /proc must take that as "gone", not fail.
inline std::string read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream out;
    out << in.rdbuf();  // a read error only sets failbit here
    return out.str();
}

}  // namespace filebytes
