// Settings and updates applied to the running application; not built yet.

#include "app/app.hpp"
#include "app/task.hpp"

void App::after_setting(const std::string&) {}
void App::offer_known_update(const version::Manifest&) {}
Task App::start_update_check(std::string) { return {}; }
