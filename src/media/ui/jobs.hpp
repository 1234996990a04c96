#pragma once
// The bodies of the media jobs the desktop runs on the blocking pool: each
// gets copies of what it needs, does the slow part (the phone, ffprobe,
// pdftoppm, decoding) and returns a value the handler maps to one message.
// A body that throws answers with its own failure text, never an empty one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/records.hpp"
#include "base/result.hpp"
#include "gui/element.hpp"
#include "media/player.hpp"
#include "media/video.hpp"
#include "media/viewer.hpp"

namespace mediaui {

// The text of the exception being handled, put into `templ` ("...{}").
std::string thrown_text(std::string_view templ);

// The album art the feed program left on the phone, with its colour and
// the picture to draw; an empty png when nothing usable came back.
struct Cover {
    std::string png;
    std::optional<player::Colour> colour;
    std::optional<gui::ImageHandle> image;
};
Cover load_cover(const std::string& serial);

// A file opened for the viewer with its current page decoded. Phone files
// go through the service of the serial's phone (its host looked up here).
struct Opened {
    Result<viewer::Viewer> viewer = fail("");
    std::optional<gui::ImageHandle> image;
};
Opened open_document(const std::string& serial, const std::string& path, uint16_t rpc_port);

// One page rendered (by the phone or pdftoppm) and decoded.
struct Rendered {
    Result<viewer::Page> page = fail("");
    std::optional<gui::ImageHandle> image;
};
Rendered render_page(const viewer::Viewer& working_copy, uint32_t page);

// A screenshot or long screenshot saved, with its preview when it could be read back.
struct Shot {
    std::string text;
    std::optional<Preview> preview;
};
Shot take_screenshot(const std::string& serial, bool long_one);

// The camera shot the scans use: one still picture into a PNG file.
Result<std::string> phone_camera(const std::string& serial, const std::filesystem::path& png);

}  // namespace mediaui
