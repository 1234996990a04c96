#pragma once
// Quoting for the phone's shell, under the name the file code gave it; it
// sits here because the adb runner, the session and the panel all quote.

#include <string>
#include <string_view>

namespace files {

// The text as one single-quoted word of the phone shell: nothing in it is
// shell syntax there.
std::string quote(std::string_view text);

}  // namespace files
