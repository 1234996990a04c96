#pragma once
// The phone's own camera app and album as a scanner: opening the camera,
// finding the newest photo in the media store, pulling it upright to the
// computer. The id of the session's virtual display in `dumpsys display`
// is read by the link (link/display_id.hpp).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/display_id.hpp"
#include "media/shot.hpp"

namespace scanner {

struct Photo {
    std::string path;
    uint64_t date_added = 0;

    friend bool operator==(const Photo&, const Photo&) = default;
};

std::string open_camera(const std::string& serial, std::optional<int32_t> display);
std::optional<Photo> newest(const std::string& serial);
// At most `most` of them: the newest photo needs the first row only.
std::vector<Photo> parse_rows(std::string_view text, size_t most = SIZE_MAX);
std::optional<std::filesystem::path> grab(const std::string& serial, const Photo& photo);
std::filesystem::path scan_dir();
std::string scan_name(const Photo& photo);
// The photo turned upright by its EXIF orientation, decoded no larger than a
// phone's screen; the reason when it cannot be read or decoded.
Result<shot::Picture> load_oriented(const std::filesystem::path& path);
// The EXIF orientation (1..8) of a JPEG file's bytes; none when absent.
std::optional<int> exif_orientation(std::string_view jpeg);
shot::Picture orient(const shot::Picture& picture, int orientation);


}  // namespace scanner
