#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/lifecycle.hpp"
#include "base/config.hpp"
#include "cli/cli.hpp"
#include "link/adb.hpp"
#include "session/apps.hpp"
#include "session/ime.hpp"
#include "streams/standby.hpp"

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

// The session end and the service boot reach the session client through
// these: the input-method bridge, the control line and the standby page.
// The command words get the control line only (the phone's volume).
void install_session_hooks(bool desktop) {
    adb::SessionHooks hooks;
    hooks.line_at = [](const std::string& host, uint16_t port, const std::string& token, const std::string& line) {
        return apps::line_at(host, port, token.empty() ? std::nullopt : std::optional<std::string_view>(token), line);
    };
    if (desktop) {
        hooks.restore_ime = [](const std::string& serial) { ime::bridge_restore(serial); };
        hooks.overlay_standby = [](const std::string& serial) { return standby::overlay(serial); };
    }
    adb::set_session_hooks(std::move(hooks));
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
    install_session_hooks(false);
    if (run_cli(args)) return 0;
    // The desktop must never die of a closed peer.
    std::signal(SIGPIPE, SIG_IGN);
    install_session_hooks(true);
    end_process(run_desktop_process(settings));
}
