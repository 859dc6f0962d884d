/*
 * Looks for a newer release in the background and offers it through the shared UpdateState.
 * start_checker moves the handle and the configuration into a detached thread, where check_loop
 * waits, clears old download folders once and then repeats check_once. Each check goes from fetch
 * to UTF-8 test, signature, version and package, and a failure at any step leaves the state as it
 * was. The state is changed only under its mutex, and the repaint callback runs after the mutex is
 * released.
 */
#include "app/update/update_check.h"

#include <pthread.h>

#include <cstdlib>
#include <system_error>
#include <thread>

#include "app/net/http_get.h"
#include "app/base/log.h"
#include "proto/release/version.h"
#include "proto/text.h"

namespace tovra::update {
namespace fs = std::filesystem;
namespace {

auto log() { return app::logger("tovra::update"); }

// Sleeps the whole time on the monotonic clock.
void sleep_monotonic(std::chrono::seconds d) {
  // The deadline is fixed once, so a wait that returns early resumes towards the same moment and
  // does not start over.
  const auto until = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_until(until);
}

}  // namespace

CheckConfig default_check_config() {
  CheckConfig c;
  c.public_key = std::string(release_public_key());
  c.sleep = sleep_monotonic;
  c.now = [] { return fs::file_time_type::clock::now(); };
  return c;
}

fs::path runtime_dir() {
  std::error_code ec;
  // The error code overload keeps a failed lookup from throwing; it counts as no folder and falls
  // through to HOME.
  if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x && fs::is_directory(x, ec)) return x;
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".cache";
  fs::path tmp = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : tmp;
}

void remove_stale_folders(const fs::path& dir, fs::file_time_type now) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const std::string name = it->path().filename().string();
    if (!text::is_valid_utf8(name) || !name.starts_with(kFolderPrefix)) continue;
    std::error_code e;
    // symlink_status does not follow links, so a link to a folder is not taken for a folder and
    // stays.
    const fs::file_status st = fs::symlink_status(it->path(), e);
    if (e || st.type() != fs::file_type::directory) continue;
    const auto modified = fs::last_write_time(it->path(), e);
    // A time later than `now` would give a negative age; such a folder is kept.
    if (e || modified > now) continue;
    // The cast drops fractions: an age of 3599.9 s counts as 3599 and the folder stays, while 3600
    // s removes it.
    if (std::chrono::duration_cast<std::chrono::seconds>(now - modified).count() > 3599)
      fs::remove_all(it->path(), e);
  }
}

std::string manifest_url(std::string_view fallback) {
  if (const char* u = std::getenv("TOVRA_UPDATE_URL"); u && text::is_valid_utf8(u)) return u;
  return std::string(fallback);
}

void check_once(const UpdateHandle& handle, const CheckConfig& config) {
  // Read at every check, so a changed address takes effect without a restart.
  auto body = http::get_text(manifest_url(config.default_url), kMaxManifestBytes);
  // Turned into an error here so that it takes the same logged exit as a failed request.
  if (body && !text::is_valid_utf8(*body)) body = make_error("the answer is not UTF-8 text");
  if (!body) {
    log()->info("update check failed: {}", body.message());
    return;
  }
  auto manifest = verify_signed_manifest(crypto::ByteView(std::string_view(*body)), config.public_key);
  if (!manifest) {
    log()->info("update check failed: {}", manifest.message());
    return;
  }
  if (!is_newer_version(manifest->version, kRunningVersion) || !manifest->linux_deb) {
    log()->debug("up to date");
    return;
  }
  {
    // One lock covers both the test and the store. Otherwise a download started in between would
    // have its Downloading state overwritten by Available.
    std::lock_guard lock(handle.shared->mu);
    // A download, a stored package or its failure is not interrupted.
    if (!std::holds_alternative<Idle>(handle.shared->state) && !std::holds_alternative<Available>(handle.shared->state))
      return;
    log()->info("update available: {}", manifest->version);
    handle.shared->state = Available{std::move(manifest).value()};
  }
  // Outside the lock, because the callback may take a snapshot, which needs the same mutex.
  if (handle.repaint) handle.repaint();
}

void check_loop(UpdateHandle handle, CheckConfig config) {
  config.sleep(config.first_delay);
  remove_stale_folders(runtime_dir(), config.now());
  for (;;) {
    check_once(handle, config);
    config.sleep(config.period);
  }
}

void start_checker(UpdateHandle handle, CheckConfig config) {
  try {
    std::thread t([h = std::move(handle), c = std::move(config)]() mutable { check_loop(std::move(h), std::move(c)); });
    ::pthread_setname_np(t.native_handle(), "tovra-update");
    // check_loop never returns, so a join would wait for ever.
    t.detach();
  } catch (const std::system_error&) {
    // No thread: this run goes without update checks.
  }
}

}  // namespace tovra::update
