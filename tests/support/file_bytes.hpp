#pragma once
// Test files of known content: seeded random bytes, written whole.

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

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

// The temporary files a transfer grows beside the target under a name of
// its own ("{name}.{n}.part").
inline std::vector<std::filesystem::path> parts_of(const std::filesystem::path& target) {
    std::vector<std::filesystem::path> out;
    const std::string prefix = target.filename().string() + ".";
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(target.parent_path(), ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(prefix) && name.ends_with(".part")) out.push_back(it->path());
    }
    return out;
}

}  // namespace filebytes
