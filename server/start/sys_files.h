#pragma once
// The few file-system steps the start-up needs, with errors as the system's
// own texts ("Permission denied", "No such file or directory").
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "proto/result.h"

namespace tovra::lib::sys {

// The text of the current errno.
Error errno_error();

// Creates `dir` and every missing parent, each with mode 0700 from its
// creation on (the process's umask can only remove bits). Folders that
// already exist are left as they are. Errors: the system's text; "File
// exists" when a part of the path is not a folder.
Status create_private_dirs(const std::filesystem::path& dir);

// Reads a whole file. Errors: the system's text.
Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path);

// Creates `path` anew (a stale file of that name is removed first, so the
// mode is always the one given, before the umask), writes the bytes and
// flushes them to disk. A partly written file is removed. Errors: the
// system's text.
Status write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                      unsigned mode);

// `path` with ".tmp" appended to its file name.
std::filesystem::path temp_name(const std::filesystem::path& path);

// Flushes a folder's entries (after renames); failures are ignored.
void sync_dir(const std::filesystem::path& dir);

}  // namespace tovra::lib::sys
