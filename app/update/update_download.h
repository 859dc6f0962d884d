#pragma once
// The update download: a detached thread "tovra-update-dl" fetches the
// offered Linux package, publishes its progress through the UpdateState,
// checks its size and SHA-256 against the signed release file and stores it
// in a private folder of its own ("tovra-update-" and 24 hexadecimal digits,
// mode 0700) below update::runtime_dir. It ends with Ready or Failed and a
// repaint; the frame loop installs a Ready package.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/update/update_state.h"

namespace tovra::update {

// What the download thread is given.
struct DownloadJob {
  std::string url;
  std::string sha256;  // as the release file gives it (any case)
  std::uint64_t size = 0;
  std::string version;
  UpdateHandle handle;
};

// The failure texts (each shown after "Update failed: ").
inline constexpr std::string_view kRequestFailed = "couldn't download the update: ";
inline constexpr std::string_view kBrokeOff = "the download broke off: ";
inline constexpr std::string_view kMismatch =
    "the download doesn't match the release (damaged or tampered with), so it wasn't installed";
inline constexpr std::string_view kNoFolder = "couldn't make a download folder: ";
inline constexpr std::string_view kNoThread = "couldn't start the download";

// "tovra-{version}.deb" with the version cut to its ASCII letters, digits,
// '-' and '.', at most 32 of them: "1.2.3" gives "tovra-1.2.3.deb".
std::string package_file_name(std::string_view version);

// The thread's body: ends with Ready {file, lower-case hash} or Failed
// {message} in the state, then a repaint.
void download(DownloadJob job);

// The button's click: with a Linux package in `manifest`, sets
// Downloading {0, size} and starts download() on "tovra-update-dl" (Failed
// "couldn't start the download" when no thread can be started). Without
// one it does nothing.
void start_download(const UpdateHandle& handle, const Manifest& manifest);

}  // namespace tovra::update
