#include "server/rules/wipe_file.h"
#include "proto/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace tovra::hub {

namespace {

constexpr std::size_t kChunk = 65536;

// Writes `length` zero bytes from the current offset. Stops at the first
// failure or zero-byte write: the deletion follows in any case.
void write_zeros(int fd, std::uint64_t length) {
  std::vector<char> zeros(kChunk, 0);
  while (length > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, length));
    std::size_t done = 0;
    while (done < want) {
      ssize_t n = ::write(fd, zeros.data() + done, want - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
    length -= want;
  }
}

}  // namespace

void wipe_file(const std::filesystem::path& path) {
  struct stat link_info;
  if (::lstat(path.c_str(), &link_info) != 0) return;

  {
    // O_NONBLOCK keeps a FIFO from blocking the open; it does nothing to a
    // regular file.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    struct stat info;
    if (fd.get() >= 0 && ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode)) {
      (void)::lseek(fd.get(), 0, SEEK_SET);
      write_zeros(fd.get(), static_cast<std::uint64_t>(info.st_size));
      while (::fsync(fd.get()) != 0 && errno == EINTR) {
      }
    }
  }
  (void)::unlink(path.c_str());
}

}  // namespace tovra::hub
