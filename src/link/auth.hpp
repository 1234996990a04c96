#pragma once
// The session token: what every session channel presents to the phone-side
// service. Kept in one private file so all processes of the user share it.

#include <filesystem>
#include <optional>
#include <string>

namespace auth {

// $HOME/.android-vorn/session (relative without HOME).
std::filesystem::path token_path();

// The token in the file, trimmed; none when unreadable or blank.
std::optional<std::string> current();
// Replaces the file with the trimmed token and a line feed; the file is 0600
// from the moment it exists, its folder 0700. Errors are ignored.
void remember(const std::string& token);
void forget();
// 32 lower-case hex digits of 16 fresh random bytes.
std::string new_token();
// The file's token, else the phone's (which is then remembered).
std::optional<std::string> resolve(const std::string& serial);

}  // namespace auth
