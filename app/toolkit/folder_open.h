#pragma once
// "Open folder" of the Backups tab. A server folder's name comes from the
// server (the community's name), so before anything is created or opened
// the folder must be one safe name directly inside the backups root, and
// its canonical path must still lie directly inside the root's canonical
// path (a link in the root that leads elsewhere is refused). The opener is
// the platform's (none: xdg-open with an argument vector, reaped by the link
// opener's "tovra-open" thread).
//
// Thread: the GUI thread.
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "app/toolkit/platform.h"

namespace tovra::app {

// Whether `name` may name a folder inside the root: valid UTF-8, not "",
// "." or "..", without '/' or '\', control characters or a leading '-'.
bool safe_folder_name(std::string_view name);

// The canonical path to open for `folder`, which must be `root` / a safe
// name: the root is created with its missing parents (default mode), then
// the folder with mode 0700 (one already there is left as it is). None when
// the name is refused, either cannot be made, or the folder's canonical
// path is not directly inside the root's.
std::optional<std::filesystem::path> backup_folder_to_open(const std::filesystem::path& root,
                                                           const std::filesystem::path& folder);

// backup_folder_to_open, then the platform's folder opener with the
// canonical path; false when refused or the opener failed to start.
bool open_backup_folder(const Platform& platform, const std::filesystem::path& root,
                        const std::filesystem::path& folder);

// The opener with a folder this program chose itself (no name check).
bool open_folder_unchecked(const Platform& platform, const std::filesystem::path& folder);

}  // namespace tovra::app
