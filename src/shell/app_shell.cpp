// The desktop shell's window operations; until they are built they change nothing.

#include "app/app.hpp"
#include "app/task.hpp"

void App::apply_orientation(size_t, compat::Orientation, std::optional<apps::Screen>) {}
std::optional<std::pair<int32_t, int32_t>> App::body_point(const std::vector<WindowEntry>&, size_t, std::pair<float, float>) {
    return std::nullopt;
}
std::optional<WindowEntry> App::close_window(size_t) { return std::nullopt; }
Task App::enter_app_fullscreen(bool) { return {}; }
Task App::exit_app_fullscreen() { return {}; }
Task App::exit_fullscreen() { return {}; }
void App::focus_files_window() {}
Task App::maximize_seen(bool) { return {}; }
Task App::open_window(size_t, compat::Orientation, std::optional<apps::Screen>) { return {}; }
std::vector<PaletteItem> App::palette_results() const { return {}; }
bool App::pointer_over_files() const { return false; }
void App::raise_window(size_t) {}
void App::remember_launch(const std::string&) {}
Task App::run_palette_action(const std::string&) { return {}; }
void App::save_workspace() const {}
std::vector<size_t> App::search_hits() const { return {}; }
void App::send_key_anywhere(int32_t) {}
void App::sync_want_frames() {}
Task App::toggle_fullscreen(size_t) { return {}; }
void App::toggle_maximize(size_t) {}
std::optional<std::pair<size_t, WindowZone>> App::window_at(float, float) const { return std::nullopt; }
std::optional<int32_t> App::window_display_for(const std::vector<WindowEntry>&, std::string_view) { return std::nullopt; }
Task App::apply_standby_setting() { return {}; }
