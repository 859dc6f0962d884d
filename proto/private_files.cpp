/*
 * Replaces a file whole and builds private folder chains, both through direct POSIX calls whose
 * errno becomes the text of a returned error. The write goes to a sibling temporary file, so the
 * final rename stays within one folder and readers never meet partial bytes. The folder routine
 * first climbs to an existing ancestor, then creates downwards.
 */
#include "proto/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "proto/unique_fd.h"

namespace tovra::state {
namespace {

Error failure(std::string_view what, const std::filesystem::path& path, int err) {
  return make_error(fmt::format("{} {}: {}", what, path.string(), std::strerror(err)));
}

}  // namespace

Status write_atomic(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path tmp = path;
  tmp.replace_extension("tmp");

  // A leftover from a crash (or anything else under that name) goes first;
  // unlink removes a symlink itself, never its target.
  ::unlink(tmp.c_str());

  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return failure("writing", tmp, errno);

  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is saved before close and unlink can overwrite it. A write that returns 0 sets no
      // errno, so it is reported as EIO instead of looping forever.
      const int err = n < 0 ? errno : EIO;
      ::close(fd.release());
      ::unlink(tmp.c_str());
      return failure("writing", tmp, err);
    }
    done += static_cast<std::size_t>(n);
  }
  while (::fsync(fd.get()) != 0 && errno == EINTR) {
  }
  ::close(fd.release());

  if (::rename(tmp.c_str(), path.c_str()) != 0) return failure("replacing", path, errno);
  return {};
}

Status create_private_folder(const std::filesystem::path& dir) {
  // Walk up to the first folder that exists, then make the rest downwards.
  std::vector<std::filesystem::path> missing;
  std::filesystem::path p = dir.lexically_normal();
  // A trailing slash leaves an empty filename: "a/b/" becomes "a/b" here, so the same folder is
  // not queued twice.
  if (p.has_filename() == false && p.has_parent_path()) p = p.parent_path();
  while (!p.empty()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return failure("creating", p, ENOTDIR);
      break;
    }
    if (errno != ENOENT) return failure("creating", p, errno);
    missing.push_back(p);
    if (!p.has_relative_path() || p.parent_path() == p) break;
    p = p.parent_path();
  }
  // The list runs deepest first, such as a/b then a, so it is walked backwards to make parents
  // before children. EEXIST is accepted because another process may create the folder after the
  // stat above.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return failure("creating", *it, errno);
  }
  ::chmod(dir.c_str(), 0700);
  return {};
}

}  // namespace tovra::state
