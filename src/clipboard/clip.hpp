#pragma once
// The phone clipboard without the session service: the clipboard tool class
// of the phone-side program, run with app_process in one adb shell command.
// Also the echo guard for pastes: a text the program put on the phone only to
// paste it is remembered, so the clipboard sync does not carry it back.
//
// Everything here blocks on adb; run it on a job or a thread of its own.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace clip {

inline constexpr std::string_view PHONE_PROGRAM = "/data/local/tmp/vorn-server.dex";
inline constexpr std::string_view TOOL_CLASS = "vorn.ClipTool";
inline constexpr std::chrono::milliseconds READBACK_PERIOD{150};
inline constexpr std::chrono::milliseconds READBACK_LIMIT{2000};

// "CLASSPATH=... app_process /system/bin vorn.ClipTool {verb}".
std::string command(std::string_view verb);
// The verb that sets the text, the text as one quoted shell word.
std::string set_verb(std::string_view text);
// The tool's output judged: none when it reports an exception or an
// unavailable clipboard, else the output without trailing CR/LF.
std::optional<std::string> judge(std::string_view output);

// The most clipboard text read from the phone: a bigger one is refused, not
// held in memory several times over.
inline constexpr size_t MOST_TEXT = 32u << 20;

// Runs one tool command; none on the failure markers, when adb cannot start,
// when the command does not end with status 0 or prints more than MOST_TEXT.
std::optional<std::string> run(const std::string& serial, std::string_view verb);
// The phone's clipboard text (empty when it is empty), or why there is none:
// "读不到手机剪贴板", or that it is over MOST_TEXT.
Result<std::string> get_text(const std::string& serial);
// The developer build of the phone-side program, pushed when the phone's
// copy differs in size. Nothing without a local build.
void ensure(const std::string& serial);
std::filesystem::path developer_build();

// The phone's clipboard text; none when empty or unreadable.
std::optional<std::string> read(const std::string& serial);
bool write(const std::string& serial, const std::string& text);
bool clear(const std::string& serial);
// Reads back every 150 ms for up to 2 s until the phone shows the text.
bool read_after_write(const std::string& serial, const std::string& text);

// write, remembering the text as the program's own paste on success.
bool write_for_paste(const std::string& serial, const std::string& text);
// True once for the phone text equal to the remembered paste, which is then
// forgotten; false (keeping the mark) for any other or absent text.
bool claim_injected(const std::optional<std::string>& phone_text);

}  // namespace clip
