/*
 * Creates the backup folder tree, writes its files and converts between snapshot times and names.
 * Except for the readme, file contents go through PartialFile: create opens a sibling partial
 * file, write appends to it, and commit flushes, closes and renames it. The open descriptor marks
 * an unfinished file, so any early return before commit lets the destructor remove the partial
 * one. Failures come back as text naming the path concerned.
 */
#include "engine/backup/layout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "proto/unique_fd.h"

namespace tovra::backup {
namespace {

std::string system_text(int err) { return std::strerror(err); }

// The piece size of a file copy: small beside any backup, large enough for
// few system calls.
constexpr std::size_t kCopyChunk = 256 * 1024;

// Creates one folder with mode 0700 unless it exists.
Status make_private_dir(const std::filesystem::path& dir) {
  // Creating first and examining the path only on failure leaves no gap between a check and the
  // creation. A non-folder already holding the name is reported as ENOTDIR, which says more than
  // "exists".
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  const int err = errno;
  struct stat st {};
  if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return make_error(fmt::format("creating {}: {}", dir.string(), system_text(err == EEXIST ? ENOTDIR : err)));
}

// Tightens a folder found readable by others; a failure is ignored (FAT).
void tighten(const std::filesystem::path& dir) {
  struct stat st {};
  // The mask picks the group and other bits: 0755 & 077 is 055, so the folder becomes 0700, while
  // 0700 gives 0 and is left alone.
  if (::stat(dir.c_str(), &st) == 0 && (st.st_mode & 077) != 0) (void)::chmod(dir.c_str(), 0700);
}

// Loops because write may accept only part of the bytes or be interrupted by a signal. The error
// is the bare system text; callers add the path.
Status write_fd(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(system_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Status write_through(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, bool private_file) {
  auto file = PartialFile::create(path, private_file);
  if (!file) return file.error();
  if (auto st = file->write(bytes); !st) return st;
  return file->commit();
}

}  // namespace

Status make_server_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  if (folder.has_parent_path()) {
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (ec) return make_error(fmt::format("creating {}: {}", folder.parent_path().string(), ec.message()));
  }
  // The server folder comes before its subfolders, since mkdir creates only the last component of
  // a path.
  if (auto st = make_private_dir(folder); !st) return st;
  for (std::string_view sub : {IDENTITY_DIR, FILES_DIR, DATABASE_DIR}) {
    const auto dir = folder / sub;
    if (auto st = make_private_dir(dir); !st) return st;
  }
  tighten(folder / IDENTITY_DIR);
  tighten(folder / DATABASE_DIR);
  return {};
}

// "latest.db" becomes "latest.partial", and a name without an extension gains one. Two targets
// differing only in extension share a partial file, so they must not be written at the same time.
std::filesystem::path partial_path(const std::filesystem::path& path) {
  std::filesystem::path p = path;
  p.replace_extension(PARTIAL_EXTENSION);
  return p;
}

Result<PartialFile> PartialFile::create(const std::filesystem::path& path, bool private_file) {
  const std::filesystem::path partial = partial_path(path);
  auto failed = [&](const std::string& cause) {
    return make_error(fmt::format("writing {}: {}", partial.string(), cause));
  };
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
  mode_t mode = 0666;
  if (private_file) {
    // A partial file left by a crash (or planted) must not lend its mode or
    // its link to the new one.
    if (::unlink(partial.c_str()) != 0 && errno != ENOENT) return failed(system_text(errno));
    // With O_EXCL the open fails if the name reappears after the unlink, so the bytes go only into
    // a file made here with mode 0600.
    flags |= O_EXCL;
    mode = 0600;
  } else {
    // Without truncation, a longer leftover would leave its tail behind the new bytes.
    flags |= O_TRUNC;
  }
  const int fd = ::open(partial.c_str(), flags, mode);
  if (fd < 0) return failed(system_text(errno));
  return PartialFile(path, fd);
}

// partial_ is computed from the member path_, as the parameter has already been moved from; this
// relies on path_ being declared first.
PartialFile::PartialFile(std::filesystem::path path, int fd)
    : path_(std::move(path)), partial_(partial_path(path_)), fd_(fd) {}

// Setting the source's descriptor to -1 keeps its destructor from closing the file and deleting
// the partial one now owned here.
PartialFile::PartialFile(PartialFile&& other) noexcept
    : path_(std::move(other.path_)), partial_(std::move(other.partial_)), fd_(std::exchange(other.fd_, -1)) {}

PartialFile::~PartialFile() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(partial_.c_str());
}

Status PartialFile::write(std::span<const std::uint8_t> bytes) {
  if (auto st = write_fd(fd_, bytes); !st)
    return make_error(fmt::format("writing {}: {}", partial_.string(), st.message()));
  return {};
}

Status PartialFile::commit() {
  auto failed = [&](const std::string& cause) {
    return make_error(fmt::format("writing {}: {}", partial_.string(), cause));
  };
  // Flushing precedes the rename so the final name isn't given to unflushed contents. On failure
  // fd_ stays set, and the destructor cleans up.
  if (::fsync(fd_) != 0) return failed(system_text(errno));
  // Cleared before closing so the destructor can't close the same number twice. From here on it
  // does nothing, so the failure branches below unlink the partial file themselves.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) {
    // Saved first because unlink may overwrite errno.
    const int err = errno;
    ::unlink(partial_.c_str());
    return failed(system_text(err));
  }
  // Both names are in the same folder, so the rename replaces an existing file in one step.
  if (::rename(partial_.c_str(), path_.c_str()) != 0) {
    const int err = errno;
    ::unlink(partial_.c_str());
    return make_error(fmt::format("writing {}: {}", path_.string(), system_text(err)));
  }
  return {};
}

Status copy_private_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in.valid()) return make_error(fmt::format("reading {}: {}", from.string(), system_text(errno)));
  auto out = PartialFile::create(to, true);
  if (!out) return out.error();
  std::vector<std::uint8_t> chunk(kCopyChunk);
  for (;;) {
    const ssize_t n = ::read(in.get(), chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Returning here drops `out` uncommitted, which removes the incomplete copy and leaves an
      // existing `to` untouched.
      return make_error(fmt::format("reading {}: {}", from.string(), system_text(errno)));
    }
    if (n == 0) break;
    if (auto st = out->write(std::span(chunk.data(), static_cast<std::size_t>(n))); !st) return st;
  }
  return out->commit();
}

Status write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  return write_through(path, bytes, false);
}

Status write_private_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  return write_through(path, bytes, true);
}

Status write_readme(const std::filesystem::path& folder) {
  const auto path = folder / README_FILE;
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return make_error(fmt::format("writing {}: {}", path.string(), system_text(errno)));
  auto st = write_fd(fd.get(), std::span(reinterpret_cast<const std::uint8_t*>(README_TEXT.data()), README_TEXT.size()));
  if (!st) return make_error(fmt::format("writing {}: {}", path.string(), st.message()));
  return {};
}

bool is_file_id(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::optional<std::filesystem::path> stored_file_path(const std::filesystem::path& folder, std::string_view id) {
  // Checking before joining keeps slashes and dots out of the path, so the result stays directly
  // inside the files folder.
  if (!is_file_id(id)) return std::nullopt;
  return folder / FILES_DIR / std::string(id);
}

// Stamps have minute resolution, such as "2025-03-09 14-05"; two times within the same minute give
// the same name.
std::string snapshot_stamp(std::time_t t) {
  std::tm local{};
  ::localtime_r(&t, &local);
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, STAMP_FORMAT, &local);
  return std::string(buf, n);
}

std::optional<std::time_t> parse_snapshot_stamp(std::string_view stem) {
  const std::string text(stem);
  std::tm tm{};
  const char* end = ::strptime(text.c_str(), STAMP_FORMAT, &tm);
  // Rejects trailing text: "2025-03-09 14-05 copy" parses up to the space, then fails here.
  if (!end || *end != '\0') return std::nullopt;
  // Lets mktime work out whether daylight saving applied; the zero left by initialisation would
  // declare standard time and shift summer stamps.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return t;
}

}  // namespace tovra::backup
