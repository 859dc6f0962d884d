#pragma once
// Writing the client's own files (config.json, identity.key) so that a crash
// never leaves half a file, and creating the folders that hold them so that
// only their owner can enter. Blocking; any thread.
#include <filesystem>
#include <string_view>

#include "proto/result.h"

namespace tovra::state {

// Replaces `path` with `bytes` in one step: the bytes go to a temporary file
// named like the target with its extension replaced by "tmp" (config.json
// through config.tmp), created exclusively with mode 0600 after whatever was
// at that name is removed (a symlink is removed, never followed), flushed,
// then renamed over the target. A reader sees the old or the new whole file.
// Errors: "writing {tmp}: {reason}" (creating or writing the temporary file;
// it is removed again), "replacing {path}: {reason}" (the rename; the
// temporary file stays behind).
Status write_atomic(const std::filesystem::path& path, std::string_view bytes);

// Creates `dir` and any missing parents, each new folder with mode 0700
// (parents that exist are left as they are), then sets `dir` itself to 0700,
// ignoring a failure of that last step. Errors: "creating {folder}: {reason}"
// naming the folder that could not be made.
Status create_private_folder(const std::filesystem::path& dir);

}  // namespace tovra::state
