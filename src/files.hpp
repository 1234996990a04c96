#pragma once
// Phone files: paths and the phone shell commands that act on them.

#include <string>
#include <string_view>

namespace files {

// The text as one single-quoted word of the phone shell: nothing in it is
// shell syntax there.
std::string quote(std::string_view text);

}  // namespace files
