#pragma once
// Quoting for the phone's shell, under the name the file code gave it; it
// sits here because the adb runner, the session and the panel all quote.
// The same quoting makes the commands shown for the user's own terminal.

#include <string>
#include <string_view>

namespace files {

// The text as one single-quoted word of the phone shell: nothing in it is
// shell syntax there.
std::string quote(std::string_view text);

// A word of a command the user copies into a terminal: the text as it
// stands when no shell reads anything special in it (letters, digits,
// non-ASCII text and "/._+-,:@%="), else `quote`d.
std::string shell_word(std::string_view text);

}  // namespace files
