/*
 * Reads a file whole through one descriptor, turning an absent path into an empty optional and
 * other failures into an error with the system's reason. UniqueFd holds the descriptor across the
 * early returns.
 */
#include "proto/read_file.h"
#include "proto/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace tovra {
namespace {

Error read_error(const std::filesystem::path& path, int err) {
  return make_error(fmt::format("reading {}: {}", path.string(), std::strerror(err)));
}

}  // namespace

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
    return read_error(path, errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return read_error(path, errno);
  // Opening a folder read-only succeeds on Linux, so it is turned away here, before the first
  // read.
  if (S_ISDIR(st.st_mode)) return read_error(path, EISDIR);

  std::string bytes;
  // The size is only a hint for the allocation; the loop reads until 0, so a file that grows or
  // reports size 0 is still read to its end.
  if (st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return read_error(path, errno);
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(bytes));
}

}  // namespace tovra
