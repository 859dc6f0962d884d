#pragma once
// Reading a small file whole, telling "not there" apart from "unreadable".
#include <filesystem>
#include <optional>
#include <string>

#include "proto/result.h"

namespace tovra {

// The file's bytes; nullopt when the file does not exist (or a folder on its
// path is missing). Errors: "reading {path}: {system message}" for any other
// failure (no permission, a folder in its place, an input/output error).
// Blocking; any thread.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

}  // namespace tovra
