#pragma once
// The file manager's rules that its views and handlers share: selection by
// click, double click, sort order, grid columns, bar widths, the time column,
// glyphs and row actions, the folders that receive drops. All pure, so the
// tests feed them values.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/records.hpp"
#include "files/files.hpp"
#include "files/transfers.hpp"
#include "gui/element.hpp"

namespace files_ui {

// ---- selection ----------------------------------------------------------------

// Shift selects the range from the anchor (or the row alone without one),
// Control toggles the row, a plain click selects the row alone.
void click_selection(std::set<size_t>& selected, std::optional<size_t>& anchor, size_t row, bool control, bool shift);

// A second plain press on the same row opens it when at most this many whole
// milliseconds passed since the first.
inline constexpr int64_t DOUBLE_CLICK_MS = 500;
bool double_click(const std::optional<std::pair<size_t, Instant>>& last, size_t row, Instant now);

// Drops the selected rows, and the anchor, that a listing of `count` rows no longer has.
void prune_selection(std::set<size_t>& selected, std::optional<size_t>& anchor, size_t count);

// The rows of a new listing of the same folder that carry these labels: a
// selection kept by name, since rows move when entries come and go.
std::set<size_t> rows_named(const std::vector<files::Entry>& entries, const std::vector<std::string>& labels);

// The full paths of the selected rows in row order; rows past the end are skipped.
std::vector<std::string> selected_paths(const std::vector<files::Entry>& entries, const std::string& folder,
                                        const std::set<size_t>& selected);
// The labels of the selected rows in row order, rows past the end skipped.
std::vector<std::string> selected_labels(const std::vector<files::Entry>& entries, const std::set<size_t>& selected);

// A name the user typed for an entry: no "/", not "." or "..".
bool usable_name(std::string_view name);
inline constexpr std::string_view BAD_NAME = "名字不能含 / ，也不能是 . 或 ..";

// ---- order and layout ------------------------------------------------------------

// The order after pressing a column: the same column flips the direction; a
// new one starts ascending for the name, descending for size and time.
std::pair<files::SortKey, bool> next_sort(files::SortKey current, bool descending, files::SortKey pressed);

// The width the grid is laid out in: the topmost file-manager window that is
// not minimized (its maximized width, or its rectangle), else the main window.
float grid_width(const std::vector<WindowEntry>& windows, float main_width, float margin);
// Tiles of 128 with gaps of 8, after 210 for the sidebar and paddings.
size_t grid_columns(float width);

// The storage bar's two pieces (filled, rest), 146 wide together; any use shows.
inline constexpr float STORAGE_BAR = 146;
std::pair<float, float> storage_bar(uint64_t used, uint64_t total);

// A transfer's percentage, rounded half away from zero (above 100 when more
// moved than announced), and its bar's two pieces, 110 wide at 100%.
inline constexpr float TRANSFER_BAR = 110;
uint32_t transfer_pct(uint64_t done, uint64_t total);
std::pair<float, float> transfer_bar(uint32_t pct);
// The rows of the transfer panel: the last three transfers, newest first.
std::vector<size_t> shown_transfers(size_t count);

// The time column: birth time, else modification time; "MM-DD HH:MM" in the
// current year, "YYYY-MM-DD" otherwise, "—" without a time.
std::string time_text(const files::Entry& entry, int64_t now);

// ---- entries ------------------------------------------------------------------

// The emoji of an entry: folders, links, and files by the extension of the
// name as listed.
std::string glyph(const files::Entry& entry);

enum class RowAction { Open, View, Play, Download };
// What the row's one button does: open a folder, view a picture, PDF or
// text, play a video or sound, download anything else.
RowAction row_action(const files::Entry& entry);
std::string_view action_label(RowAction action);

// The name as one line: line breaks and tabs inside a name would break the row.
std::string display_name(std::string_view label);

// ---- places and drops -------------------------------------------------------------

struct Place {
    const char* label;
    const char* path;
};
extern const Place PLACES[6];

// The phone folder that receives files dropped on the window: the open one
// while the file manager is the page shown, else the downloads folder.
std::string drop_target(bool files_page_shown, const std::string& open_folder);

// ---- thumbnails -------------------------------------------------------------------

// A thumbnail decoded by its job, carried to the GUI thread as bytes: a
// "RGBA" mark, width and height (4 bytes each, little-endian), the pixels.
// The GUI thread then only wraps them; nothing is decoded there.
std::string pack_picture(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba);
std::optional<gui::ImageHandle> unpack_picture(const std::string& bytes);

}  // namespace files_ui
