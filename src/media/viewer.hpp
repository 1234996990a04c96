#pragma once
// The built-in viewer's documents: what kind of file a path names, opening
// it (a computer file from disk, a phone file through the service RPC),
// single pages rendered by the phone or by pdftoppm, a cache of the last
// eight pages, text decoding, and the one-line status. `open` and
// `load_page` block: the desktop runs them as jobs, the command line directly.
//
// Below the loading side are the window's pure rules (paging, zoom, keys,
// picture stepping, the window size for a video) that the views and the
// message handlers apply.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "session/proto.hpp"

namespace viewer {

// Document kinds, shared with the phone-side service.
inline constexpr uint32_t PICTURE = 1;
inline constexpr uint32_t PDF = 2;
inline constexpr uint32_t TEXT = 5;

// One page as encoded image bytes; a page made anew has a new id, so the
// GUI's image cache tells pages apart.
struct Page {
    std::shared_ptr<const std::string> bytes;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t id = 0;

    static Page make(std::string bytes, uint32_t width, uint32_t height);
};

struct PhoneLink {
    std::string host;
    std::string token;
    uint16_t port = 0;
};

struct Origin {
    std::optional<PhoneLink> phone;  // none: a computer file
};

struct Renderer {
    enum Kind { Label, Phone, Pending } kind = Label;
    std::string label;
    // What the header and the status show: the label, "手机渲染" or "…".
    std::string text() const;
};

enum class ZoomMode : uint32_t { Fit = 0, Manual = 1 };

struct Viewer {
    uint64_t render_ms = 0;
    std::map<uint32_t, Page> cache;
    uint64_t gen = 0;
    std::pair<uint32_t, uint32_t> shown_size{0, 0};
    ZoomMode zoom_mode = ZoomMode::Fit;
    float zoom = 1.0f;
    Origin origin;
    std::optional<std::vector<std::string>> lines;
    std::optional<std::string> page_error;
    proto::DocInfo info;
    std::string path;
    std::string name;
    std::string note;
    Renderer renderer;
    uint32_t current = 0;
    uint32_t target = 1600;
    bool loading = false;

    // Puts a page into the cache, which keeps at most 8: the current page
    // stays, the lowest others go first.
    void remember(uint32_t page, Page p);
    std::string status() const;
};

std::optional<uint32_t> kind_of(std::string_view name);
std::string name_of(std::string_view path);
bool looks_like_phone_path(std::string_view path);

Result<Viewer> open(const std::string& path, const std::optional<PhoneLink>& phone);
Result<std::string> read_head(const Viewer& v, uint64_t limit);
Result<std::string> read_all(const Viewer& v);
Result<Page> load_page(const Viewer& v, uint32_t page);
// The working copy a page job runs `load_page` on; none when the page is cached.
std::optional<Viewer> page_request(const Viewer& v, uint32_t page);

// Text: byte-order mark, else UTF-8 when valid, else GB18030; the encoding's label.
std::pair<std::string, std::string> decode_text(std::string_view bytes);
std::vector<std::string> take_lines(std::string_view text, size_t most);

// Width and height from a picture's header, without decoding it; the reason when not.
Result<std::pair<uint32_t, uint32_t>> picture_size(std::string_view head);
// The picture format the bytes start with ("png", "jpeg", ...); none when unknown.
std::optional<std::string> picture_format(std::string_view head);

// ---- the viewer window's rules ------------------------------------------------

// What a ViewerAction code does to the open document.
enum class Action : uint32_t { Close = 0, PrevPage, NextPage, GotoPage, ZoomIn, ZoomOut, Fit, ActualSize, Retry };

// The page a paging action lands on (PDF only; the page count limits it).
uint32_t page_after(const Viewer& v, Action action, uint32_t page);
// Zoom in/out, fit, actual size; other actions change nothing.
void apply_zoom(Viewer& v, Action action);
// Makes page n current: true when it is cached (nothing to fetch); otherwise
// marks it loading and the caller asks for it with `page_request`.
bool show_page(Viewer& v, uint32_t n);
// A page job's answer: the page becomes current, or its failure is kept.
void take_page(Viewer& v, uint32_t n, Result<Page> result);
// The drawn size in Manual mode.
std::pair<uint32_t, uint32_t> manual_size(const Viewer& v);
// "{}%" of the zoom; shown only in Manual mode.
std::string zoom_label(float zoom);

// The viewer window's keys by Android key code.
enum class Key { None, Close, PrevImage, NextImage, Toggle, PrevPage, NextPage };
Key key_action(int code);

// The next or previous picture of the folder's list, or the notice to show.
struct Step {
    std::optional<std::string> path;
    std::string notice;
};
Step step_picture(const std::vector<std::string>& pictures, const std::string& path, bool forward);

// The viewer window's place for a video of that aspect in a window of that
// size (before the desktop's own clamp); none for an aspect that is not a
// finite number above 0.
struct Box {
    float x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Box&, const Box&) = default;
};
std::optional<Box> video_box(float aspect, float window_width, float window_height, int64_t margin);

}  // namespace viewer

// Hands a file path or a link to the desktop's default program (xdg-open)
// without waiting for it; true when the program could be started.
bool open_external(const std::string& target);
