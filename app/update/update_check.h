#pragma once
// The update checker: a detached thread "tovra-update" that, 8 s after the
// window opens, removes download folders earlier runs left behind and then,
// every 3 hours, fetches the signed release file, checks its signature with
// the built-in release key and offers a newer release with a Linux package
// through the UpdateState. It never blocks the window: it touches it only
// through the state's mutex and the repaint callback.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/update/update_state.h"

namespace tovra::update {

inline constexpr std::string_view kRunningVersion = "0.6.4";
// Where the release file lives unless TOVRA_UPDATE_URL says otherwise.
// Nothing answers there yet, so checks fail quietly (an info line) unless
// TOVRA_UPDATE_URL names a server that does.
inline constexpr std::string_view kDefaultManifestUrl = "https://updates.tovra.org/tovra/latest.json";
inline constexpr std::size_t kMaxManifestBytes = 10 * 1024 * 1024;
// Download folders are "tovra-update-" and 24 hexadecimal digits.
inline constexpr std::string_view kFolderPrefix = "tovra-update";

// What the checker uses of the world; tests replace the waits, the clock,
// the address and the key.
struct CheckConfig {
  std::chrono::seconds first_delay{8};
  std::chrono::seconds period{10800};
  // Used when TOVRA_UPDATE_URL is not set.
  std::string default_url{kDefaultManifestUrl};
  // 43 characters of URL-safe Base64; the built-in release key by default.
  std::string public_key;
  // Waits the whole time (the default sleeps on the monotonic clock).
  std::function<void(std::chrono::seconds)> sleep;
  // The time stale folders are measured against (the default: now).
  std::function<std::filesystem::file_time_type()> now;
};

// The configuration of a real run: the delays above, the built-in key.
CheckConfig default_check_config();

// The parent of download folders: XDG_RUNTIME_DIR when it names a folder,
// else $HOME/.cache, else the temporary folder. Never fails.
std::filesystem::path runtime_dir();

// Removes the folders in `dir` named "tovra-update..." whose modification
// time is at least an hour before `now`; plain files, links, younger folders
// and every failure are left alone.
void remove_stale_folders(const std::filesystem::path& dir, std::filesystem::file_time_type now);

// TOVRA_UPDATE_URL when set and valid UTF-8 (even empty), else `fallback`.
std::string manifest_url(std::string_view fallback = kDefaultManifestUrl);

// One check against manifest_url(), verified with the configured key: a
// newer release with a Linux package replaces Idle or Available with
// Available and asks for a repaint; a download under way (or just failed)
// is left alone. Failures are logged ("update check failed: ...") and change
// nothing.
void check_once(const UpdateHandle& handle, const CheckConfig& config);

// The thread's body: waits, clears stale folders once, then checks for ever.
[[noreturn]] void check_loop(UpdateHandle handle, CheckConfig config);

// Starts check_loop on a detached thread named "tovra-update"; a thread
// that cannot be started means no update checks, silently.
void start_checker(UpdateHandle handle, CheckConfig config = default_check_config());

}  // namespace tovra::update
