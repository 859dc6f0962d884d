#include "server/hub/file_cleanup.h"

#include <filesystem>
#include <system_error>

#include "server/hub/blocking_pool.h"
#include "server/rules/wipe_file.h"

namespace tovra::lib {

std::vector<std::string> sweep_unused_files(hub::Hub& hub) {
  std::vector<std::string> ids = hub.db().collect_unused_files(kUnusedFileAgeMs);
  for (const auto& id : ids) {
    const std::optional<std::filesystem::path> path = hub.file_path(id);
    std::error_code ec;
    if (path && std::filesystem::exists(std::filesystem::symlink_status(*path, ec))) hub::wipe_file(*path);
  }
  return ids;
}

asio::awaitable<void> cleanup_task(std::shared_ptr<hub::Hub> hub, std::chrono::milliseconds period) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(period);
    co_await timer.async_wait(asio::use_awaitable);
    hub::Hub& h = *hub;
    (void)co_await hub::run_blocking([&h] { return sweep_unused_files(h); });
  }
}

}  // namespace tovra::lib
