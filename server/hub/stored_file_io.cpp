/*
 * Reads whole files into memory and replaces files by writing a temporary one, syncing it and
 * renaming it into place. Both directions use plain system calls, repeat calls interrupted by a
 * signal and turn errno into the returned error text.
 */
#include "server/hub/stored_file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "proto/unique_fd.h"

namespace tovra::hub {
namespace {

std::string system_text(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace

Result<std::vector<std::uint8_t>> read_stored_file(const std::filesystem::path& path) {
  UniqueFd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.get() < 0) return make_error(system_text(errno));
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) return make_error(system_text(errno));
  // Opening a directory read-only succeeds, so it has to be turned away here.
  if (S_ISDIR(st.st_mode)) return make_error(system_text(EISDIR));
  std::vector<std::uint8_t> out;
  // The size only saves reallocations; the loop reads until end of file, so a file that grows or
  // reports no size is still read to its end.
  if (S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(f.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(system_text(errno));
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

Status store_file_atomically(std::span<const std::uint8_t> bytes, const std::filesystem::path& temp,
                             const std::filesystem::path& final_path) {
  // The error code comes in as an argument, so unlink can't overwrite it. `created` is false when
  // the open failed: a file already at `temp` made O_EXCL fail and must not be deleted.
  auto fail = [&temp](const char* what, int err, bool created) -> Status {
    if (created) ::unlink(temp.c_str());
    return make_error(fmt::format("{} {}: {}", what, temp.string(), system_text(err)));
  };
  UniqueFd f{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
  if (f.get() < 0) return fail("writing", errno, false);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(f.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("writing", errno, true);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(f.get()) != 0) return fail("writing", errno, true);
  // Released first so that close's result can be checked without UniqueFd closing the same
  // descriptor again.
  const int fd = f.release();
  if (::close(fd) != 0) return fail("writing", errno, true);
  if (::rename(temp.c_str(), final_path.c_str()) != 0) return fail("renaming", errno, true);
  // The rename is durable only once the folder's entry is on disk too.
  const std::filesystem::path dir = final_path.has_parent_path() ? final_path.parent_path() : ".";
  UniqueFd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.get() < 0 || ::fsync(d.get()) != 0)
    return make_error(fmt::format("syncing {}: {}", dir.string(), system_text(errno)));
  return Status{};
}

}  // namespace tovra::hub
