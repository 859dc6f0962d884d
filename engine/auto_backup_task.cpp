// The automatic backup of one login: the engine's side of the schedule in
// engine/backup/auto_backup.h.
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "engine/backup/backup_job.h"
#include "engine/backups.h"
#include "proto/crypto/now.h"
#include "proto/log_text.h"
#include "quic/within.h"

namespace tovra::backup {
namespace {

using namespace asio::experimental::awaitable_operators;

// Characters of an error kept in the warning: it may carry server text.
constexpr std::size_t kLoggedErrorChars = 300;

// Looks the logger up on each call, so one registered later is picked up; until then the lines go
// to the default logger.
std::shared_ptr<spdlog::logger> backup_log() {
  if (auto l = spdlog::get(LOG_TARGET)) return l;
  return spdlog::default_logger();
}

// Answers the schedule's questions for one server key. State is looked up by key on each call, so
// a change between two checks is seen, and the shared pointer keeps the engine's state alive while
// the task sleeps.
class EngineAutoHost : public AutoBackupHost {
 public:
  EngineAutoHost(std::shared_ptr<EngineShared> shared, std::string key, quic::Connection connection)
      : shared_(std::move(shared)), key_(std::move(key)), connection_(std::move(connection)) {}

  // Wakes early when the connection closes, so a closed session's task ends
  // at once rather than a check later.
  asio::awaitable<void> sleep(std::chrono::milliseconds d) override {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    // as_tuple turns a cancelled wait into a plain value instead of an exception. Whichever wait
    // finishes first cancels the other, and the loop then asks connection_closed to learn whether
    // to go on.
    auto timed = timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    auto closed = connection_.closed();
    (void)co_await quic::on_strand(std::move(timed) || std::move(closed));
  }
  bool connection_closed() override { return connection_.close_info().has_value(); }
  bool can_back_up() override { return state::SharedState::can_back_up(shared_->state, key_); }
  std::optional<std::int64_t> last_backup_ms() override {
    std::string name;
    {
      // The inner block ends the read of the state before the manifest is read from disk. A
      // success recorded in the state wins over the one in the manifest; the name is copied out
      // because it helps form the folder's path.
      auto st = shared_->state.read();
      if (auto it = st->backups.find(key_); it != st->backups.end() && it->second.last_done)
        return it->second.last_done;
      if (const auto* s = st->find_server(key_)) name = s->info.name;
    }
    auto info = read_manifest(server_folder(*shared_, key_, name));
    if (!info) return std::nullopt;
    return info->last_backup;
  }
  std::int64_t now_ms() override {
    const auto& clock = shared_->backup_timing.now_ms;
    return clock ? clock() : static_cast<std::int64_t>(control::now_ms());
  }
  asio::awaitable<Result<BackupInfo>> run() override {
    // The qualifier is needed: a plain run here would name this member function.
    auto running = backup::run(shared_, key_);
    co_return co_await std::move(running);
  }
  void failed(const Error& error) override {
    backup_log()->warn("backup failed: {}", text::log_text(error.message, kLoggedErrorChars));
    std::string name;
    {
      auto st = shared_->state.read();
      if (const auto* s = st->find_server(key_)) name = s->info.name;
    }
    lib::queue_notice(fmt::format("Couldn't back up {}: {}", name, error.message));
  }

 private:
  std::shared_ptr<EngineShared> shared_;
  std::string key_;
  quic::Connection connection_;
};

}  // namespace

void start_auto_backup(std::shared_ptr<EngineShared> shared, std::string key, quic::Connection connection) {
  // Taken before the call below, since arguments may be evaluated in any order and shared could
  // already be moved from.
  auto executor = shared->executor;
  asio::co_spawn(executor, auto_backup_task(std::move(shared), std::move(key), std::move(connection)),
                 asio::detached);
}

asio::awaitable<void> auto_backup_task(std::shared_ptr<EngineShared> shared, std::string key,
                                       quic::Connection connection) {
  // Both intervals are read before shared moves into the host.
  const auto first = shared->backup_timing.first_check;
  const auto every = shared->backup_timing.check_every;
  // The loop only borrows the host, which lives in this coroutine's frame, so the loop must be
  // awaited here to its end.
  EngineAutoHost host(std::move(shared), std::move(key), std::move(connection));
  auto loop = auto_backup_loop(host, first, every);
  co_await std::move(loop);
}

}  // namespace tovra::backup
