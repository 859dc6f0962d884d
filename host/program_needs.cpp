// Reads the GNU version-needs section (SHT_GNU_verneed) of a 64-bit
// little-endian ELF file: a chain of Verneed records, one per needed shared
// library, each with a chain of Vernaux records naming the versions it
// needs ("GLIBC_2.34"), their names in the section the header's sh_link
// gives.
#include "host/program_needs.h"

#include <fmt/format.h>

#include <charconv>
#include <cstring>

#include "proto/read_file.h"

namespace tovra::host::install {
namespace {

constexpr std::uint32_t kShtGnuVerneed = 0x6ffffffe;

// Bounds-checked little-endian reads from the file's bytes.
class Bytes {
 public:
  explicit Bytes(std::span<const std::uint8_t> b) : b_(b) {}
  bool has(std::uint64_t offset, std::uint64_t size) const {
    return offset <= b_.size() && size <= b_.size() - offset;
  }
  std::uint64_t le(std::uint64_t offset, int size) const {
    std::uint64_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = (v << 8) | b_[offset + static_cast<std::uint64_t>(i)];
    return v;
  }
  // The NUL-terminated text at offset within [start, start + size); none when
  // it runs past that range.
  std::optional<std::string_view> text(std::uint64_t start, std::uint64_t size, std::uint64_t offset) const {
    if (offset >= size) return std::nullopt;
    const auto* begin = reinterpret_cast<const char*>(b_.data() + start + offset);
    const void* nul = std::memchr(begin, 0, size - offset);
    if (nul == nullptr) return std::nullopt;
    return std::string_view(begin, static_cast<const char*>(nul) - begin);
  }

 private:
  std::span<const std::uint8_t> b_;
};

}  // namespace

std::string CLibraryVersion::text() const { return fmt::format("{}.{}", major, minor); }

std::optional<CLibraryVersion> parse_c_library_version(std::string_view text) {
  CLibraryVersion v;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, v.major);
  if (ec != std::errc() || p == end || *p != '.') return std::nullopt;
  auto [q, ec2] = std::from_chars(p + 1, end, v.minor);
  if (ec2 != std::errc()) return std::nullopt;
  if (q != end && *q != '.' && *q != '-' && *q != '+') return std::nullopt;
  return v;
}

std::optional<CLibraryVersion> glibc_needed(std::span<const std::uint8_t> elf) {
  const Bytes b(elf);
  // ELF64 (class 2), little-endian (data 1).
  if (!b.has(0, 64) || std::memcmp(elf.data(), "\x7f" "ELF", 4) != 0 || elf[4] != 2 || elf[5] != 1) {
    return std::nullopt;
  }
  const std::uint64_t shoff = b.le(0x28, 8);
  const std::uint64_t shentsize = b.le(0x3a, 2);
  const std::uint64_t shnum = b.le(0x3c, 2);
  if (shentsize < 64 || !b.has(shoff, shentsize * shnum)) return std::nullopt;

  std::optional<CLibraryVersion> newest;
  for (std::uint64_t i = 0; i < shnum; ++i) {
    const std::uint64_t sh = shoff + i * shentsize;
    if (b.le(sh + 4, 4) != kShtGnuVerneed) continue;
    const std::uint64_t offset = b.le(sh + 0x18, 8);
    const std::uint64_t size = b.le(sh + 0x20, 8);
    const std::uint64_t link = b.le(sh + 0x28, 4);
    const std::uint64_t count = b.le(sh + 0x2c, 4);  // sh_info: how many Verneed records
    if (link >= shnum || !b.has(offset, size)) return std::nullopt;
    const std::uint64_t strsh = shoff + link * shentsize;
    const std::uint64_t stroff = b.le(strsh + 0x18, 8);
    const std::uint64_t strsize = b.le(strsh + 0x20, 8);
    if (!b.has(stroff, strsize)) return std::nullopt;

    // Verneed: vn_version(2) vn_cnt(2) vn_file(4) vn_aux(4) vn_next(4);
    // Vernaux: vna_hash(4) vna_flags(2) vna_other(2) vna_name(4) vna_next(4).
    std::uint64_t need = 0;
    for (std::uint64_t n = 0; n < count; ++n) {
      if (need > size || size - need < 16) return std::nullopt;
      const std::uint64_t entries = b.le(offset + need + 2, 2);
      std::uint64_t aux = need + b.le(offset + need + 8, 4);
      for (std::uint64_t a = 0; a < entries; ++a) {
        if (aux > size || size - aux < 16) return std::nullopt;
        const auto name = b.text(stroff, strsize, b.le(offset + aux + 8, 4));
        if (!name) return std::nullopt;
        if (name->starts_with("GLIBC_")) {
          if (auto v = parse_c_library_version(name->substr(6)); v && (!newest || *newest < *v)) newest = v;
        }
        const std::uint64_t next = b.le(offset + aux + 12, 4);
        if (next == 0) break;
        aux += next;
      }
      const std::uint64_t next = b.le(offset + need + 12, 4);
      if (next == 0) break;
      need += next;
    }
  }
  return newest;
}

std::optional<CLibraryVersion> glibc_needed_by_file(const std::filesystem::path& program) {
  auto bytes = read_file_if_exists(program);
  if (!bytes || !bytes->has_value()) return std::nullopt;
  const std::string& s = **bytes;
  return glibc_needed({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

}  // namespace tovra::host::install
