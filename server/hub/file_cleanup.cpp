/*
 * Deletes stored files that are no longer needed, in two ways: a repeating sweep that starts from
 * the store's rows, and a single pass that starts from the folder's entries. The sweep gives up
 * rows first and wipes files second, so a file left behind between the two has no row and is
 * caught by the folder pass.
 */
#include "server/hub/file_cleanup.h"

#include <fmt/format.h>

#include <filesystem>
#include <set>
#include <system_error>

#include "server/hub/blocking_pool.h"
#include "server/rules/wipe_file.h"

namespace tovra::lib {

std::vector<std::string> sweep_unused_files(hub::Hub& hub) {
  std::vector<std::string> ids = hub.db().collect_unused_files(kUnusedFileAgeMs);
  for (const auto& id : ids) {
    const std::optional<std::filesystem::path> path = hub.file_path(id);
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link still counts as existing and is
    // wiped.
    if (path && std::filesystem::exists(std::filesystem::symlink_status(*path, ec))) hub::wipe_file(*path);
  }
  return ids;
}

Result<LeftoverFiles> remove_leftover_files(db::Db& db, const std::filesystem::path& files_dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(files_dir, ec))) return LeftoverFiles{};
  // A failure here must return early: with an empty name set, finished files would all count as
  // unnamed and be wiped.
  auto ids = db.stored_file_ids();
  if (!ids) return ids.error();
  const std::set<std::string> named(ids->begin(), ids->end());
  LeftoverFiles removed;
  // Paths are collected first and wiped after the loop, so the folder doesn't change while it is
  // being iterated.
  std::vector<fs::path> doomed;
  fs::directory_iterator it(files_dir, ec);
  if (ec) return make_error(fmt::format("listing {}: {}", files_dir.string(), ec.message()));
  for (const fs::directory_entry& entry : it) {
    const fs::file_status st = entry.symlink_status(ec);
    if (ec || !(fs::is_regular_file(st) || fs::is_symlink(st))) continue;
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".part")) {
      ++removed.unfinished;
    } else if (!named.contains(name)) {
      ++removed.unnamed;
    } else {
      continue;
    }
    doomed.push_back(entry.path());
  }
  for (const auto& p : doomed) hub::wipe_file(p);
  return removed;
}

asio::awaitable<void> cleanup_task(std::shared_ptr<hub::Hub> hub, std::chrono::milliseconds period) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    // Armed again only after the previous sweep has finished, so sweeps of this task never
    // overlap.
    timer.expires_after(period);
    co_await timer.async_wait(asio::use_awaitable);
    hub::Hub& h = *hub;
    (void)co_await hub::run_blocking([&h] { return sweep_unused_files(h); });
  }
}

}  // namespace tovra::lib
