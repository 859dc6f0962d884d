#pragma once
// The bot's home folder: its engine data folder (identity, config.json) in
// the system's temporary folder, named after the bot, so the same name
// reuses the same identity and saved servers across runs.
#include <filesystem>
#include <string>
#include <string_view>

#include "proto/result.h"

namespace tovra::bot {

// "tovra-bot-" and the name in Unicode lower case with every space, "/" and
// control character as "-": a single path component, whatever the name.
std::string home_folder_name(std::string_view name);

// TMPDIR when set and not empty, else "/tmp".
std::filesystem::path temp_root();

// Makes `dir` (and any missing parents) and returns it: a new folder gets
// mode 0700; an existing one must be a folder of this user (not a symlink),
// and is set to 0700. Errors: "{dir} is not a private folder of this user",
// "creating {folder}: {reason}".
Result<std::filesystem::path> make_home(const std::filesystem::path& dir);

}  // namespace tovra::bot
