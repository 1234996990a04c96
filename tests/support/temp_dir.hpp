#pragma once
// A private folder under /tmp that disappears with its owner.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace support {

struct TempDir {
    std::filesystem::path path;
    explicit TempDir(const std::string& prefix = "vorn") {
        std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

}  // namespace support
