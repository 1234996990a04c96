#pragma once
// QR scans through the phone camera: decoding the codes of a picture on the
// computer, remembering the last text, and handing a text to the clipboard.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "media/shot.hpp"

namespace scan {

// Takes one still picture with the phone camera into a PNG file; a text
// describing the shot, or the failure text to show.
using CameraShot = std::function<Result<std::string>(const std::string& serial, const std::filesystem::path& png)>;

// The texts of every QR code the reader finds, in its order.
std::vector<std::string> decode(const shot::Picture& picture);
std::vector<std::string> decode_file(const std::filesystem::path& path);
// The reader itself over a grey picture (scan_zxing.cpp; the executable reads
// through a module it opens on first use).
std::vector<std::string> read_qr_codes(const std::uint8_t* grey, int width, int height);

std::filesystem::path last_scan_path();
void remember_scan(const std::string& text);
bool copy_to_clipboard(const std::string& text);

}  // namespace scan

// One QR scan: the first decoded text (remembered), or a failure text.
Result<std::string> scan_once(const std::string& serial, const scan::CameraShot& camera_shot);
