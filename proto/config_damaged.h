#pragma once
// The process-wide mark of config.json files that a load refused, so that
// the first save keeps them instead of writing over them. Used by
// Config::load_checked and Config::save only. Thread-safe (one mutex).
#include <filesystem>
#include <optional>

#include "proto/result.h"

namespace tovra::config_file {

// Marks `data_dir`'s config.json as damaged and gives the path it will be
// kept under (the first mark of a folder picks it; later marks repeat it).
std::filesystem::path mark_damaged(const std::filesystem::path& data_dir);

// When `data_dir`'s file is marked, moves it (whatever it is) to its kept
// name, or the next free "-N" form, and clears the mark. Nothing to move
// clears the mark too. Errors: "keeping {path}: {reason}"; the mark stays.
Status set_aside_if_marked(const std::filesystem::path& data_dir);

}  // namespace tovra::config_file
