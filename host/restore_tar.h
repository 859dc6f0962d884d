#pragma once
// The restore archive: a backup folder turned into one uncompressed POSIX
// ustar archive in memory, laid out as the server's data folder (tovra.db,
// server-cert.der, server-key.der, files/<32 hex digits>). The install script
// unpacks it with --restore. Written by hand so that the format stays exactly
// what the script's check (regular files and folders only) expects.
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "host/chain_error.h"

namespace tovra::host::install {

inline constexpr std::size_t kTarBlock = 512;
// The 11 octal digits of the size field hold sizes below 8 GiB.
inline constexpr std::uint64_t kTarSizeLimit = std::uint64_t{1} << 33;

// "A file in this backup is too large to restore (over 8 GB)."
extern const char* const kTooLargeForArchive;

// The archive of a backup folder: "database/latest.db" (required) as
// "tovra.db"; "identity/server-cert.der" and "identity/server-key.der" when
// present; "files/" and each stored file (exactly 32 hex digits, a regular
// file, links followed) in listing order when "files" can be listed; then
// two zero blocks. Failures: "{folder} isn't a Tovra server backup (it has
// no database/latest.db).", "reading the backup's database" (cause),
// "reading {path}" (cause), a stored file's system error alone, and
// kTooLargeForArchive for a file of 8 GiB or more (decided from its size,
// before reading). Blocking file I/O; any thread.
HostResult<std::vector<std::uint8_t>> build_restore_tar(const std::filesystem::path& folder);

// Appends one regular-file entry (mode 0000600, type "0"), its bytes and the
// zero padding to the next block. Refuses a name of 100 bytes or more with
// "name too long for the archive: {name}", and 8 GiB or more of data with
// kTooLargeForArchive; the archive is then unchanged.
HostStatus add_tar_file(std::vector<std::uint8_t>& archive, std::string_view name,
                        std::span<const std::uint8_t> bytes);

// One 512-byte ustar header with the clock's time as mtime and the checksum
// filled in. The caller keeps `name` below 100 bytes and `size` below
// kTarSizeLimit (add_tar_file and build_restore_tar check both).
std::array<std::uint8_t, kTarBlock> tar_header(std::string_view name, std::uint64_t size, char type_flag,
                                               std::string_view mode);

}  // namespace tovra::host::install
