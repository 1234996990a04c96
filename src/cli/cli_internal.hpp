#pragma once
// What the command groups share: operand reading, line output and the end of
// the process with a status.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text.hpp"

namespace cli {

// Number operands: decimal digits with an optional leading "+" (the signed
// kind also takes "-"); an empty text, another character, a lone sign or an
// overflow gives none.
std::optional<uint16_t> parse_u16(std::string_view text);
std::optional<uint32_t> parse_u32(std::string_view text);
std::optional<uint64_t> parse_u64(std::string_view text);
std::optional<int32_t> parse_i32(std::string_view text);
std::optional<float> parse_f32(std::string_view text);

// Operand n (counted from 1), none when absent.
struct Operands {
    std::vector<std::string> list;

    const std::string* at(size_t n) const { return n >= 1 && n <= list.size() ? &list[n - 1] : nullptr; }
    template <class T, class Parse>
    T number(size_t n, T fallback, Parse parse) const {
        auto* text = at(n);
        if (!text) return fallback;
        auto v = parse(*text);
        return v ? *v : fallback;
    }
};

// A text that is several lines on purpose (a report, a decoded QR code, a
// scanned page's words): its line feeds are kept, every other control
// character is escaped.
struct Lines {
    std::string_view text;
};

// What `out` and `err` print of each value: a text as `text::escaped` shows
// it (names and texts come from the phone, a file or the network, and no
// byte of them may reach the terminal as a control sequence); every other
// value as it is.
template <class T>
decltype(auto) shown(T&& value) {
    using D = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<D, Lines>) return text::escaped_lines(value.text);
    else if constexpr (std::is_convertible_v<const D&, std::string_view>)
        return text::escaped(std::string_view(value));
    else return std::forward<T>(value);
}
template <class T>
using Shown = std::remove_cvref_t<decltype(shown(std::declval<T>()))>;

// One line of the command's output: the template is the program's own text
// (checked against the values as shown), the values are shown escaped.
template <class... Args>
void out(fmt::format_string<Shown<Args>...> f, Args&&... args) {
    // plain-safe(vprint): every value is `shown`
    fmt::vprint(stdout, f, fmt::make_format_args(shown(std::forward<Args>(args))...));
    std::fputc('\n', stdout);
}
template <class... Args>
void err(fmt::format_string<Shown<Args>...> f, Args&&... args) {
    std::fflush(stdout);
    // plain-safe(vprint): every value is `shown`
    fmt::vprint(stderr, f, fmt::make_format_args(shown(std::forward<Args>(args))...));
    std::fputc('\n', stderr);
}

// Flushes the output and ends the process with the status.
[[noreturn]] void end(int status);

// The line for a word whose work is not built yet; ends with status 1.
[[noreturn]] void not_available(std::string_view word);

// Why the service RPC at host:port gave nothing, from the last exchange of
// this thread: not answering, answering out of protocol, or not reachable.
std::string rpc_failure_text(const std::string& host, uint16_t port);

// The commands of the phone link and the session channels. False when the
// word is not one of them. The serial is empty for the words that need no phone.
bool run_link_command(std::string_view word, const std::string& serial, const Operands& ops);

// The version and update commands, which need no phone. False when the word
// is not one of them.
bool run_version_command(std::string_view word, const Operands& ops);

// The phone file commands and the mount; "--umount" needs no phone (an empty
// serial). False when the word is not one of them or needs a phone that was
// not given.
bool run_files_command(std::string_view word, const std::string& serial, const Operands& ops);

// The media and capture commands. False when the word is not one of them.
bool run_media_command(std::string_view word, const std::string& serial, const Operands& ops);

// The status screen and the stream probe. False when the word is not one of them.
bool run_screen_command(std::string_view word, const std::string& serial, const Operands& ops);

// The phone clipboard and the SMS code. False when the word is not one of them.
bool run_clip_command(std::string_view word, const std::string& serial, const Operands& ops);

// The automation words answered in the command line's own text: tap targets,
// macros, focus mode and tasks. False when the word is not one of them.
bool run_automation_command(std::string_view word, const std::string& serial, const Operands& ops);

// The phone panel's words: installed apps, APK copies and the guard. False
// when the word is not one of them.
bool run_panel_command(std::string_view word, const std::string& serial, const Operands& ops);
// The camera, microphone, speaker, meeting-mode and motion-watch words.
// False when the word is not one of them.
bool run_peripherals_command(std::string_view word, const std::string& serial, const Operands& ops);

}  // namespace cli
