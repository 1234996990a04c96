#pragma once
// Pictures the service makes: PNG files (icons, thumbnails, rendered pages),
// the size of a picture file from its header, and the generated video frames.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace picture {

struct Rgb {
    uint8_t r, g, b;
};

// A colour that stays the same for the same name.
Rgb colour_of(std::string_view name);

// An RGB picture, rows top to bottom.
struct Image {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
    Image(uint32_t w, uint32_t h, Rgb fill);
    void rect(int x, int y, int w, int h, Rgb c);
};
std::string png(const Image& image);

// Kind and size of a picture file from its first bytes.
struct Header {
    std::string format;  // "png", "jpeg", "gif", "webp", "bmp"
    uint32_t width = 0, height = 0;
};
std::optional<Header> sniff(std::string_view head);

// Scales (w, h) so that the longer side becomes `longest`, at least 1 each.
std::pair<uint32_t, uint32_t> fit(uint32_t w, uint32_t h, uint32_t longest);

// One I420 video frame painted for a display: the app's colour, a frame
// counter in block digits and a square that moves a little every frame.
class Frame {
public:
    Frame(uint32_t width, uint32_t height);
    void paint(std::string_view app, uint64_t counter);
    // Paints `ms` as the capture-time stamp (stamp.hpp) over the picture.
    void stamp(uint32_t ms);
    uint32_t width() const { return w_; }
    uint32_t height() const { return h_; }
    uint8_t* plane(int i) { return planes_[i].data(); }
    int stride(int i) const { return i == 0 ? int(w_) : int(w_ / 2); }

private:
    void box(int x, int y, int w, int h, uint8_t yv, uint8_t uv, uint8_t vv);
    uint32_t w_, h_;
    std::vector<uint8_t> planes_[3];
};

}  // namespace picture
