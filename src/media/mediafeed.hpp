#pragma once
// The media feed program: pushed to the phone once per phone and process,
// run through app_process for every sample, and the album art it leaves.

#include <optional>
#include <string>
#include <string_view>

#include "media/media.hpp"

namespace mediafeed {

inline constexpr std::string_view PHONE_PATH = "/data/local/tmp/vorn-media.dex";
inline constexpr std::string_view ART_PATH = "/data/local/tmp/vorn-media-art.png";

// The program's bytes as stored in the executable, and their MD5 digest in
// lower-case hexadecimal.
std::string_view program();
std::string_view program_md5();

// The phone command that prints the MD5 digest of the file at PHONE_PATH
// (nothing when there is none), and whether its output names this program.
std::string digest_command();
bool is_current(std::string_view digest_output);

// Puts the program on the phone unless the file there is this program;
// looked at once per phone and run of the process.

void ensure(const std::string& serial);
std::optional<media::Detail> read(const std::string& serial);
std::optional<std::string> cover(const std::string& serial);

}  // namespace mediafeed
