/*
 * Keeps one running copy per data directory and passes links to it through a file. take_lock
 * either wins the lock or leaves the link for the holder, which collects it with poll_handoff. If
 * the lock file can't be opened or locking fails for another reason, the outcome has a warning and
 * neither a lock nor a hand-off.
 */
#include "app/base/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "proto/text.h"

namespace tovra::instance {
namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) { return std::strerror(err); }

// Writes the whole text to a new or truncated file; the error text or none.
std::optional<std::string> write_file(const fs::path& path, std::string_view text) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return fmt::format("writing {}: {}", path.string(), errno_text(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    // A signal that arrives before anything is written is no failure; the same bytes are tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fmt::format("writing {}: {}", path.string(), errno_text(errno));
    done += static_cast<std::size_t>(n);
  }
  // Closed by hand because an error can surface only here; release keeps the destructor from
  // closing the descriptor twice.
  if (::close(fd.release()) != 0) return fmt::format("writing {}: {}", path.string(), errno_text(errno));
  return std::nullopt;
}

}  // namespace

std::string handoff_failed_text(const std::string& error) {
  return fmt::format("couldn't hand the link to the running copy: {}", error);
}

LockOutcome take_lock(const fs::path& data_dir, const std::optional<std::string>& link) {
  LockOutcome out;
  const fs::path lock_path = data_dir / kLockFile;
  UniqueFd fd(::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  if (!fd.valid()) {
    out.warnings.push_back(
        fmt::format("couldn't open the instance lock ({}); allowing several copies", errno_text(errno)));
    return out;
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
    std::error_code ignored;
    fs::remove(data_dir / kHandoffFile, ignored);  // a link for a copy that died unread
    // The lock lasts as long as this descriptor stays open, so the caller must keep the outcome's
    // lock while the program runs.
    out.lock = UniqueFd(fd.release());
    return out;
  }
  const int err = errno;
  if (err != EWOULDBLOCK) {
    out.warnings.push_back(fmt::format("file locking unavailable ({}); allowing several copies", errno_text(err)));
    return out;
  }
  out.handed_off = true;
  const fs::path tmp = data_dir / kHandoffTempFile;
  // Written under a temporary name and then renamed, so the poll never reads half a link. Without
  // a link the file is empty, which still reaches the running copy.
  if (auto e = write_file(tmp, link.value_or(""))) {
    out.warnings.push_back(handoff_failed_text(*e));
  } else if (::rename(tmp.c_str(), (data_dir / kHandoffFile).c_str()) != 0) {
    out.warnings.push_back(handoff_failed_text(fmt::format("renaming {}: {}", tmp.string(), errno_text(errno))));
  }
  return out;
}

std::optional<std::string> poll_handoff(HandoffPoll& poll, std::chrono::steady_clock::time_point now) {
  if (now < poll.last_poll || now - poll.last_poll < kPollInterval) return std::nullopt;
  poll.last_poll = now;
  const fs::path path = poll.data_dir / kHandoffFile;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = std::move(buf).str();
  if (!text::is_valid_utf8(text)) return std::nullopt;
  std::error_code ignored;
  fs::remove(path, ignored);
  // An empty string is a hand-off without a link, unlike no value, which means nothing was
  // collected.
  return std::string(text::trim_white_space(text));
}

}  // namespace tovra::instance
