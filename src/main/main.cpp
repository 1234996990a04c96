#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/config.hpp"
#include "base/proc.hpp"
#include "cli/cli.hpp"
#include "link/adb.hpp"
#include "main/modules.hpp"
#include "session/apps.hpp"
#include "base/text.hpp"
#include "session/input.hpp"

namespace {

bool has_arg(int argc, char** argv, std::string_view wanted) {
    for (int i = 1; i < argc; ++i)
        if (argv[i] == wanted) return true;
    return false;
}

// The settings path, the default text as shipped, and what is in effect.
int print_config() {
    auto path = config::config_path();
    fmt::print("config: {}\n", text::escaped(path ? path->string() : std::string()));
    std::fwrite(config::DEFAULT_TEXT.data(), 1, config::DEFAULT_TEXT.size(), stdout);
    fmt::print("effective: {}\n", text::escaped(config::get().summary()));
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// The command words reach the phone-side service's control line through
// this hook (the phone's volume); the desktop module installs its full set.
void install_control_hook() {
    adb::SessionHooks hooks;
    hooks.line_at = [](const std::string& host, uint16_t port, const std::string& token, const std::string& line) {
        return apps::line_at(host, port, token.empty() ? std::nullopt : std::optional<std::string_view>(token), line);
    };
    adb::set_session_hooks(std::move(hooks));
}

// The module's code is read from its file the first time it runs, and a
// page read from the disk in the middle of a turn of the window's thread
// (a view drawn for the first time: an app's window) held the window up
// for tens of milliseconds on a busy machine. The kernel is asked now to
// read the whole module in the background; the pages go to the page cache,
// not the process's resident size, until they are used.
void read_ahead(void* module) {
    link_map* map = nullptr;
    if (::dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map) return;
    ElfW(Addr) base = map->l_addr;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* wanted) {
            if (info->dlpi_addr != *static_cast<ElfW(Addr)*>(wanted)) return 0;
            const auto page = uintptr_t(::sysconf(_SC_PAGESIZE));
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                if (segment.p_type != PT_LOAD) continue;
                const uintptr_t start = (info->dlpi_addr + segment.p_vaddr) & ~(page - 1);
                const uintptr_t end = info->dlpi_addr + segment.p_vaddr + segment.p_filesz;
                ::madvise(reinterpret_cast<void*>(start), end - start, MADV_WILLNEED);
            }
            return 1;
        },
        &base);
}

// The desktop lives in a module beside the executable, so the command words
// never load the window system, OpenGL or the GUI toolkit. Never returns.
[[noreturn]] void start_desktop() {
    std::string error;
    void* module = open_beside_program("vorn-client-desktop.so", error);
    if (module) read_ahead(module);
    void* entry = module ? ::dlsym(module, "vorn_desktop_main") : nullptr;
    if (!entry) {
        fmt::print(stderr, "Error: 桌面模块打不开（{}）\n", text::escaped(module ? ::dlerror() : error));
        std::fflush(nullptr);
        std::_Exit(1);
    }
    reinterpret_cast<int (*)(const char*)>(entry)(OPEN_REQUESTED.c_str());
    std::fflush(nullptr);
    proc::end_children();
    std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    // The first read loads the settings file and creates it when missing.
    config::get();
    if (has_arg(argc, argv, "--print-config")) return print_config();

    // A command whose output pipe closes ends quietly; the desktop and the
    // daemon never write without MSG_NOSIGNAL, so they are not touched by it.
    std::vector<std::string> args(argv, argv + argc);
    for (const auto& a : args)
        if (a.size() >= 2 && a.starts_with("--")) {
            std::signal(SIGPIPE, SIG_DFL);
            break;
        }
    install_control_hook();
    if (run_cli(args)) {
        adb::end_input();
        return 0;
    }
    // The desktop must never die of a closed peer.
    std::signal(SIGPIPE, SIG_IGN);
    start_desktop();
}
