#include <cstdio>
#include <string_view>

#include <fmt/format.h>

#include "config.hpp"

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
    config::get();
    if (has_arg(argc, argv, "--print-config")) return print_config();
    return 0;
}
