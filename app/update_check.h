#pragma once
// The update checker: a detached thread "tovra-update" that, 8 s after the
// window opens, removes download folders earlier runs left behind and then,
// every 3 hours, fetches the signed release file, checks its signature with
// the built-in release key and offers a newer release with a Linux package
// through the UpdateState. It never blocks the window: it touches it only
// through the state's mutex and the repaint callback.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/update_state.h"

namespace tovra::update {

inline constexpr std::string_view kRunningVersion = "0.6.4";
// Where the release file lives unless TOVRA_UPDATE_URL says otherwise.
inline constexpr std::string_view kDefaultManifestUrl = "https://updates.tovra.org/tovra/latest.json";

// The parent of download folders: XDG_RUNTIME_DIR when it names a folder,
// else $HOME/.cache, else the temporary folder. Never fails.
std::filesystem::path runtime_dir();

// Removes the folders in `dir` named "tovra-update..." whose modification
// time is at least an hour before `now`; plain files, links, younger folders
// and every failure are left alone.
void remove_stale_folders(const std::filesystem::path& dir, std::filesystem::file_time_type now);

// TOVRA_UPDATE_URL when set and valid UTF-8 (even empty), else the default.
std::string manifest_url();

// One check against manifest_url(), verified with `public_key`: a newer
// release with a Linux package replaces Idle or Available with Available and
// asks for a repaint; a download under way (or just failed) is left alone.
// Failures are logged ("update check failed: ...") and change nothing.
void check_once(const UpdateHandle& handle, std::string_view public_key);

// The thread's body: never returns.
[[noreturn]] void check_loop(UpdateHandle handle);

// Starts check_loop on a detached thread named "tovra-update"; a thread
// that cannot be started means no update checks, silently.
void start_checker(UpdateHandle handle);

}  // namespace tovra::update
