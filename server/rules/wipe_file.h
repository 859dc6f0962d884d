#pragma once
// Shredding of stored files: the bytes are overwritten with zeros on disk
// before the name goes, so a deleted picture or backup copy does not linger
// in free blocks.
#include <filesystem>

namespace tovra::hub {

// Overwrites the regular file at `path` with zeros (its length taken from the
// opened file, in pieces of at most 64 KiB through one buffer), syncs it to
// disk, then deletes the path. The path is opened without following a
// symbolic link: a link (even one planted in the files folder) is removed
// and its target left untouched; anything that is not a regular file, or
// cannot be opened for writing, is just deleted. A missing path is a no-op.
// Never fails and logs nothing: callers do not wait for a result. Blocking
// file I/O on the calling thread; any thread.
void wipe_file(const std::filesystem::path& path);

}  // namespace tovra::hub
