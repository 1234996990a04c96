#pragma once
// Which lines of a text file an edit changed.

#include <sstream>
#include <string>
#include <vector>

namespace line_diff {

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The new lines that differ; every line when the number of lines differs.
inline std::vector<std::string> changed_lines(const std::string& before, const std::string& after) {
    auto a = lines_of(before), b = lines_of(after);
    if (a.size() != b.size()) return b;
    std::vector<std::string> out;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) out.push_back(b[i]);
    return out;
}

}  // namespace line_diff
