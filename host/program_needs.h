#pragma once
// What a server program asks of the machine it runs on: the newest version
// of the GNU C library among the symbol versions it links against, read from
// the ELF file itself (its version-needs section), so the setup can refuse a
// machine whose C library is older before anything is uploaded.
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace tovra::host::install {

struct CLibraryVersion {
  int major = 0;
  int minor = 0;
  auto operator<=>(const CLibraryVersion&) const = default;
  std::string text() const;  // "2.35"
};

// "2.35", "2.35.9000" or "2.35-0ubuntu3" → 2.35; anything else none.
std::optional<CLibraryVersion> parse_c_library_version(std::string_view text);

// The newest "GLIBC_x.y" the program needs (GLIBC_PRIVATE ignored), or none
// for bytes that are no 64-bit little-endian ELF file or need no GNU C
// library version. Every offset is checked against the bytes: damaged or
// truncated files give none, never a read outside them.
std::optional<CLibraryVersion> glibc_needed(std::span<const std::uint8_t> elf);

// The same for a file; none when it can't be read.
std::optional<CLibraryVersion> glibc_needed_by_file(const std::filesystem::path& program);

}  // namespace tovra::host::install
