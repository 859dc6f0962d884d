#pragma once
// Installing a downloaded update: the stored package is hashed again, handed
// to the package manager through pkexec (the system's own password prompt),
// and a detached shell reopens the client 2 s later, after this process has
// quit. Runs on the interface thread and blocks it while the prompt and the
// package manager run.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proto/result.h"

namespace tovra::update {

inline constexpr std::string_view kChangedOnDisk = "the downloaded update changed on disk, so it wasn't installed";
inline constexpr std::string_view kNoPkexec = "couldn't ask for permission to install (pkexec): ";
inline constexpr std::string_view kNotInstalled =
    "the update wasn't installed (cancelled, or the package manager is busy)";
inline constexpr std::string_view kNoRelaunch = "installed, but couldn't reopen Tovra: ";
inline constexpr std::string_view kFallbackProgram = "/usr/bin/tovra";
// The relaunch script; the program's path travels as its $0, never inside it.
inline constexpr std::string_view kRelaunchScript = "sleep 2; exec \"$0\"";

// The running program's path (invalid UTF-8 replaced), without any trailing
// " (deleted)" that the system adds once the package replaced the file;
// none when it cannot be read.
std::optional<std::string> own_exe();

// What install() uses to find the program it reopens and to install the
// package; tests point them at other programs (the package manager of a
// test root in place of the password prompt).
struct InstallOptions {
  std::function<std::optional<std::string>()> own_exe = update::own_exe;
  // The program (found on PATH) and its first arguments; the package's path
  // is added as the last one.
  std::vector<std::string> install_command{"pkexec", "apt-get", "install", "-y"};
};

// Checks `package` against `sha256` (lower case) once more, runs
// `pkexec apt-get install -y <absolute canonical path>` (the install
// command) and waits for it,
// then starts `sh -c 'sleep 2; exec "$0"' <own program>` in a session of
// its own and returns without waiting for it. The failure is a sentence
// for the user (the texts above).
Result<void> install(const std::filesystem::path& package, std::string_view sha256,
                     const InstallOptions& options = {});

}  // namespace tovra::update
