#pragma once
// Reading text that came from outside: lenient UTF-8 decoding, white space
// trimming and splitting into lines and words; and the padding of report
// columns, whose widths count characters.

#include <string>
#include <string_view>
#include <vector>

namespace text {

// The bytes as UTF-8, each maximal ill-formed subsequence replaced by one
// U+FFFD (the Unicode substitution practice).
std::string lossy_utf8(std::string_view bytes);

// The bytes as UTF-8, one U+FFFD for every byte that starts no well-formed
// sequence.
std::string lossy_utf8_per_byte(std::string_view bytes);

// The characters no text from outside may put on a terminal as they are:
// the controls (C0, DEL, C1), which move the cursor, retitle the window or
// change colours, and the direction controls (U+061C, U+200E, U+200F,
// U+202A..U+202E, U+2066..U+2069) and zero-width characters (U+200B..U+200D,
// U+2060, U+FEFF), which make a text read as another.
bool hidden_on_terminal(char32_t c);

// A text fit for a terminal: valid UTF-8 (as lossy_utf8) with every
// character of `hidden_on_terminal` shown as U+FFFD.
std::string printable(std::string_view bytes);

// The same for a report line, keeping what the bytes were: newline, carriage
// return and tab as "\n", "\r", "\t", the other C0 controls, DEL and every
// byte that is not UTF-8 as "\xNN", the other characters of
// `hidden_on_terminal` as "\uNNNN" ("\u0085", "\u202e"). Every plain output
// of a phone's, a file's or the network's text goes through here; JSON output
// never does: it carries the texts exactly.
std::string escaped(std::string_view bytes);
// The same for a text that is several lines on purpose: its line feeds stay.
std::string escaped_lines(std::string_view bytes);

// Unicode white space: ASCII, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_unicode_space(char32_t c);

// The text without Unicode white space at either end; ill-formed bytes are
// not white space and stop the trimming.
std::string_view trim_unicode(std::string_view s);

// Phone output: white space is ASCII white space, lines end at "\n" with an
// optional "\r" before it.
std::string_view trim(std::string_view s);
std::vector<std::string_view> fields(std::string_view s);
std::vector<std::string_view> lines(std::string_view s);

// The characters of UTF-8 text: every byte that is not a continuation byte.
size_t char_count(std::string_view s);
// Spaces added on the left (right) up to `width` characters; longer text is
// never cut.
std::string pad_left(std::string_view s, size_t width);
std::string pad_right(std::string_view s, size_t width);

}  // namespace text
