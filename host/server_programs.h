#pragma once
// The server programs shipped beside the client (the folder "vps" with
// "tovra-server-linux-x86_64" and "tovra-server-linux-aarch64"), the choice of
// one by a machine's processor name, and the setup-by-hand export: both
// programs and the install script copied into a folder of the user's choice.
#include <filesystem>
#include <string_view>
#include <vector>

#include "host/chain_error.h"

namespace tovra::host::install {

// TOVRA_VPS_DIR when set (unchecked); else the first of <own folder>/vps,
// <own folder>/../lib/tovra/vps and /usr/lib/tovra/vps holding a regular file
// "tovra-server-linux-x86_64"; else the first of them. Never fails; reads the
// environment and a few file types, so any thread may call it.
std::filesystem::path server_programs_dir();

// The program to upload for a processor name as `uname -m` prints it (white
// space around it ignored): x86_64/amd64 → x86_64, aarch64/arm64/armv8l →
// aarch64. Failures are sentences for the user: "This server's processor
// ({name}) isn't supported: ..." and "The Linux server program for {arch} is
// missing from this Tovra install ({path}). ...".
HostResult<std::filesystem::path> server_binary_for_arch(const std::filesystem::path& folder,
                                                         std::string_view processor);

// Copies the programs present (x86-64 first, then ARM64; bytes and mode,
// replacing older copies) into `target` (created with its parents), then
// writes the install script there unchanged and not executable. Returns the
// paths written, in that order. Failures: "creating {target}", "copying
// {source}", "writing {script}" (each over the system error), or "The Linux
// server programs are missing from this Tovra install ({folder})." when
// neither program is there (nothing written then). Files copied before a
// failure stay.
HostResult<std::vector<std::filesystem::path>> export_manual_setup(const std::filesystem::path& programs,
                                                                   const std::filesystem::path& target);

}  // namespace tovra::host::install
