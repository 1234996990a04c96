#pragma once
// The session token: what every session channel presents to the phone-side
// service. Kept in one private file so all processes of the user share it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace auth {

// $HOME/.android-vorn/session (relative without HOME).
std::filesystem::path token_path();

// The token in the file, trimmed; none when unreadable or blank.
std::optional<std::string> current();
// Replaces the file with the trimmed token and a line feed; the file is 0600
// from the moment it exists, its folder 0700. Errors are ignored.
void remember(const std::string& token);
// Removes the file and every phone's token this process kept.
void forget();
// 32 lower-case hex digits of 16 fresh random bytes.
std::string new_token();
// Whether the text can be a token: letters, digits, '-', '_' and '.' (at
// most 128; ours are 32 hex digits). Anything else, from the phone or a
// file, is never stored nor presented: a token goes into phone shell lines
// and control lines.
bool plain(std::string_view token);
// `for_phone`; a token found when the file held none is also put there.
std::optional<std::string> resolve(const std::string& serial);

// Tokens per phone. The file holds the token of the phone booted last; with
// two phones at work the other one refuses it, so each connection presents
// the token of the phone it talks to, and never another phone's.
//
// This phone's token: kept in this process, else in its own file (which
// every process of the user finds), else read back from the phone (then
// kept); none when nobody knows it.
std::optional<std::string> for_phone(const std::string& serial);
// Keeps the token of this phone's service, in this process and in the
// phone's own file (0600 under a 0700 folder); the token file is left as it is.
void remember_for(const std::string& serial, const std::string& token);
// After the phone refused `tried`: the token read back from the phone when
// it is another one (kept for the serial from then on); none otherwise.
std::optional<std::string> after_refusal(const std::string& serial, std::string_view tried);

// Connections that know only the service host (control lines, UDP input,
// video, the status screen) present the token of the phone at that host.
//
// Notes that the phone's service is reached at `host` (its Wi-Fi address, or
// 127.0.0.1 while its USB forwards are in place).
void note_host(std::string_view host, const std::string& serial);
// The phone last noted at the host; on a thread that works for one phone
// (below), that phone at any host noted at all.
std::optional<std::string> serial_at(std::string_view host);
// While held, this thread works for that phone alone (a daemon request, the
// daemon's heartbeat): the service host it dials leads to that phone's ports
// and gets that phone's token, even where another thread has since noted
// another phone at the same host (every USB phone's forwards are on
// 127.0.0.1).
class WorkingFor {
public:
    explicit WorkingFor(std::string serial);
    ~WorkingFor();
    WorkingFor(const WorkingFor&) = delete;
    WorkingFor& operator=(const WorkingFor&) = delete;

private:
    std::optional<std::string> outer_;
};
// `for_phone` of the phone at the host; none for a host no phone was noted at.
std::optional<std::string> for_host(std::string_view host);
// For channels that hear no refusal (UDP input): the same.
std::optional<std::string> checked_for_host(std::string_view host);
// `after_refusal` for the phone at the host. The same refused token is read
// back from a phone at most once in a few seconds, so a channel that keeps
// reconnecting to a service that is gone does not keep asking adb.
std::optional<std::string> after_refusal_at(std::string_view host, std::string_view tried);

}  // namespace auth
