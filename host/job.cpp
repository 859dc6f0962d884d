#include "host/job.h"

#include <fmt/format.h>

#include <deque>
#include <mutex>

#include "host/host_log.h"

namespace tovra::host {

struct Job::Shared {
  explicit Shared(std::function<void()> r) : repaint(std::move(r)) {}

  const std::function<void()> repaint;
  mutable std::mutex mu;  // guards the fields below; taken alone
  std::vector<JobStep> steps;
  std::deque<std::string> log;
  std::uint64_t dropped = 0;
  // What snapshots hand out until the next line; built on demand.
  mutable std::shared_ptr<const std::vector<std::string>> view;
  std::optional<JobResult> result;
  bool stop = false;

  void call_repaint() const {
    if (repaint) repaint();
  }
};

Job::Job(std::function<void()> repaint) : shared_(std::make_shared<Shared>(std::move(repaint))) {}

void Job::step(std::string text) {
  host_log()->info("setup: {}", log_safe(text));
  {
    std::lock_guard lock(shared_->mu);
    for (auto& s : shared_->steps) {
      if (s.state == StepState::Running) s.state = StepState::Done;
    }
    shared_->steps.push_back(JobStep{std::move(text), StepState::Running});
  }
  shared_->call_repaint();
}

void Job::log(std::string line) {
  host_log()->debug("setup log: {}", log_safe(line));
  {
    std::lock_guard lock(shared_->mu);
    shared_->log.push_back(std::move(line));
    if (shared_->log.size() > kMaxJobLogLines) {
      shared_->log.pop_front();
      ++shared_->dropped;
    }
    shared_->view.reset();
  }
  shared_->call_repaint();
}

void Job::finish(JobResult result) {
  {
    std::lock_guard lock(shared_->mu);
    const bool failed = std::holds_alternative<HostError>(result);
    for (auto& s : shared_->steps) {
      if (s.state == StepState::Running) s.state = failed ? StepState::Failed : StepState::Done;
    }
    if (failed) {
      host_log()->warn("setup failed: {}", log_safe(std::get<HostError>(result).message));
    } else {
      const auto& done = std::get<SetupDone>(result);
      host_log()->info("setup finished: {} at {}", log_safe(done.name), log_safe(done.host));
    }
    shared_->result = std::move(result);
  }
  shared_->call_repaint();
}

JobSnapshot Job::snapshot() const {
  std::lock_guard lock(shared_->mu);
  if (!shared_->view) {
    std::vector<std::string> lines;
    lines.reserve(shared_->log.size() + 1);
    if (shared_->dropped > 0) lines.push_back(dropped_lines_note(shared_->dropped));
    lines.insert(lines.end(), shared_->log.begin(), shared_->log.end());
    shared_->view = std::make_shared<const std::vector<std::string>>(std::move(lines));
  }
  return JobSnapshot{shared_->steps, JobLog(shared_->view), shared_->result, shared_->stop};
}

bool Job::finished() const {
  std::lock_guard lock(shared_->mu);
  return shared_->result.has_value();
}

std::string dropped_lines_note(std::uint64_t n) {
  return fmt::format("({} earlier line{} not kept)", n, n == 1 ? "" : "s");
}

void Job::request_stop() {
  std::lock_guard lock(shared_->mu);
  shared_->stop = true;
}

bool Job::stop_requested() const {
  std::lock_guard lock(shared_->mu);
  return shared_->stop;
}

}  // namespace tovra::host
