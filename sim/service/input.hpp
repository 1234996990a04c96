#pragma once
// The UDP input channel: "[TOKEN ][@DISPLAY ]COMMAND" datagrams.

#include <atomic>
#include <string>
#include <string_view>

namespace input {

bool start(const std::atomic<bool>& stop);

// One datagram: recorded raw, checked, and when accepted applied to the
// phone (log/input.log, the focused field). Returns the applied input words.
std::string handle(std::string_view datagram);

// "text" argument as the phone's input tool reads it: %s is a space,
// a backslash takes the next character literally.
std::string unescape(std::string_view text);

}  // namespace input
