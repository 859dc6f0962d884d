/*
 * Fetches a release package, checks it and stores it in a new private folder. start_download marks
 * the state as Downloading and starts a detached thread on download(), which runs fetch_and_store:
 * the body is collected in memory, its size and hash are compared, and only then are the folder
 * and file made. Progress and the final Ready or Failed pass through publish(), which stores the
 * state under the mutex and asks for a repaint after releasing it.
 */
#include "app/update/update_download.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "app/net/http_stream.h"
#include "app/base/log.h"
#include "app/update/update_check.h"
#include "proto/crypto/digest.h"
#include "proto/unique_fd.h"

namespace tovra::update {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kChunk = 262144;
// The release file's word alone never reserves more than this.
constexpr std::size_t kMaxReserve = 64 * 1024 * 1024;

std::string system_error_text(int err) { return std::system_category().message(err); }

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

void publish(const UpdateHandle& h, UpdateState state) {
  {
    std::lock_guard lock(h.shared->mu);
    h.shared->state = std::move(state);
  }
  if (h.repaint) h.repaint();
}

// The whole body, at most `size` + 1 bytes, with progress after every chunk.
Result<std::string> fetch(const DownloadJob& job) {
  std::string body;
  // Only a first reservation: a package larger than the cap still fits, as the string grows while
  // pieces arrive.
  body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(job.size, kMaxReserve)));
  std::uint64_t published = 0;
  auto got = http::get_stream(job.url, [&](std::string_view piece) -> Result<void> {
    // The one spare byte lets a body that is too long be told from an exact one. For a size of
    // 1000, 1001 bytes pass here and fail the size check later, and 1002 end the transfer.
    if (body.size() + piece.size() > job.size + 1)
      return make_error(fmt::format("more than the release's {} bytes arrived", job.size));
    body.append(piece);  // may throw bad_alloc: the transfer ends as out of memory
    // Compares chunk numbers, not distances: going from 250000 to 266000 bytes moves from chunk 0
    // to 1 and publishes, whatever the piece sizes are.
    if (body.size() / kChunk != published / kChunk) {
      published = body.size();
      publish(job.handle, Downloading{published, job.size});
    }
    return {};
  });
  if (!got) {
    const auto& e = got.error();
    return make_error(std::string(e.at == http::FailedAt::Request ? kRequestFailed : kBrokeOff) + e.message);
  }
  // Reports the end unless the last crossing already did; an empty body publishes nothing.
  if (body.size() != published) publish(job.handle, Downloading{body.size(), job.size});
  return body;
}

// A new folder "tovra-update-" + 24 hexadecimal digits, mode 0700.
Result<fs::path> make_private_folder() {
  const fs::path parent = runtime_dir();
  std::error_code ec;
  fs::create_directories(parent, ec);  // a failure shows at mkdir below
  std::uint8_t random[12];
  std::size_t filled = 0;
  while (filled < sizeof random) {
    // getrandom may be interrupted or give fewer bytes than asked, so the loop goes on until all
    // 12 are filled.
    const ssize_t n = ::getrandom(random + filled, sizeof random - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return make_error(std::string(kNoFolder) + system_error_text(n < 0 ? errno : EIO));
    filled += static_cast<std::size_t>(n);
  }
  const fs::path folder = parent / (std::string(kFolderPrefix) + "-" + crypto::hex_lower(crypto::ByteView(std::span<const std::uint8_t>(random))));
  // mkdir fails on a name that exists, so a folder made by someone else is never reused.
  if (::mkdir(folder.c_str(), 0700) != 0) return make_error(std::string(kNoFolder) + system_error_text(errno));
  return folder;
}

// Writes `bytes` into a new file (never one that exists) and flushes it.
Result<void> write_new_file(const fs::path& path, std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd.valid()) return make_error(system_error_text(errno));
  for (std::size_t off = 0; off < bytes.size();) {
    // A write may take only part of the bytes; `off` moves on by what was taken. A result of 0
    // sets no errno, so EIO stands in for it.
    const ssize_t n = ::write(fd.get(), bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return make_error(system_error_text(n < 0 ? errno : EIO));
    off += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return make_error(system_error_text(errno));
  // release() gives up ownership first, so the descriptor is not closed a second time, and an
  // error from close is still reported.
  if (::close(fd.release()) != 0) return make_error(system_error_text(errno));
  return {};
}

Result<Ready> fetch_and_store(const DownloadJob& job) {
  auto body = fetch(job);
  if (!body) return body.error();
  const std::string expected = ascii_lower(job.sha256);
  // digest_hex gives lower-case digits, hence the lowered `expected`. Comparing before the folder
  // is made keeps a wrong body off the disk.
  if (body->size() != job.size || crypto::digest_hex(crypto::ByteView(*body)) != expected)
    return make_error(std::string(kMismatch));
  auto folder = make_private_folder();
  if (!folder) return folder.error();
  const fs::path file = *folder / package_file_name(job.version);
  if (auto written = write_new_file(file, *body); !written) return written.error();
  return Ready{file, expected};
}

}  // namespace

std::string package_file_name(std::string_view version) {
  std::string kept;
  for (char c : version) {
    // Counts kept characters, not those read, so dropped ones do not use up the limit.
    if (kept.size() == 32) break;
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (ok) kept += c;
  }
  return "tovra-" + kept + ".deb";
}

void download(DownloadJob job) {
  auto stored = fetch_and_store(job);
  if (stored) {
    publish(job.handle, std::move(stored).value());
    return;
  }
  app::logger("tovra::update")->warn("update download failed: {}", stored.message());
  publish(job.handle, Failed{stored.message()});
}

void start_download(const UpdateHandle& handle, const Manifest& manifest) {
  if (!manifest.linux_deb) return;
  const Asset& deb = *manifest.linux_deb;
  {
    std::lock_guard lock(handle.shared->mu);
    // Set before the thread exists, so this first value cannot overwrite progress or a result that
    // the thread publishes.
    handle.shared->state = Downloading{0, deb.size};
  }
  try {
    // The job holds its own copies of the texts and the handle, so the thread does not depend on
    // the caller's manifest.
    std::thread t(download, DownloadJob{deb.url, deb.sha256, deb.size, manifest.version, handle});
    ::pthread_setname_np(t.native_handle(), "tovra-update-dl");
    t.detach();
  } catch (const std::system_error&) {
    // Replaces the Downloading set above, which no thread would ever move on from.
    publish(handle, Failed{std::string(kNoThread)});
  }
}

}  // namespace tovra::update
