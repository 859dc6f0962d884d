#pragma once
// Whole-file reads and writes of the files folder and the data folder:
// stored images, backup copies and the server's key files. Blocking file
// I/O; any thread (callers on the network run them on the blocking pool).
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "proto/result.h"

namespace tovra::hub {

// The whole file. Errors: the system's text of the failure ("No such file
// or directory", "Permission denied", "Is a directory", ...).
Result<std::vector<std::uint8_t>> read_stored_file(const std::filesystem::path& path);

// Writes `bytes` to `temp` (created new, mode 0600, synced to disk), then
// renames it over `final_path`, so that `final_path` never holds a partial
// file, and syncs the folder so that the rename survives a crash. On a
// failure before the rename `temp` is removed again and `final_path` is
// left as it was. Errors: "writing {temp}: {system text}", "renaming
// {temp}: {system text}", "syncing {folder}: {system text}" (the file is in
// place then).
Status store_file_atomically(std::span<const std::uint8_t> bytes, const std::filesystem::path& temp,
                             const std::filesystem::path& final_path);

}  // namespace tovra::hub
