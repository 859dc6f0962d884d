// The restore archive, written by hand in the ustar format.
#include "host/restore_tar.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <system_error>

namespace tovra::host::install {

namespace fs = std::filesystem;

const char* const kTooLargeForArchive = "A file in this backup is too large to restore (over 8 GB).";

namespace {

constexpr std::size_t kNameField = 100;

// Writes `value` as `digits` octal digits with leading zeros into `field`.
void put_octal(std::uint8_t* field, std::size_t digits, std::uint64_t value) {
  for (std::size_t i = digits; i-- > 0;) {
    field[i] = static_cast<std::uint8_t>('0' + (value & 7));
    value >>= 3;
  }
}

void put_text(std::uint8_t* field, std::string_view text) { std::memcpy(field, text.data(), text.size()); }

void append_padding(std::vector<std::uint8_t>& archive, std::uint64_t size) {
  const std::size_t rest = static_cast<std::size_t>(size % kTarBlock);
  if (rest != 0) archive.insert(archive.end(), kTarBlock - rest, 0);
}

void append_entry(std::vector<std::uint8_t>& archive, std::string_view name, std::span<const std::uint8_t> bytes) {
  const auto header = tar_header(name, bytes.size(), '0', "0000600");
  archive.reserve(archive.size() + kTarBlock);
  archive.insert(archive.end(), header.begin(), header.end());
  archive.reserve(archive.size() + bytes.size() + kTarBlock);
  archive.insert(archive.end(), bytes.begin(), bytes.end());
  append_padding(archive, bytes.size());
}

ChainError system_error(int err) { return ChainError(std::generic_category().message(err)); }

// Reads a regular file whole, refusing sizes the archive can't describe
// before reading a byte. Links are followed.
HostResult<std::vector<std::uint8_t>> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return system_error(errno != 0 ? errno : EIO);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return system_error(errno);
  if (static_cast<std::uint64_t>(st.st_size) >= kTarSizeLimit) return ChainError(kTooLargeForArchive);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (in.gcount() != static_cast<std::streamsize>(bytes.size())) return system_error(EIO);
  // A file that grew since stat: take the rest too.
  std::vector<char> more((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bytes.insert(bytes.end(), more.begin(), more.end());
  if (bytes.size() >= kTarSizeLimit) return ChainError(kTooLargeForArchive);
  return bytes;
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_stored_file_name(const std::string& name) {
  return name.size() == 32 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// The too-large sentence stands alone; other failures get their context.
ChainError with_context(ChainError e, std::string context) {
  if (e.text() == kTooLargeForArchive) return e;
  return std::move(e).wrap(std::move(context));
}

}  // namespace

std::array<std::uint8_t, kTarBlock> tar_header(std::string_view name, std::uint64_t size, char type_flag,
                                               std::string_view mode) {
  std::array<std::uint8_t, kTarBlock> h{};
  put_text(&h[0], name.substr(0, kNameField - 1));
  put_text(&h[100], mode.substr(0, 7));
  put_text(&h[108], "0000000");
  put_text(&h[116], "0000000");
  put_octal(&h[124], 11, size);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  put_octal(&h[136], 11, now > 0 ? static_cast<std::uint64_t>(now) : 0);
  h[156] = static_cast<std::uint8_t>(type_flag);
  put_text(&h[257], "ustar");
  put_text(&h[263], "00");
  std::memset(&h[148], ' ', 8);
  unsigned sum = 0;
  for (std::uint8_t b : h) sum += b;
  put_octal(&h[148], 6, sum);
  h[154] = 0;
  h[155] = ' ';
  return h;
}

HostStatus add_tar_file(std::vector<std::uint8_t>& archive, std::string_view name,
                        std::span<const std::uint8_t> bytes) {
  if (name.size() >= kNameField) return ChainError(fmt::format("name too long for the archive: {}", name));
  if (bytes.size() >= kTarSizeLimit) return ChainError(kTooLargeForArchive);
  append_entry(archive, name, bytes);
  return host_ok();
}

HostResult<std::vector<std::uint8_t>> build_restore_tar(const fs::path& folder) {
  std::vector<std::uint8_t> archive;

  const fs::path db = folder / "database" / "latest.db";
  if (!is_regular(db)) {
    return ChainError(fmt::format("{} isn't a Tovra server backup (it has no database/latest.db).", folder.string()));
  }
  auto db_bytes = read_file(db);
  if (!db_bytes.ok()) return with_context(db_bytes.error(), "reading the backup's database");
  append_entry(archive, "tovra.db", *db_bytes);

  for (const char* name : {"server-cert.der", "server-key.der"}) {
    const fs::path p = folder / "identity" / name;
    if (!is_regular(p)) continue;
    auto bytes = read_file(p);
    if (!bytes.ok()) return with_context(bytes.error(), fmt::format("reading {}", p.string()));
    auto added = add_tar_file(archive, name, *bytes);
    if (!added.ok()) return added.error();
  }

  std::error_code ec;
  fs::directory_iterator it(folder / "files", ec);
  if (!ec) {
    const auto dir = tar_header("files/", 0, '5', "0000700");
    archive.insert(archive.end(), dir.begin(), dir.end());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string name = it->path().filename().string();
      if (!is_stored_file_name(name) || !is_regular(it->path())) continue;
      auto bytes = read_file(it->path());
      if (!bytes.ok()) return bytes.error();
      auto added = add_tar_file(archive, "files/" + name, *bytes);
      if (!added.ok()) return added.error();
    }
  }

  archive.insert(archive.end(), 2 * kTarBlock, 0);
  return archive;
}

}  // namespace tovra::host::install
