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

// The program's bytes as stored in the executable.
std::string_view program();

void ensure(const std::string& serial);
std::optional<media::Detail> read(const std::string& serial);
std::optional<std::string> cover(const std::string& serial);

}  // namespace mediafeed
