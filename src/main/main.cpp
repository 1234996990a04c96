#include <cstdlib>

#include "palette.hpp"
#include "runtime.hpp"

int main(int argc, char** argv) {
    (void)argv;

    // No arguments: the desktop window.
    if (argc <= 1) {
        DesktopOptions desktop;
        // The theme: VORN_THEME when set (an empty value included), else the
        // setting ui.theme once the settings are loaded here.
        const char* theme = std::getenv("VORN_THEME");
        desktop.theme = palette_index(theme ? theme : "");
        return run_desktop(desktop);
    }
    return 0;
}
