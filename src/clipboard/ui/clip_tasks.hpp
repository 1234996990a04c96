#pragma once
// The tasks behind the clipboard handlers: the computer clipboard through the
// window, the phone clipboard through jobs, and one poll of both sides.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "app/message.hpp"
#include "app/task.hpp"
#include "clipboard/clipboard_log.hpp"

namespace clipui {

using Text = std::optional<std::string>;

// How long a poll's job waits for the window's answer with the computer text
// before it counts the computer clipboard as empty.
inline constexpr std::chrono::seconds PC_READ_WAIT{2};

// Reads the computer clipboard; an empty clipboard comes back as none.
Task read_pc(std::function<Message(Text)> to_message);
Task write_pc(const std::string& text);

// The computer text, then (in one job) the phone text: ClipChanged.
Task poll_clipboards(const std::string& serial, bool manual);
// Through the session service, else the clipboard tool: PhoneClipWritten.
Task write_phone_clipboard(const std::string& serial, const std::string& text, clipboard_log::Source source);

// "正在写入手机剪贴板（{} 字）…"
std::string writing_notice(const std::string& text);

}  // namespace clipui
