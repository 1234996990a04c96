#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "cli/cli.hpp"
#include "base/config.hpp"
#include "base/palette.hpp"
#include "app/runtime.hpp"

namespace {

bool has_arg(int argc, char** argv, std::string_view wanted) {
    for (int i = 1; i < argc; ++i)
        if (argv[i] == wanted) return true;
    return false;
}

// The settings path, the default text as shipped, and what is in effect.
int print_config() {
    auto path = config::config_path();
    fmt::print("config: {}\n", path ? path->string() : std::string());
    std::fwrite(config::DEFAULT_TEXT.data(), 1, config::DEFAULT_TEXT.size(), stdout);
    fmt::print("effective: {}\n", config::get().summary());
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The first read loads the settings file and creates it when missing.
    const config::Config& settings = config::get();
    if (has_arg(argc, argv, "--print-config")) return print_config();

    // A command whose output pipe closes ends quietly; the desktop and the
    // daemon never write without MSG_NOSIGNAL, so they are not touched by it.
    std::vector<std::string> args(argv, argv + argc);
    for (const auto& a : args)
        if (a.size() >= 2 && a.starts_with("--")) {
            std::signal(SIGPIPE, SIG_DFL);
            break;
        }
    if (run_cli(args)) return 0;
    // The desktop must never die of a closed peer.
    std::signal(SIGPIPE, SIG_IGN);

    DesktopOptions desktop;
    desktop.width = settings.window_width;
    desktop.height = settings.window_height;
    desktop.start_maximized = settings.window_start_maximized;
    // VORN_THEME when set (an empty value included), else the setting.
    const char* theme = std::getenv("VORN_THEME");
    desktop.theme = palette_index(theme ? theme : settings.ui_theme);
    return run_desktop(desktop);
}
