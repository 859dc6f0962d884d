/*
 * Thin wrappers over POSIX file calls that turn a failure into the system's text for errno.
 * temp_name, write_new_file and sync_dir are the pieces for replacing a file by writing it under
 * another name first; the rename between them is left to the caller.
 */
#include "server/start/sys_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tovra::lib::sys {

Error errno_error() { return make_error(std::strerror(errno)); }

Status create_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    if (part.empty() || part == "/" || part == "." || part == "..") continue;
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    // EEXIST is let through for files as well as folders; the stat after the loop settles what the
    // last part really is.
    if (errno != EEXIST) return errno_error();
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return errno_error();
  if (!S_ISDIR(st.st_mode)) return make_error(std::strerror(EEXIST));
  return {};
}

Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno_error();
  std::vector<std::uint8_t> out;
  std::uint8_t buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The text is taken before close, which may overwrite errno.
      Error e = errno_error();
      ::close(fd);
      return e;
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

Status write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                      unsigned mode) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errno_error();
  // O_EXCL turns a name that reappears after the unlink into an error, so the mode always belongs
  // to a file made here.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return errno_error();
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error e = errno_error();
      ::close(fd);
      ::unlink(path.c_str());
      return e;
    }
    done += static_cast<std::size_t>(n);
  }
  const bool synced = ::fsync(fd) == 0;
  // close may change errno, so the value left by fsync is kept; when both calls fail, the fsync
  // error is the one reported.
  const int sync_errno = errno;
  const bool closed = ::close(fd) == 0;
  if (!synced || !closed) {
    if (!synced) errno = sync_errno;
    Error e = errno_error();
    ::unlink(path.c_str());
    return e;
  }
  return {};
}

std::filesystem::path temp_name(const std::filesystem::path& path) {
  auto out = path;
  out += ".tmp";
  return out;
}

void sync_dir(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace tovra::lib::sys
