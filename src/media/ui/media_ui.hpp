#pragma once
// What the media handlers and views share: the viewer window's place in the
// window list, the desktop clamp, the card position written to the settings
// and the folder's picture list.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"

namespace mediaui {

// The viewer window's index; there is at most one.
std::optional<size_t> viewer_window(const App& app);
// A window rectangle kept inside the desktop of that size (the margin of
// the settings, the 44-pixel header, at least 320 x 220).
RectF keep_in_desktop(RectF r, float width, float height);
// "player.x" and "player.y" as whole numbers, halves away from zero.
void save_player_pos(std::pair<float, float> pos);
// The phone paths of the pictures of the file manager's listing when `path`
// lies in the folder it shows; empty otherwise.
std::vector<std::string> folder_pictures(const App& app, const std::string& path);

}  // namespace mediaui
