#pragma once
// The modules the program opens at run time live in the folder of the
// executable itself (found through /proc/self/exe, so a link to the program
// elsewhere still finds them).

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <system_error>

// The handle of `file` from the program's folder, or null with `error` set.
inline void* open_beside_program(const char* file, std::string& error) {
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        error = "/proc/self/exe: " + ec.message();
        return nullptr;
    }
    const std::string path = (program.parent_path() / file).string();
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) error = ::dlerror();
    return handle;
}
