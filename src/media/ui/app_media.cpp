// The player, viewer and capture operations on the record; not built yet.

#include "app/app.hpp"
#include "app/task.hpp"

Task App::player_tick() { return {}; }
RectF App::player_rect() const { return {}; }
Task App::adopt_detail(media::Detail) { return {}; }
Task App::take_shot(uint8_t) { return {}; }
void App::close_viewer() {}
void App::fit_viewer_to_video(float) {}
void App::open_viewer_window(const std::string&) {}
Task App::step_viewer_image(bool) { return {}; }
void App::stop_video() {}
