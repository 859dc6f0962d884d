#pragma once
// Loading config.json at the engine's start, telling the user when the file
// was refused.
#include <filesystem>

#include "proto/config.h"

namespace tovra::state {

// Config::load_checked of `data_dir`. A damaged file (present but unreadable
// or refused) gives the defaults, logs a warning with the reason (at most 200
// bytes of it: it may quote the file) and queues the notice "Your settings
// file couldn't be read, so default settings are in use. The old file was
// kept as {name}." The file itself is moved aside by the first save.
// Blocking; run once at the engine's start.
Config load_config(const std::filesystem::path& data_dir);

// `text` cut to at most `max_bytes` without splitting a UTF-8 sequence.
std::string cap_utf8(std::string_view text, std::size_t max_bytes);

}  // namespace tovra::state
