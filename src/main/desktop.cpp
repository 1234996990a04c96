// The desktop module: opened by the executable when no command word was
// given. It carries the application, the GUI stack and a copy of the library
// of its own; nothing but C values cross into it.

#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/lifecycle.hpp"
#include "base/config.hpp"
#include "link/adb.hpp"
#include "session/apps.hpp"
#include "session/ime.hpp"
#include "streams/standby.hpp"

namespace {

constexpr int DESKTOP_ARENAS = 1;

// The session end and the service boot reach the session client through
// these: the input-method bridge, the control line and the standby page.
void install_session_hooks() {
    adb::SessionHooks hooks;
    hooks.restore_ime = [](const std::string& serial) { ime::bridge_restore(serial); };
    hooks.line_at = [](const std::string& host, uint16_t port, const std::string& token, const std::string& line) {
        return apps::line_at(host, port, token.empty() ? std::nullopt : std::optional<std::string_view>(token), line);
    };
    hooks.overlay_standby = [](const std::string& serial) { return standby::overlay(serial); };
    adb::set_session_hooks(std::move(hooks));
}

}  // namespace

// `open_at_start`: the file named with "--viewer", empty when none. Never
// returns: the process ends with the desktop.
extern "C" __attribute__((visibility("default"))) int vorn_desktop_main(const char* open_at_start) {
    try {
        OPEN_AT_START = open_at_start ? open_at_start : "";
        // The desktop must never die of a closed peer.
        std::signal(SIGPIPE, SIG_IGN);
        // A window's picture threads come and go with it, and each new
        // thread may get a malloc arena of its own that keeps what the
        // decoder freed: a day of windows opened and closed would hold on
        // to tens of megabytes per arena (30 windows opened and closed: +44
        // MiB with two arenas, +2 MiB with one). One arena serves them all
        // (unless the user set their own number).
        if (!std::getenv("MALLOC_ARENA_MAX")) mallopt(M_ARENA_MAX, DESKTOP_ARENAS);
        install_session_hooks();
        end_process(run_desktop_process(config::get()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
    }
    end_process(1);
}
