#pragma once
// Phone screenshots through adb, and long screenshots: the foreground app is
// scrolled page by page, each page's overlap with the one before is found by
// matching coarse row signatures, and the pages are stitched into one picture.
// Everything here blocks; the desktop runs it inside a job.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/picture.hpp"
#include "base/result.hpp"

namespace shot {

// 8-bit RGBA, rows top to bottom, 4 bytes per pixel.
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;

    friend bool operator==(const Picture&, const Picture&) = default;
};

// ---- the image library --------------------------------------------------------

// Any picture the decoder knows (format guessed from the bytes) as RGBA;
// one over `most_pixels` is refused from its header, and with `most_side`
// it comes back shrunk to fit (`picture::decode`).
std::optional<Picture> decode(std::string_view bytes, uint64_t most_pixels = picture::PICTURE_PIXELS,
                              uint32_t most_side = 0);
// The same with the decoder's reason when it fails.
Result<Picture> decode_or_why(std::string_view bytes, uint64_t most_pixels = picture::PICTURE_PIXELS,
                              uint32_t most_side = 0);
// The file decoded, no larger than a screen; none when it cannot be read or
// decoded.
std::optional<Picture> load(const std::filesystem::path& path);
std::optional<std::string> encode_png(const Picture& picture);
// Written in the format that the extension names (".png" only); the reason
// when it fails.
std::optional<std::string> write(const Picture& picture, const std::filesystem::path& path);

// ---- screenshots --------------------------------------------------------------

// The phone's screen, no larger than a screen may be.
std::optional<Picture> capture(const std::string& serial);
// The same with the reason when there is none: "手机没给回 PNG" or the
// decoder's.
Result<Picture> capture_or_why(const std::string& serial);
// The size of the phone's screenshot from its header, nothing decoded; none
// for a picture over `picture::SCREEN_PIXELS`.
std::optional<std::pair<uint32_t, uint32_t>> capture_size(const std::string& serial);
std::filesystem::path save_dir();
std::optional<std::filesystem::path> save(const Picture& picture, const std::string& file_name);
// One swipe up over the middle of the page, then a rest for the page to settle.
void scroll(const std::string& serial, uint32_t width, uint32_t height);
// The swipe command `scroll` sends for a page of that size.
std::string scroll_command(uint32_t width, uint32_t height);

struct Long {
    Picture picture;
    uint32_t pages = 1;
    uint32_t unmatched = 0;
};
std::optional<Long> long_shot(const std::string& serial, uint32_t scrolls);

uint64_t row_signature(const Picture& page, uint32_t y);
std::optional<uint32_t> overlap_rows(const Picture& previous, const Picture& next);
std::optional<Picture> compose(const std::vector<Picture>& pages, const std::vector<uint32_t>& overlaps);

// The desktop's screenshot job: the notice text and, after a successful save,
// the saved file's bytes and path for the preview.
struct Taken {
    std::string text;
    std::optional<std::string> png;
    std::string path;
};
Taken take(const std::string& serial, bool long_one);

// A fresh folder of our own (0700) in the system's temporary folder, so the
// fixed file names placed there cannot be taken over by another user.
std::optional<std::filesystem::path> private_temp();

// Debugging lines ("[shot] ...") when VORN_DEBUG is set or ui.debug is on.
bool debugging();

}  // namespace shot
