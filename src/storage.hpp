#pragma once
// The data directory and crash-safe replacement of files.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "result.hpp"

namespace storage {

// The same folder, with the file name followed by "." and the extension.
std::filesystem::path sibling(const std::filesystem::path& path, std::string_view extension);

// The number behind a temporary sibling's name: a per-process counter mixed
// with the process id, so no two writers share a temporary file.
uint64_t next_stamp();

// Writes the bytes to a temporary sibling, forces them to disk and renames
// the sibling over the path: the path holds the old or the new content,
// never half of either. Keeps no backup (write_at does).
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace storage
