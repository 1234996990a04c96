// The file manager's operations on the record; not built yet.

#include "app/app.hpp"
#include "app/task.hpp"

Task App::files_go(std::string) { return {}; }
Task App::request_files_thumbs() { return {}; }
