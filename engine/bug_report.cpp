// Engine::report_bug and the task that sends the report.
#include "engine/bug_report.h"

#include "engine/bugs/deliver.h"
#include "engine/bugs/report.h"
#include "engine/bugs/target.h"

namespace tovra {
namespace bugs {

// Waits for the delivery without holding the state lock; every outcome, good or bad, then becomes
// one notice.
asio::awaitable<void> send_report(std::shared_ptr<EngineShared> shared, BugReport report) {
  auto delivering = deliver_report(*shared->endpoints, server_target(), std::move(report));
  const Status outcome = co_await std::move(delivering);
  {
    auto st = shared->state.write();
    st->push_notice(notice_text(outcome), !outcome.ok());
  }
  shared->repaint();
}

}  // namespace bugs

void Engine::report_bug(std::string_view title, std::string_view description, bool include_log) {
  // Built before the task starts, so the views need to last only for this call, and the log
  // excerpt shows the files as they were at that moment.
  auto report = bugs::make_report(title, description, include_log, shared_->data_folder);
  asio::co_spawn(shared_->executor, bugs::send_report(shared_, std::move(report)), asio::detached);
}

}  // namespace tovra
