#pragma once
// Document shots: a still picture from the phone camera cropped to the sheet
// of paper in it, saved, and read with the outside OCR program.

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "media/scan.hpp"
#include "media/shot.hpp"

namespace doc {

// The picture cut to the bright sheet in it; none when no sheet stands out.
std::optional<shot::Picture> autocrop(const shot::Picture& picture);
// The text `tesseract` reads in the file; none when it cannot run or reads nothing.
std::optional<std::string> ocr(const std::filesystem::path& path);

}  // namespace doc

// One document shot into `path`: the description with the OCR text, or a failure text.
Result<std::string> doc_shot(const std::string& serial, const std::filesystem::path& path,
                             const scan::CameraShot& camera_shot);
